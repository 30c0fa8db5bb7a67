// The JSON reader's mapping to template values, and the quillon-render
// command as operators run it: page on stdout and exit 0, or the engine's
// message on stderr, nothing on stdout and exit 1.
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "json_value.h"
#include "kernel/template/template_set.h"

namespace {

using quillon_render::ObjectMode;
using quillon_render::ParseJson;
using tmpl::Kind;
using tmpl::Value;

std::string Show(const std::string& json) {
  auto v = ParseJson(json);
  if (!v.ok()) return "ERROR " + v.status().message();
  auto set = tmpl::TemplateSet::LoadFiles({{"t", "{{printf \"%v\" .}}"}});
  std::string out;
  common::Status st = (*set)->Execute("t", *v, &out);
  return st.ok() ? out : "EXEC " + st.message();
}

TEST(JsonValue, MapsJsonToTemplateValues) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"b": 1, "a": [true, null, 1.5, -2, "中文"]})", "{1 [true &lt;nil&gt; 1.5 -2 中文]}"},
      {R"("\u4e2d\ud83d\ude00\n\"")", "中😀\n&#34;"},
      {R"({"$html": "<b>x</b>"})", "&lt;b&gt;x&lt;/b&gt;"},
      {R"({"$html": "<b>", "other": 1})", "{&lt;b&gt; 1}"},
      {"1e2", "100"},
      {"12345678901234567890", "1.2345678901234567e&#43;19"},
      {"  [ ]  ", "[]"},
      {"{}", "{}"},
      {"\xEF\xBB\xBF[1]", "[1]"},  // a byte-order mark is skipped
  };
  for (const auto& [json, want] : cases) EXPECT_EQ(want, Show(json)) << json;
  EXPECT_EQ(Kind::kInt, ParseJson("7")->kind());
  EXPECT_EQ(Kind::kFloat, ParseJson("7.0")->kind());
  EXPECT_EQ(Kind::kHtml, ParseJson(R"({"$html": "<i>"})")->kind());
  EXPECT_EQ(Kind::kRecord, ParseJson(R"({"a": 1})")->kind());
}

TEST(JsonValue, RejectsBadInput) {
  const char* cases[] = {"",    "[1,]",  "{\"a\" 1}",      "tru",     "\"open",
                         "01x", "[1] 2", "{\"$html\": 3}", "\"\\x\"", "\"a\nb\""};
  for (const char* json : cases) EXPECT_FALSE(ParseJson(json).ok()) << json;
  std::string deep(100000, '[');
  auto r = ParseJson(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().message().find("nesting too deep"), std::string::npos);
}

TEST(JsonValue, ReadsWhatGoAcceptsAsGoDoes) {
  const std::string kReplacement = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {R"("a\ud800b")", "a" + kReplacement + "b"},  // a lone high surrogate
      {R"("\udc00")", kReplacement},                // a lone low surrogate
      {R"("\ud800\u0041")", kReplacement + "A"},    // a high one before no low one
      {R"("\\ud800")", "\\ud800"},                  // an escaped backslash, no escape
      // Bytes that are not UTF-8: a stray byte, then a cut sequence (one
      // replacement for each of its bytes, as Go's decoder gives).
      {"\"a\xFF"
       "b\xE4\xB8\"",
       "a" + kReplacement + "b" + kReplacement + kReplacement},
  };
  for (const auto& [json, want] : cases) {
    auto v = ParseJson(json);
    ASSERT_TRUE(v.ok()) << json << ": " << v.status().message();
    EXPECT_EQ(want, v->str()) << json;
  }
  // Every number a float with --maps: negative zero keeps its sign.
  auto maps = ParseJson("[-0, 0, -0.5, 3]", ObjectMode::kGoMaps);
  ASSERT_TRUE(maps.ok()) << maps.status().message();
  EXPECT_TRUE(std::signbit(maps->list()[0].float_value()));
  EXPECT_FALSE(std::signbit(maps->list()[1].float_value()));
  EXPECT_EQ(Kind::kFloat, maps->list()[3].kind());
  EXPECT_EQ(Kind::kInt, ParseJson("[-0]")->list()[0].kind());
}

class RenderTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("quillon_render_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "templates");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& rel, const std::string& text) { std::ofstream(dir_ / rel, std::ios::binary) << text; }
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Runs the tool; returns its exit status and fills stdout/stderr.
  int Run(const std::string& name, const std::string& data = "data.json", const std::string& option = "") {
    std::string cmd = std::string("'") + QUILLON_RENDER_BIN + "' " + option + " '" + (dir_ / "templates").string() +
                      "' '" + name + "' '" + (dir_ / data).string() + "' > '" + (dir_ / "out").string() + "' 2> '" +
                      (dir_ / "err").string() + "'";
    int rc = std::system(cmd.c_str());
    out_ = Read(dir_ / "out");
    err_ = Read(dir_ / "err");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }

  std::filesystem::path dir_;
  std::string out_, err_;
};

TEST_F(RenderTool, RendersThePage) {
  Write("templates/header.html", "<title>{{.header.Title}}</title>");
  Write("templates/index.html",
        "{{template \"header.html\" .}}{{.bannerad}}{{range .indexlist}}<a "
        "href=\"{{$.Articleurl}}{{.ID}}\">{{.Name}}</a>{{end}}");
  Write("data.json", R"({"header": {"Title": "站点 & 标题"}, "bannerad": {"$html": "<div>广告</div>"},
      "Articleurl": {"$html": "/news?id="}, "indexlist": [{"Name": "文章<1>", "ID": "7", "Date": "2024-01-01"}]})");
  ASSERT_EQ(0, Run("index.html")) << err_;
  EXPECT_EQ("<title>站点 &amp; 标题</title><div>广告</div><a href=\"/news?id=7\">文章&lt;1&gt;</a>", out_);
  EXPECT_EQ("", err_);
}

TEST_F(RenderTool, FailuresGoToStderrOnly) {
  Write("templates/index.html", "{{.header.Nope}}");
  Write("templates/broken.html", "x");
  Write("data.json", R"({"header": {"Title": "t"}})");
  Write("bad.json", "{oops");

  EXPECT_EQ(1, Run("index.html"));
  EXPECT_EQ("", out_);
  EXPECT_NE(err_.find("can't evaluate field Nope"), std::string::npos) << err_;

  EXPECT_EQ(1, Run("missing.html"));
  EXPECT_EQ("", out_);
  EXPECT_NE(err_.find("no such template \"missing.html\""), std::string::npos) << err_;

  EXPECT_EQ(1, Run("index.html", "bad.json"));
  EXPECT_EQ("", out_);
  EXPECT_NE(err_.find("json: line 1"), std::string::npos) << err_;

  Write("templates/broken.html", "line 1\n{{if .x}}");
  EXPECT_EQ(1, Run("index.html"));
  EXPECT_EQ("", out_);
  EXPECT_NE(err_.find("template: broken.html:2:"), std::string::npos) << err_;
}

TEST_F(RenderTool, MapsReadTheDataAsAGoProgramDoes) {
  // The same file: records by default (a missing field is an error, as in
  // the kernel's page data), maps with --maps (missing keys print empty,
  // printing shows maps, numbers are floats).
  Write("templates/t.html", "{{.Title}}|{{.Missing}}|{{.N}}|{{printf \"%v\" .Sub}}");
  Write("data.json", R"({"Title": "标题", "N": 1234567, "Sub": {"b": 2, "a": 1}})");
  EXPECT_EQ(1, Run("t.html"));
  EXPECT_NE(err_.find("can't evaluate field Missing"), std::string::npos) << err_;
  ASSERT_EQ(0, Run("t.html", "data.json", "--maps")) << err_;
  EXPECT_EQ("标题||1.234567e&#43;06|map[a:1 b:2]", out_);
  EXPECT_EQ(1, Run("t.html", "data.json", "--nonsense"));
  EXPECT_NE(err_.find("usage:"), std::string::npos) << err_;
}

}  // namespace
