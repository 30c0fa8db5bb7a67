// TemplateSet with data built the way the kernel builds it (records, lists,
// trusted HTML), loading from a folder, the limits that keep broken or
// hostile templates from crashing, and rendering from many threads.
// Byte-for-byte agreement with Go's html/template over a wide table of cases
// is checked by tools/quillon-render/render_cases_test.cc.
#include "kernel/template/template_set.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kernel/template/format.h"
#include "kernel/template/parse.h"  // kMaxTemplateBytes

namespace tmpl {
namespace {

struct Case {
  const char* text;
  Value data;
  const char* want;
};

// Loads `text` as the single file "t" and renders it. Failures come back in the returned string,
// prefixed "LOAD ERROR: " or "ERROR: ", so a test can compare output or search for a message with
// one call; `st`, when given, receives the status of whichever step ended the run.
std::string Render(const std::string& text, const Value& data, common::Status* st = nullptr) {
  auto set = TemplateSet::LoadFiles({{"t", text}});
  if (!set.ok()) {
    if (st) *st = set.status();
    return "LOAD ERROR: " + set.status().message();
  }
  std::string out;
  common::Status s = (*set)->Execute("t", data, &out);
  if (st) *st = s;
  return s.ok() ? out : "ERROR: " + s.message();
}

Value ListItem(const char* name, const char* id) {
  return Value::Record({{"Name", Value(name)}, {"ID", Value(id)}, {"Date", Value("2024-01-02")}});
}

// The page data of the kernel: a record of records and lists, with the ad
// codes and the article-address prefix as trusted HTML.
Value HomePage() {
  Value a1 = ListItem("第一篇 <文章>", "11");
  Value a2 = ListItem("第二篇 & 更多", "12");
  Value row1 = Value::Record({{"Left", Value(true)}, {"Lefts", a1}, {"Right", Value(true)}, {"Rights", a2}});
  // A half-filled row: Right is false, yet Rights still carries all its keys with empty text,
  // because reading a key that a record lacks is an error rather than an empty result.
  Value row2 =
      Value::Record({{"Left", Value(true)},
                     {"Lefts", a2},
                     {"Right", Value(false)},
                     {"Rights", Value::Record({{"Name", Value("")}, {"ID", Value("")}, {"Date", Value("")}})}});
  Value block = Value::Record({{"Sortname", Value("新闻")},
                               {"Wordid", Value("3")},
                               {"Domainid", Value("5")},
                               {"Articles", Value::List({row1, row2})}});
  return Value::Record({
      {"header",
       Value::Record({{"Title", Value("站点\"标题\"")}, {"Footer", Value("页脚")}, {"Keywords", Value("乙,甲")}})},
      {"footer", Value::Html("<b>页脚</b>")},
      {"thesorts",
       Value::List({Value::Record({{"Wordid", Value("3")}, {"Domainid", Value("5")}, {"Sortname", Value("新闻")}})})},
      {"Articleurl", Value::Html("/news?id=")},
      {"thelists", Value::List({block})},
      {"indexlist", Value::List({a1, a2})},
      {"bannerad", Value::Html("<div class=\"ad\">广告</div>")},
  });
}

TEST(TemplateSet, RendersKernelPageData) {
  // The same data passes through several escaping contexts: a title, quoted attributes, a URL,
  // plain text and a script. In the script the text becomes a quoted literal and the number 2 gets
  // a space on each side. The map case expects keys in sorted order, so firstpage prints before
  // pages although it was given last.
  const Case cases[] = {
      {"<title>{{.header.Title}}</title>", HomePage(), "<title>站点&#34;标题&#34;</title>"},
      {"<meta content=\"{{.header.Keywords}}\">", HomePage(), "<meta content=\"乙,甲\">"},
      {"{{.bannerad}}|{{.footer}}", HomePage(), "<div class=\"ad\">广告</div>|<b>页脚</b>"},
      {"{{range .thesorts}}<a href=\"/list?w={{.Wordid}}&d={{.Domainid}}\">{{.Sortname}}</a>{{end}}", HomePage(),
       "<a href=\"/list?w=3&d=5\">新闻</a>"},
      {"{{range .indexlist}}<a href=\"{{$.Articleurl}}{{.ID}}\" title=\"{{.Name}}\">{{.Name}}</a>{{end}}", HomePage(),
       "<a href=\"/news?id=11\" title=\"第一篇 &lt;文章&gt;\">第一篇 &lt;文章&gt;</a>"
       "<a href=\"/news?id=12\" title=\"第二篇 &amp; 更多\">第二篇 &amp; 更多</a>"},
      {"{{range .thelists}}[{{.Sortname}}:{{range .Articles}}({{if .Left}}{{.Lefts.ID}}{{end}},"
       "{{if .Right}}{{.Rights.ID}}{{else}}-{{end}}){{end}}]{{end}}",
       HomePage(), "[新闻:(11,12)(12,-)]"},
      {"<script>var t = {{.header.Title}}; var n = {{len .indexlist}};</script>", HomePage(),
       "<script>var t = \"站点\\\"标题\\\"\"; var n =  2 ;</script>"},
      {"{{with .txt}}{{.Title}}{{else}}no article{{end}}", Value::Map({}), "no article"},
      {"{{.missing}}", Value::Map({{"a", Value(1)}}), ""},
      {"{{range $k, $v := .}}{{$k}}={{$v}} {{end}}",
       Value::Map({{"currpage", Value(2)}, {"pages", Value::List({Value(1), Value(2)})}, {"firstpage", Value(1)}}),
       "currpage=2 firstpage=1 pages=[1 2] "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Render(c.text, c.data)) << c.text;
}

// A misspelt field must fail loudly on a record but render as nothing on a map, so the choice
// between Record and Map decides whether a template's typos are noticed.
TEST(TemplateSet, RecordsAreStrictMapsAreNot) {
  Value rec = Value::Record({{"Title", Value("t")}});
  EXPECT_NE(Render("{{.Nope}}", rec).find("can't evaluate field Nope"), std::string::npos);
  EXPECT_NE(Render("{{.title}}", rec).find("can't evaluate field title"), std::string::npos);  // case matters
  // A record cannot be ranged over, while a map can, as the $k, $v case above shows.
  EXPECT_NE(Render("{{range .}}x{{end}}", rec).find("range can't iterate"), std::string::npos);
  EXPECT_EQ("", Render("{{.Nope}}", Value::Map({{"Title", Value("t")}})));
}

TEST(TemplateSet, ValuesShareTheirPayloads) {
  Value list = Value::List({Value("a"), Value("b")});
  Value page = Value::Record({{"x", list}, {"y", list}});
  // Compares addresses, not contents: `list` was copied into two fields, and both copies must
  // still point at one payload.
  EXPECT_EQ(&page.Find("x")->list(), &page.Find("y")->list());
  std::vector<int> v(3);
  EXPECT_EQ(3, Value(v.size()).int_value());  // any integer type
  EXPECT_EQ(Kind::kInt, Value(7LL).kind());
  // Sorting gives a=2, b=1, b=3 and merging equal keys leaves a=2, b=3, hence two fields with "a"
  // first.
  Value m = Value::Map({{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}});
  ASSERT_EQ(2u, m.fields().size());
  EXPECT_EQ("a", m.fields()[0].first);
  EXPECT_EQ(3, m.Find("b")->int_value());  // the last of duplicate keys wins
}

TEST(TemplateSet, ParseErrorsNameFileAndLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"line one\nline two {{.x", "template: page.html:2: unclosed action"},
      {"a\nb\nc {{if .x}}", "template: page.html:3: unexpected EOF"},
      {"{{nofunc .}}", "template: page.html:1: function \"nofunc\" not defined"},
      {"\n\n\n{{end}}", "template: page.html:4: unexpected {{end}}"},
      {"{{$y}}", "template: page.html:1: undefined variable \"$y\""},
      {"{{\"open}}", "template: page.html:1: unterminated quoted string"},
      {"x\n{{/* open }}", "template: page.html:2: unclosed comment"},
  };
  for (const auto& [text, want] : cases) {
    // "ok.html" sorts first and parses without trouble, yet the load as a whole must fail, and the
    // message must name the second file.
    auto set = TemplateSet::LoadFiles({{"ok.html", "fine"}, {"page.html", text}});
    ASSERT_FALSE(set.ok()) << text;
    EXPECT_EQ(want, set.status().message()) << text;
  }
}

TEST(TemplateSet, ExecutionErrorsEndTheRenderingOnly) {
  // Chosen to give each kind of misuse a target: a list of one item for bad indexes and slices, a
  // text for wrong field, call and range uses, and a null for a field lookup on nothing.
  Value data = Value::Record({{"a", Value::List({Value(1)})}, {"s", Value("x")}, {"n", Value()}});
  const char* cases[] = {
      "{{index .a 3}}",
      "{{index .s \"k\"}}",
      "{{.s.Field}}",
      "{{.n.Field}}",
      "{{len 3}}",
      "{{slice .a 2 1}}",
      "{{eq .a .a}}",
      "{{lt 1 \"x\"}}",
      "{{printf}}",
      "{{not}}",
      "{{call .s}}",
      "{{range .s}}{{end}}",
      "{{.s 1}}",
      "{{1 2}}",
      "{{nil}}",
      "{{index nil 0}}",
      "{{template \"missing\"}}",
  };
  for (const char* text : cases) {
    common::Status st;
    Render(text, data, &st);
    // Only the failure is required here; the wording of the messages is left open.
    EXPECT_FALSE(st.ok()) << text;
  }
  auto set = TemplateSet::LoadFiles({{"a.html", "x"}});
  std::string out;
  common::Status st = (*set)->Execute("none.html", Value(), &out);
  // A name the set does not know gives NotFound, which callers can tell from other failures
  // without reading the text.
  EXPECT_TRUE(st.IsNotFound());
  EXPECT_EQ("html/template: no such template \"none.html\"", st.message());
}

TEST(TemplateSet, LimitsStopRunawayTemplates) {
  // Nesting that would exhaust the stack is refused while parsing.
  std::string parens = "{{" + std::string(100000, '(') + "1" + std::string(100000, ')') + "}}";
  // 100000 parentheses against a kMaxParseDepth of 200; the refusal has to come while descending,
  // before the recursion uses up the stack.
  EXPECT_NE(Render(parens, Value()).find("nesting too deep"), std::string::npos);
  std::string ifs;
  for (int i = 0; i < 50000; ++i) ifs += "{{if 1}}";
  for (int i = 0; i < 50000; ++i) ifs += "{{end}}";
  EXPECT_NE(Render(ifs, Value()).find("nesting too deep"), std::string::npos);
  // A template that calls itself for ever stops at the depth limit.
  std::string out = Render("{{define \"r\"}}x{{template \"r\" .}}{{end}}{{template \"r\" .}}", Value());
  // The call passes no condition, so only the depth limit can end it. The failure output is cut to
  // 200 characters to keep the log readable.
  EXPECT_NE(out.find("exceeded maximum template depth (200)"), std::string::npos) << out.substr(0, 200);
  // Chains of templates deeper than the limits fail cleanly too, both when
  // escaping and when rendering.
  std::vector<std::pair<std::string, std::string>> chain;
  // t0 calls t1 and so on up to t2999, which calls t3000, a name that is not defined. The value 1
  // is true, so every {{if .}} on the way is entered.
  for (int i = 0; i < 3000; ++i) {
    chain.emplace_back("t" + std::to_string(i), "{{if .}}{{template \"t" + std::to_string(i + 1) + "\" .}}{{end}}");
  }
  auto set = TemplateSet::LoadFiles(chain);
  // The load succeeds although some of these templates cannot be rendered, since such problems are
  // kept per template.
  ASSERT_TRUE(set.ok());
  std::string page;
  common::Status st = (*set)->Execute("t0", Value(1), &page);
  EXPECT_NE(st.message().find("nest deeper than"), std::string::npos) << st.message();
  // Starting at t2990 leaves only ten templates before the missing one, so the depth limit is not
  // reached and the real cause must show. Reusing `page` is fine because only the message is
  // checked.
  st = (*set)->Execute("t2990", Value(1), &page);
  EXPECT_NE(st.message().find("no such template \"t3000\""), std::string::npos) << st.message();
  // Huge input is refused with a clear message.
  std::string huge(kMaxTemplateBytes + 1, 'x');
  // Render goes through LoadFiles, so this limit is enforced by the parser and not by the size
  // check in LoadDir.
  EXPECT_NE(Render(huge, Value()).find("file too large"), std::string::npos);
  // A long script with many literals is followed in linear time (this
  // would take minutes if each step searched for </script> again).
  std::string script = "<script>";
  // Each round adds 13 bytes, about 1.3 MB in all, which stays below kMaxTemplateBytes.
  for (int i = 0; i < 100000; ++i) script += "var a = \"x\"; ";
  script += "</script>{{.}}";
  EXPECT_EQ(script.size(), Render(script, Value("&")).size());  // "{{.}}" becomes "&amp;"
  // Deep but legal nesting works.
  std::string deep;
  // 100 blocks stay under the limit of 200. {{with .}} enters only for a non-empty value and
  // leaves the dot unchanged, so "v" reaches the innermost action.
  for (int i = 0; i < 100; ++i) deep += "{{with .}}";
  deep += "{{.}}";
  for (int i = 0; i < 100; ++i) deep += "{{end}}";
  EXPECT_EQ("v", Render(deep, Value("v")));
}

// The worst nesting the limits allow must fit a modest thread stack: a
// template of deeply nested blocks that calls itself until a limit stops it.
TEST(TemplateSet, WorstCaseNestingFitsTwoMegabyteStack) {
  std::string body;
  // 95 rounds of two blocks give 190 nested levels, just under kMaxParseDepth. Each call of "r"
  // therefore adds nearly the deepest nesting the parser accepts.
  for (int i = 0; i < 95; ++i) body += "{{with .}}{{if .}}";
  body += "{{template \"r\" $}}";
  for (int i = 0; i < 95; ++i) body += "{{end}}{{end}}";
  std::string text = "{{define \"r\"}}" + body + "{{end}}{{template \"r\" .}}";
  // Carries the input in and the result out through the thread's single void* argument. It lives
  // on this test's stack, which is sound because the thread is joined before the function returns.
  struct Job {
    std::string text;
    std::string message;
    bool ok = true;
  } job{text, "", true};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 2 << 20 is 2 MiB, set explicitly so that the result does not depend on the platform's default
  // stack size.
  pthread_attr_setstacksize(&attr, 2 << 20);
  pthread_t thread;
  // Captures nothing, since only a captureless lambda converts to the plain function pointer
  // pthread_create takes.
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    common::Status st;
    // A non-empty list is true, so each with and if is entered, and passing $ hands the same list
    // to the next call.
    Render(j->text, Value::List({Value::List({Value(1)})}), &st);
    j->ok = st.ok();
    j->message = st.message();
    return nullptr;
  };
  ASSERT_EQ(0, pthread_create(&thread, &attr, run, &job));
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // The expectations are checked after the join, on the main thread. Reaching them at all shows
  // that the stack sufficed; the message shows that a limit ended the recursion.
  EXPECT_FALSE(job.ok);
  EXPECT_NE(job.message.find("nest deeper than"), std::string::npos) << job.message;
}

