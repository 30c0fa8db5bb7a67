// The JSON reader's mapping to template values, and the quillon-render
// command as operators run it: page on stdout and exit 0, or the engine's
// message on stderr, nothing on stdout and exit 1.
#include <gtest/gtest.h>

#include <unistd.h>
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
}

// The kernel hands templates integers (ids, page numbers) and trusted HTML
// (ads, footers, article bodies); JSON data gives both alike in every mode.
TEST(JsonValue, IntegersAndTrustedHtmlReadAlikeInEveryMode) {
  struct Case {
    const char* json;
    Kind kind;
    const char* shown;  // by {{.}} in HTML text
  };
  const Case cases[] = {
      {"1", Kind::kInt, "1"},
      {"-0", Kind::kInt, "0"},
      {"20240517", Kind::kInt, "20240517"},
      {"9223372036854775807", Kind::kInt, "9223372036854775807"},
      {"-9223372036854775808", Kind::kInt, "-9223372036854775808"},
      // Past 64 bits, or with a fraction or an exponent: floats.
      {"9223372036854775808", Kind::kFloat, "9.223372036854776e&#43;18"},
      {"-9223372036854775809", Kind::kFloat, "-9.223372036854776e&#43;18"},
      {"1.0", Kind::kFloat, "1"},
      {"1e2", Kind::kFloat, "100"},
      {"-0.0", Kind::kFloat, "-0"},
      {R"({"$html": "<p>a&amp;b</p>"})", Kind::kHtml, "<p>a&amp;b</p>"},
      {R"({"$html": ""})", Kind::kHtml, ""},
  };
  auto set = tmpl::TemplateSet::LoadFiles({{"t", "{{.}}"}, {"page", "{{if eq .page 1}}first {{end}}{{.body}}"}});
  ASSERT_TRUE(set.ok()) << set.status().message();
  for (ObjectMode mode : {ObjectMode::kRecord, ObjectMode::kGoMaps}) {
    const std::string where = mode == ObjectMode::kRecord ? "records: " : "maps: ";
    for (const Case& c : cases) {
      auto v = ParseJson(c.json, mode);
      ASSERT_TRUE(v.ok()) << where << c.json << ": " << v.status().message();
      EXPECT_EQ(c.kind, v->kind()) << where << c.json;
      std::string out;
      ASSERT_TRUE((*set)->Execute("t", *v, &out).ok()) << where << c.json;
      EXPECT_EQ(c.shown, out) << where << c.json;
    }
    // A page number and a body as the kernel hands them.
    auto page = ParseJson(R"({"page": 1, "body": {"$html": "<p>正文</p>"}})", mode);
    ASSERT_TRUE(page.ok()) << where << page.status().message();
    std::string out;
    common::Status st = (*set)->Execute("page", *page, &out);
    ASSERT_TRUE(st.ok()) << where << st.message();
    EXPECT_EQ("first <p>正文</p>", out) << where;
    // Only an object whose one key is exactly "$html" is HTML.
    for (const char* other : {R"({"$html": "<b>", "x": 1})", R"({"$HTML": "<b>"})", R"({"html": "<b>"})"}) {
      auto v = ParseJson(other, mode);
      ASSERT_TRUE(v.ok()) << where << other;
      EXPECT_NE(Kind::kHtml, v->kind()) << where << other;
    }
    EXPECT_FALSE(ParseJson(R"({"$html": 3})", mode).ok()) << where;
  }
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
    return RunWith(option + " '" + (dir_ / "templates").string() + "' '" + name + "' '" + (dir_ / data).string() + "'");
  }
  // Runs the tool with these arguments (shell words).
  int RunWith(const std::string& args) {
    std::string cmd = std::string("'") + QUILLON_RENDER_BIN + "' " + args + " > '" + (dir_ / "out").string() +
                      "' 2> '" + (dir_ / "err").string() + "'";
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
  // printing shows maps); integers and "$html" read alike in both.
  Write("templates/t.html", "{{.Title}}|{{.Missing}}|{{.N}}|{{.F}}|{{printf \"%v\" .Sub}}|{{.Body}}");
  Write("data.json",
        R"({"Title": "标题", "N": 1234567, "F": 1234567.0, "Sub": {"b": 2, "a": 1}, "Body": {"$html": "<p>x</p>"}})");
  EXPECT_EQ(1, Run("t.html"));
  EXPECT_NE(err_.find("can't evaluate field Missing"), std::string::npos) << err_;
  ASSERT_EQ(0, Run("t.html", "data.json", "--maps")) << err_;
  EXPECT_EQ("标题||1234567|1.234567e&#43;06|map[a:1 b:2]|<p>x</p>", out_);
  EXPECT_EQ(1, Run("t.html", "data.json", "--nonsense"));
  EXPECT_NE(err_.find("usage:"), std::string::npos) << err_;
  // The usage says how the data reads.
  EXPECT_EQ(0, RunWith("--help"));
  EXPECT_NE(out_.find("{{if eq .page 1}}"), std::string::npos) << out_;
  EXPECT_NE(out_.find("\"$html\""), std::string::npos) << out_;
}

}  // namespace
