// The table of template cases in src/kernel/template/testdata/cases.json,
// whose expected outputs come from Go's html/template (make_cases.py). Each
// case must render to the same bytes, or fail where Go fails. When `go` is
// installed the oracle is also run live on the same cases.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json_value.h"
#include "kernel/template/template_set.h"
#include "quillon/source_dir.h"

namespace {

using quillon_render::ObjectMode;
using quillon_render::ParseJson;
using tmpl::TemplateSet;
using tmpl::Value;

const std::string kTestdata = std::string(QUILLON_SOURCE_DIR) + "/src/kernel/template/testdata";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Outcome {
  bool ok = false;
  std::string text;  // output or error message
};

// A case's data as the table reader gives it, turned into what Go's
// encoding/json gives for "mapdata": every object a map, every number a
// float, "$html" an ordinary key.
Value AsGoDecoded(const Value& v) {
  switch (v.kind()) {
    case tmpl::Kind::kInt:
      return Value(static_cast<double>(v.int_value()));
    case tmpl::Kind::kHtml:
      return Value::Map({{"$html", Value(v.str())}});
    case tmpl::Kind::kList: {
      std::vector<Value> items;
      for (const Value& item : v.list()) items.push_back(AsGoDecoded(item));
      return Value::List(std::move(items));
    }
    case tmpl::Kind::kRecord:
    case tmpl::Kind::kMap: {
      std::vector<Value::Field> fields;
      for (const auto& [k, item] : v.fields()) fields.emplace_back(k, AsGoDecoded(item));
      return Value::Map(std::move(fields));
    }
    default:
      return v;
  }
}

Outcome Render(const Value& c) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const Value& f : c.Find("files")->list()) files.emplace_back(f.list()[0].str(), f.list()[1].str());
  auto set = TemplateSet::LoadFiles(files);
  if (!set.ok()) return {false, set.status().message()};
  std::string out;
  const Value* map_data = c.Find("mapdata");
  const Value data = map_data ? AsGoDecoded(*map_data) : *c.Find("data");
  common::Status st = (*set)->Execute(c.Find("name")->str(), data, &out);
  if (!st.ok()) return {false, st.message()};
  return {true, out};
}

std::string Describe(const Value& c) {
  std::string d = "[" + c.Find("group")->str() + "] ";
  for (const Value& f : c.Find("files")->list()) d += f.list()[0].str() + ": " + f.list()[1].str() + "\n";
  return d;
}

// QUILLON_TEMPLATE_CASES names another case file (same format), for
// running generated cases through the same checks.
std::string CasesPath() {
  const char* other = std::getenv("QUILLON_TEMPLATE_CASES");
  return other ? other : kTestdata + "/cases.json";
}

Value LoadCases() {
  auto cases = ParseJson(ReadFile(CasesPath()), ObjectMode::kStructOrMap);
  EXPECT_TRUE(cases.ok()) << cases.status().message();
  return cases.ok() ? *cases : Value::List({});
}

TEST(RenderCases, MatchRecordedOracleOutput) {
  Value cases = LoadCases();
  ASSERT_FALSE(cases.list().empty());
  for (const Value& c : cases.list()) {
    Outcome got = Render(c);
    if (const Value* want = c.Find("want")) {
      EXPECT_TRUE(got.ok) << Describe(c) << "failed: " << got.text;
      if (got.ok) {
        EXPECT_EQ(want->str(), got.text) << Describe(c);
      }
    } else {
      EXPECT_FALSE(got.ok) << Describe(c) << "rendered " << got.text << "\nbut Go says: " << c.Find("error")->str();
    }
  }
}

// Runs the oracle program on the cases and checks its answers against the
// recorded ones, so a change in the table cannot go unnoticed.
TEST(RenderCases, LiveOracleAgrees) {
  if (std::system("command -v go >/dev/null 2>&1") != 0) GTEST_SKIP() << "go is not installed";
  std::string tmp = (std::filesystem::temp_directory_path() / "quillon_template_oracle").string();
  std::filesystem::create_directories(tmp);
  std::string cmd = "cd '" + kTestdata + "/oracle' && GOCACHE='" + tmp + "/cache' GOPATH='" + tmp +
                    "/gopath' GOFLAGS=-mod=mod go run . < '" + kTestdata + "/cases.json' > '" + tmp +
                    "/out.json' 2> '" + tmp + "/err.txt'";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "the oracle did not run: " << ReadFile(tmp + "/err.txt");
  auto results = ParseJson(ReadFile(tmp + "/out.json"), ObjectMode::kStructOrMap);
  ASSERT_TRUE(results.ok()) << results.status().message();
  Value cases = LoadCases();
  ASSERT_EQ(results->list().size(), cases.list().size());
  for (size_t i = 0; i < cases.list().size(); ++i) {
    const Value& c = cases.list()[i];
    const Value& r = results->list()[i];
    bool ok = r.Find("ok")->bool_value();
    Outcome got = Render(c);
    EXPECT_EQ(ok, got.ok) << Describe(c) << "go: " << (ok ? r.Find("out")->str() : r.Find("err")->str())
                          << "\nours: " << got.text;
    if (ok && got.ok) {
      EXPECT_EQ(r.Find("out")->str(), got.text) << Describe(c);
    }
  }
}

}  // namespace