TEST(TemplateSet, EscapingProblemsFailOnlyTheirTemplate) {
  // In bad.html the if branch ends inside an open href value while the missing else ends in plain
  // text, so no single context fits what follows. uses-bad.html has no fault of its own and fails
  // through its callee.
  auto set = TemplateSet::LoadFiles({{"good.html", "<p>{{.}}</p>"},
                                     {"bad.html", "{{if .}}<a href=\"{{end}}"},
                                     {"uses-bad.html", "{{template \"bad.html\" .}}"}});
  ASSERT_TRUE(set.ok());
  std::string out;
  EXPECT_TRUE((*set)->Execute("good.html", Value("<"), &out).ok());
  EXPECT_EQ("<p>&lt;</p>", out);
  EXPECT_NE((*set)->Problem("bad.html").message().find("branches end in different contexts"), std::string::npos);
  EXPECT_FALSE((*set)->Execute("bad.html", Value(true), &out).ok());
  EXPECT_FALSE((*set)->Execute("uses-bad.html", Value(true), &out).ok());
  EXPECT_TRUE((*set)->Has("bad.html"));
  // Names includes the templates that cannot be rendered, so a caller can list them and ask
  // Problem about each.
  EXPECT_EQ((std::vector<std::string>{"bad.html", "good.html", "uses-bad.html"}), (*set)->Names());
}

