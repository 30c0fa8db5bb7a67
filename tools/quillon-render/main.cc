// quillon-render: renders one template of a template folder with JSON data,
// the way the kernel loads and renders it, so operators can check and
// preview a template set.
//
//   quillon-render [--maps] <template-dir> <template-name> <data.json>
//
// The data's objects are records, as the kernel's page data behaves: a
// missing field is an error. With --maps they are read as a Go program's
// encoding/json reads them (maps, numbers as floats), so data made for the
// Go tools previews exactly as there.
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

#include "json_value.h"
#include "kernel/template/template_set.h"

namespace {

int Fail(const std::string& msg) {
  std::cerr << msg << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  auto mode = quillon_render::ObjectMode::kRecord;
  if (argc > 1 && std::string_view(argv[1]) == "--maps") {
    mode = quillon_render::ObjectMode::kGoMaps;
    ++first;
  }
  if (argc - first != 3) return Fail("usage: quillon-render [--maps] <template-dir> <template-name> <data.json>");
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
