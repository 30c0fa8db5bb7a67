// Fuzzes the whole engine with template texts: lexer, parser, escaper and
// executor. Any input must either load or fail with a status, and any
// loaded template must render or fail with a status; crashes, hangs,
// sanitizer reports and runaway memory are findings.
#include <cstddef>
#include <cstdint>
#include <string>

#include "kernel/template/template_set.h"

namespace {

const tmpl::Value& Data() {
  using tmpl::Value;
  static const Value data = Value::Record({
      {"Title", Value("标题 <b>&\"'")},
      {"Html", Value::Html("<i>ok</i>")},
      {"N", Value(42)},
      {"F", Value(1.5)},
      {"B", Value(true)},
      {"L", Value::List({Value("a"), Value(2), Value(), Value::List({Value(1)})})},
      {"M", Value::Map({{"k", Value("v")}, {"z", Value::Html("<u>")}})},
      {"R", Value::Record({{"Name", Value("n")}, {"ID", Value("1")}})},
  });
  return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 4096) return 0;
  std::string text(reinterpret_cast<const char*>(bytes), size);
  // A second file lets the input call or redefine templates by name.
  auto set = tmpl::TemplateSet::LoadFiles({{"t", text}, {"u", "<b title=\"{{.}}\">{{.}}</b>"}});
  if (!set.ok()) return 0;
  for (const std::string& name : (*set)->Names()) {
    std::string out;
    (void)(*set)->Execute(name, Data(), &out);
  }
  return 0;
}