// A width counts characters as Go's fmt does: each byte that is not part of
// a well-formed UTF-8 sequence counts as one, a stray continuation byte too.
TEST(FormatDirective, WidthCountsCharactersAsGoDoes) {
  // The closing bar makes padding on the right visible. For example, "%4s" on a two-byte character
  // adds three spaces, because the character counts once.
  const struct {
    const char* format;
    const char* arg;
    const char* want;
  } cases[] = {
      {"%4s|", "\xC3\xA9", "   \xC3\xA9|"},  // one two-byte character
      {"%-3s|", "\x80", "\x80  |"},          // a stray continuation byte
      {"%3s|", "\xE4\xB8", " \xE4\xB8|"},    // a cut sequence: two characters
      {"%.1s|", "\xC3\xA9x", "\xC3\xA9|"},   // precision cuts whole characters
  };
  for (const auto& c : cases) {
    const Value arg{std::string(c.arg)};
    const Value* args[] = {&arg};
    std::string out;
    AppendSprintf(c.format, args, 1, &out);
    EXPECT_EQ(out, c.want) << c.format;
  }
}

TEST(TemplateSet, LoadDirReadsEveryFileInNameOrder) {
  namespace fs = std::filesystem;
  // The process id keeps test runs in parallel from sharing a folder; remove_all then clears what
  // an earlier run with the same id may have left.
  fs::path dir = fs::temp_directory_path() / ("quillon_tmpl_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "sub");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before LoadDir reads it.
  auto write = [&](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
  // Written before a.html, yet its "part" must win: name order, not creation order, decides which
  // definition comes last.
  write(dir / "b.html", "{{define \"part\"}}from b{{end}}");
  write(dir / "a.html", "{{define \"part\"}}from a{{end}}");
  write(dir / "index.html", "<h1>{{.}}</h1>{{template \"part\"}}|{{template \"header.html\" .}}");
  write(dir / "header.html", "<title>{{.}}</title>");
  // An unclosed action would fail the whole load if this file were read, so a successful load also
  // shows that subfolders are skipped.
  write(dir / "sub" / "ignored.html", "{{");  // folders are not templates
  auto set = TemplateSet::LoadDir(dir.string());
  ASSERT_TRUE(set.ok()) << set.status().message();
  std::string out;
  ASSERT_TRUE((*set)->Execute("index.html", Value("中文"), &out).ok());
  EXPECT_EQ("<h1>中文</h1>from b|<title>中文</title>", out);
  EXPECT_FALSE((*set)->Has("ignored.html"));
  fs::remove_all(dir);
  // With the folder gone, opening it fails and LoadDir returns an error status.
  EXPECT_FALSE(TemplateSet::LoadDir(dir.string()).ok());
}

TEST(TemplateSet, ManyThreadsRenderOneSet) {
  auto set = TemplateSet::LoadFiles(
      {{"index.html", "{{range .indexlist}}<a href=\"{{$.Articleurl}}{{.ID}}\">{{.Name}}</a>{{end}}{{.bannerad}}"}});
  ASSERT_TRUE(set.ok());
  Value data = HomePage();
  // Rendered once before any thread starts, as the reference for the 4000 concurrent renderings.
  std::string want;
  ASSERT_TRUE((*set)->Execute("index.html", data, &want).ok());
  std::vector<std::thread> threads;
  // One counter per thread: each writes only its own element, so no lock is needed, and they are
  // read after the joins.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while threads run; the rest is shared
    // by reference and outlives them.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        std::string out;
        if (!(*set)->Execute("index.html", data, &out).ok() || out != want) ++mismatches[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int m : mismatches) EXPECT_EQ(0, m);
}

}  // namespace
}  // namespace tmpl
