// quillon-render: renders one template of a template folder with JSON data,
// the way the kernel loads and renders it, so operators can check and
// preview a template set. The usage text below says how the data is read.
//
// Writes the page to standard output and exits 0; on any error writes the
// engine's message to standard error, nothing to standard output, and
// exits 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/program_options.h"
#include "json_value.h"
#include "kernel/template/template_set.h"

namespace {

constexpr std::string_view kUsage = R"(usage: quillon-render [--maps] <template-dir> <template-name> <data.json>

Renders one template of a template folder with the data of a JSON file, as
the kernel renders a page. The page goes to standard output; an error goes
to standard error, with exit status 1.

The data reads as the kernel's page data:
  1, -7, 20240517   a number without fraction or exponent that fits in 64
                    bits is an integer, so {{if eq .page 1}} works; 1.5 and
                    1e3 are floats
  {"$html": "<p>x</p>"}
                    an object whose only key is "$html" is trusted HTML
                    (ads, footers, article bodies), written as it is
  other objects     records: a missing field is an error, as in the kernel

Options:
  --maps            read the other objects as maps, as a Go program reads
                    JSON: missing keys print empty, printing shows map[k:v]
  --help            show this text; --version shows the version
)";

int Fail(const std::string& msg) {
  std::cerr << msg;
  if (!msg.ends_with('\n')) std::cerr << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto code = common::AnswerStandardOption(args, "quillon-render", kUsage, std::cout)) return *code;
  int first = 1;
  auto mode = quillon_render::ObjectMode::kRecord;
  if (argc > 1 && std::string_view(argv[1]) == "--maps") {
    mode = quillon_render::ObjectMode::kGoMaps;
    ++first;
  }
  if (argc - first != 3) return Fail(std::string(kUsage));
  const std::string dir = argv[first], name = argv[first + 1], data_path = argv[first + 2];

  std::ifstream in(data_path, std::ios::binary);
  if (!in) return Fail("cannot read " + data_path);
  std::ostringstream text;
  text << in.rdbuf();
  auto data = quillon_render::ParseJson(text.str(), mode);
  if (!data.ok()) return Fail(data_path + ": " + data.status().message());

  auto set = tmpl::TemplateSet::LoadDir(dir);
  if (!set.ok()) return Fail(set.status().message());
  std::string out;
  common::Status st = (*set)->Execute(name, *data, &out);
  if (!st.ok()) return Fail(st.message());
  // Only a complete page reaches standard output.
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    return Fail("write to standard output failed");
  }
  return 0;
}
