// Fuzzes the escapers with hostile values in every context, as text and as
// trusted HTML, and checks that the value cannot break out of its context:
// for each context, the characters that would end it never appear in the
// part of the output that came from the value.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/template/template_set.h"

namespace {

struct Context {
  const char* name;
  const char* before;  // template text before the action
  const char* after;   // and after it
  const char* forbidden;
  bool check_html;         // also check trusted HTML values
  bool backslash = false;  // a backslash escapes the next character
};

// Trusted HTML is unescaped in text by design, so text context checks only
// plain text values.
const Context kContexts[] = {
    {"text", "<p>", "</p>", "<>\"'", false},
    {"rcdata", "<title>", "</title>", "<>", true},
    {"dq-attr", "<a title=\"", "\">", "\"<>", true},
    {"sq-attr", "<a title='", "'>", "'<>", true},
    {"unquoted", "<a title=", ">", " \t\n\"'<>=`", true},
    {"url", "<a href=\"", "\">", "\"<> '", true},
    {"url-query", "<a href=\"/x?q=", "\">", "\"<> '&=#", true},
    {"js", "<script>var v = ", ";</script>", "<>\n", true},
    {"js-dq", "<script>var v = \"", "\";</script>", "\"'<>\n\r", true},
    {"js-sq", "<a onclick=\"f('", "')\">", "\"'<>\n", true},
    {"js-regexp", "<script>var r = /", "/;</script>", "/<>\n", true, true},
    {"css", "<div style=\"color: ", "\">", "\"<>{}()", true},  // entities bring their own ;
    {"css-str", "<style>p { font-family: \"", "\" }</style>", "\"<>\n", true},
    {"srcset", "<img srcset=\"", "\">", "\"<>", true},
    {"attr-name", "<a ", "=\"1\">", " \"'<>=", true},
};

std::string Mangled(std::string_view s) {
  std::string out;
  for (char c : s)
    out += (c >= 0x20 && c < 0x7f) ? std::string(1, c) : "\\x" + std::to_string(static_cast<unsigned char>(c));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size > 2048) return 0;
  std::string value(reinterpret_cast<const char*>(bytes), size);
  static const std::vector<std::shared_ptr<const tmpl::TemplateSet>> sets = [] {
    std::vector<std::shared_ptr<const tmpl::TemplateSet>> v;
    for (const Context& c : kContexts) {
      auto set = tmpl::TemplateSet::LoadFiles({{"t", std::string(c.before) + "{{.}}" + c.after}});
      if (!set.ok()) {
        std::fprintf(stderr, "%s: %s\n", c.name, set.status().message().c_str());
        std::abort();
      }
      v.push_back(*set);
    }
    return v;
  }();
  for (size_t i = 0; i < std::size(kContexts); ++i) {
    const Context& c = kContexts[i];
    for (int html = 0; html < 2; ++html) {
      if (html && !c.check_html) continue;
      tmpl::Value v = html ? tmpl::Value::Html(value) : tmpl::Value(value);
      std::string out;
      common::Status st = sets[i]->Execute("t", v, &out);
      if (!st.ok()) {
        std::fprintf(stderr, "%s: %s\n", c.name, st.message().c_str());
        std::abort();
      }
      std::string_view before(c.before), after(c.after);
      if (out.size() < before.size() + after.size() || out.compare(0, before.size(), before) != 0 ||
          out.compare(out.size() - after.size(), after.size(), after) != 0) {
        std::fprintf(stderr, "%s: template text changed: %s\n", c.name, Mangled(out).c_str());
        std::abort();
      }
      std::string_view produced(out.data() + before.size(), out.size() - before.size() - after.size());
      bool bad = false;
      for (size_t k = 0; k < produced.size(); ++k) {
        if (c.backslash && produced[k] == '\\') {
          ++k;
          continue;
        }
        if (std::string_view(c.forbidden).find(produced[k]) != std::string_view::npos) bad = true;
      }
      if (bad) {
        std::fprintf(stderr, "%s (%s): value escaped its context: %s -> %s\n", c.name, html ? "html" : "text",
                     Mangled(value).c_str(), Mangled(produced).c_str());
        std::abort();
      }
    }
  }
  return 0;
}
