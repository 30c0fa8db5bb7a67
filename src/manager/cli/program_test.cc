// The command-line manager against a fresh site database, driven through
// RunProgram as main() drives it: each command's exit code, what it prints
// and the rows it changes; the usage errors; the text import of GB18030 and
// UTF-8 files; the report as JSON; and the kernel commands with a stand-in
// kernel.
#include "manager/cli/program.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <sstream>

#include "manager/cli/progress.h"
#include "manager/core/admin/crawler_report.h"
#include "manager/core/connection_setup.h"
#include "manager/core/console_tick.h"
#include "manager/core/process.h"
#include "manager/core/testing/domain_lines.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/statement_faults.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace manager::cli {
namespace {

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Wait runs `during` once (while the kernel is watched), then asks to stop.
class FakeStop : public StopSignal {
 public:
  std::function<void()> during;
  int waits = 0;
  bool armed = false;
  void Arm() override { armed = true; }
  bool Wait(std::chrono::milliseconds) override {
    ++waits;
    if (during) during();
    return true;
  }
};

class ProgramTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(WriteConfigFile(dir_.File("config.txt"), Dblink::FromConnectionParams(database().params())).ok());
  }

  Outcome Exec(const std::vector<std::string>& words, const std::string& input = "", bool interactive = false) {
    std::ostringstream out, err;
    std::istringstream in(input);
    LineProgress progress(err);
    ProgramIo io;
    io.out = &out;
    io.err = &err;
    io.in = &in;
    io.interactive = interactive;
    io.progress = &progress;
    io.stop = &stop_;
    io.site_folder = dir_.path();
    Outcome r;
    r.code = RunProgram(words, io);
    r.out = out.str();
    r.err = err.str();
    return r;
  }

  std::string Scalar(const std::string& sql) { return database().Scalar(sql); }

  TestTempDir dir_;
  FakeStop stop_;
};

// In order, on one database: each command, its exit code, a text its output
// (stdout and stderr together) holds, and a query over the rows it changed
// with the value expected afterwards.
TEST_F(ProgramTest, CommandsChangeTheirRows) {
  dir_.Write("ad.html", "<script>ad('x')</script>\n");
  dir_.Write("footer.html", "\xEF\xBB\xBF<p>\xC2\xA9 2026</p>");
  const struct {
    std::vector<std::string> words;
    int code;
    std::string says;
    std::string query;
    std::string expected;
  } kCases[] = {
      {{"templates", "add", "i.html", "l.html", "c.html", "13"},
       0,
       "added template set",
       "select count(*) from `templates` where `index_tem`='i.html' and `index_list_model`=13",
       "1"},
      {{"templates", "add", "i.html", "l.html", "c.html", " 21"},
       1,
       "输入错误请检查",
       "select count(*) from `templates`",
       "1"},
      {{"templates", "list"}, 0, "i.html  l.html  c.html   13", "select count(*) from `templates`", "1"},
      {{"domains", "add", " a.com ", "2", "标题", "<b>f</b>"},
       0,
       "added a.com to group 2",
       "select count(*) from `domains` where `domain`='a.com' and `team`=2 and `index_tem`='i.html' and "
       "`url` like 'http://www.a.com/%?id=' and `title`='标题' and `work` is null",
       "1"},
      {{"domains", "add", "www.b.com", "0", "t", "f"}, 1, "域名填写错误！", "select count(*) from `domains`", "1"},
      {{"domains", "add", "b.com", "x", "t", "f"}, 1, "分组填写错误！", "select count(*) from `domains`", "1"},
      {{"domains", "add", "b.com", "0", "t", "f"}, 0, "added b.com", "select count(*) from `domains`", "2"},
      {{"domains", "list", "--group", "2"}, 0, "a.com", "select count(*) from `domains`", "2"},
      {{"domains", "delete", "b.com"}, 1, "add --yes", "select count(*) from `domains`", "2"},
      {{"domains", "delete", "nobody.com", "--yes"},
       1,
       "no domain named nobody.com",
       "select count(*) from `domains`",
       "2"},
      {{"domains", "delete", "b.com", "--yes"}, 0, "deleted b.com", "select count(*) from `domains`", "1"},
      {{"keywords", "main", "手机,电脑"}, 1, "nothing was stored", "select count(*) from `spiders`", "0"},
      {{"settings", "set", "write_pinlv", "2"}, 0, "write_pinlv = 5", "select `write_pinlv` from `config`", "5"},
      {{"settings", "set", "write_pinlv", "abc"}, 1, "原创频率", "select `write_pinlv` from `config`", "5"},
      {{"settings", "set", "ZZ_pinlv", ""}, 0, "ZZ_pinlv = 0", "select `ZZ_pinlv` from `config`", "0"},
      {{"settings", "set", "del_en", "on"}, 0, "del_en = on", "select `del_en` from `config`", "1"},
      {{"settings", "set", "del_en", "maybe"}, 1, "on or off", "select `del_en` from `config`", "1"},
      {{"settings", "set", "maxjuzi", "35"}, 0, "maxjuzi = 30", "select `maxjuzi` from `config`", "30"},
      {{"settings", "set", "Seomidu", "16"}, 1, "0 to 15", "select `Seomidu` from `config`", "5"},
      {{"settings", "set", "canonical_host", "2"},
       0,
       "canonical_host = 2",
       "select `canonical_host` from `config`",
       "2"},
      {{"settings", "set", "console_log_max", "0"},
       1,
       "1 to",
       "select ifnull(`console_log_max`,'-') from `config`",
       "-"},
      {{"settings", "set", "cloud_key", "has blank"}, 1, "", "select ifnull(`cloud_key`,'') from `config`", ""},
      {{"settings", "get", "write_pinlv"}, 0, "5\n", "select `write_pinlv` from `config`", "5"},
      {{"ads", "set", "banner", dir_.File("ad.html")},
       0,
       "ad banner set",
       "select `bannerad` from `ad` where `id`=1",
       "<script>ad('x')</script>\n"},
      {{"ads", "set", "top", dir_.File("ad.html")}, 2, "unknown ad top", "select count(*) from `ad`", "1"},
      {{"footer", "set", dir_.File("footer.html")},
       0,
       "footer set",
       "select `footercode` from `footers` where `id`=1",
       "<p>\xC2\xA9 2026</p>"},
      {{"footer", "set", dir_.File("missing.html")},
       1,
       "missing.html",
       "select `footercode` from `footers`",
       "<p>\xC2\xA9 2026</p>"},
  };
  for (const auto& c : kCases) {
    std::string words;
    for (const auto& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    const Outcome r = Exec(c.words);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Scalar(c.query), c.expected);
  }
  // Settings not named keep their values.
  EXPECT_EQ(Scalar("select concat(`ZZ_pinlv`,' ',`DifferentTeam`,' ',`Seomidu`) from `config`"), "0 0 5");
}

TEST_F(ProgramTest, DeleteAsksAtATerminal) {
  database().Exec("INSERT INTO `domains` (`domain`,`team`) VALUES ('a.com',0),('two.com',0),('two.com',1);");
  Outcome r = Exec({"domains", "delete", "a.com"}, "n\n", true);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("This cannot be undone"), std::string::npos);
  EXPECT_EQ(Scalar("select count(*) from `domains` where `domain`='a.com'"), "1");
  r = Exec({"domains", "delete", "a.com"}, "y\n", true);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Scalar("select count(*) from `domains` where `domain`='a.com'"), "0");
  // A name two rows share is refused; the id picks one.
  r = Exec({"domains", "delete", "two.com", "--yes"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("2 domains are named two.com"), std::string::npos) << r.err;
  const std::string id = Scalar("select min(`id`) from `domains` where `domain`='two.com'");
  EXPECT_EQ(Exec({"domains", "delete", id, "--yes"}).code, 0);
  EXPECT_EQ(Scalar("select `team` from `domains` where `domain`='two.com'"), "1");
}

// The batch add of the domain window for one named file: every line a
// domain of the group with its own template draw, the file left in place;
// an unreadable file or a bad group adds nothing.
TEST_F(ProgramTest, DomainsImportAddsEveryLineToTheGroup) {
  database().Exec(
      "INSERT INTO `templates` (`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES "
      "('i1','l1','c1',12),('i2','l2','c2',21);");
  const std::string file = dir_.Write("list.txt", "x.com\r\ny.com\r\nw.com\r\n");
  Outcome r = Exec({"domains", "import", "7", file, "--title", "标题"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("added 3 domain(s) to group 7"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(file + ": 3/3 (100%)"), std::string::npos) << r.err;  // progress lines
  EXPECT_EQ(Scalar("select count(*) from `domains` where `team`=7 and `title`='标题' and `footer`='' and "
                   "`index_tem` in ('i1','i2')"),
            "3");
  EXPECT_TRUE(std::filesystem::exists(file));

  EXPECT_EQ(Exec({"domains", "import", "7a", file}).code, 1);
  EXPECT_EQ(Exec({"domains", "import", "7", dir_.File("none.txt")}).code, 1);
  EXPECT_EQ(Scalar("select count(*) from `domains`"), "3");
}

// The names of the window's import test through the command line: the
// counts per reason with the first lines of each, the same with --dry-run
// and nothing written.
TEST_F(ProgramTest, DomainsImportCountsWhatItSkips) {
  database().Exec(test_fixtures::kDomainLinesSeedSql);
  const std::string file = dir_.Write("names.txt", test_fixtures::DomainLinesFile());
  const std::string skipped = "skipped, duplicate: 5 (" + file + ":6, " + file + ":10, " + file + ":11, " + file +
                              ":12, " + file + ":14)\n" + "skipped, invalid: 3 (" + file + ":2, " + file + ":4, " +
                              file + ":16)\n" + "skipped, too long: 1 (" + file + ":15)\n";

  Outcome r = Exec({"domains", "import", "5", file, "--dry-run"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "would add 7 domain(s) to group 5 (dry run: nothing written)\n" + skipped);
  EXPECT_EQ(Scalar("select count(*) from `domains`"), "2");

  r = Exec({"domains", "import", "5", file});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "added 7 domain(s) to group 5\n" + skipped);
  std::string added;
  for (const std::string& name : test_fixtures::DomainLinesAdded()) added += (added.empty() ? "" : " ") + name;
  EXPECT_EQ(Scalar("select group_concat(`domain` order by `id` separator ' ') from `domains` where `team`=5"), added);

  // The single add keeps its own refusals and adds the name check.
  for (const auto& [name, says] : {std::pair<std::string, std::string>{"a1.test", "域名已存在！"},
                                   {"bad domain", "域名填写错误！"},
                                   {"www.g7.test", "域名填写错误！"},
                                   {"G7.Test.", "added g7.test"}}) {
    r = Exec({"domains", "add", name, "5", "t", "f"});
    EXPECT_NE((r.out + r.err).find(says), std::string::npos) << name << ": " << r.out << r.err;
  }
  EXPECT_EQ(Scalar("select count(*) from `domains`"), "10");
}

// Finding, changing by group or list, and the sites table on the command
// line: what each prints and the rows it changes.
TEST_F(ProgramTest, DomainsFindSetAndTheSitesTable) {
  database().Exec(
      "INSERT INTO `templates` (`id`,`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES "
      "(1,'i1','l1','c1',12),(2,'i2','l2','c2',21);\n"
      "INSERT INTO `domains` (`id`,`domain`,`team`,`index_tem`,`list_tem`,`content_tem`,`index_list_model`,`title`) "
      "VALUES (1,'a.test',1,'i1','l1','c1',12,'火锅'),(2,'b.test',1,'i1','l1','c1',12,''),"
      "(3,'xn--fsqu00a.xn--fiqs8s',2,'i2','l2','c2',21,'');\n"
      "INSERT INTO `article` (`date`,`word_id`,`domain_id`,`title`) VALUES ('2026-03-01',1,2,'x'),"
      "('2026-03-02',1,2,'y');");
  Outcome r = Exec({"domains", "find", "例子"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("xn--fsqu00a.xn--fiqs8s  例子.中国"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("a.test"), std::string::npos) << r.out;
  r = Exec({"domains", "find", "火锅"});
  EXPECT_NE(r.out.find("a.test"), std::string::npos) << r.out;

  const std::string list = dir_.Write("names.txt", "A.test\nhttp://b.test/\nnobody.test\n");
  const struct {
    std::vector<std::string> words;
    int code;
    std::string says;
    std::string query, expected;
  } kCases[] = {
      {{"domains", "set", "--group", "1", "title", "新"},
       0,
       "changed 2 of 2 domain(s)",
       "select count(*) from `domains` where `title`='新'",
       "2"},
      {{"domains", "set", "--group", "1", "title", "新"},
       0,
       "changed 0 of 2 domain(s)",
       "select count(*) from `domains` where `title`='新'",
       "2"},
      {{"domains", "set", "--file", list, "template", "2"},
       0,
       "1 name(s) of " + list +
           " are no domain of the group: "
           "nobody.test",
       "select count(*) from `domains` where `index_tem`='i2'",
       "3"},
      {{"domains", "set", "--group", "1", "template", "9"},
       1,
       "no template set with id 9",
       "select count(*) from `domains` where `index_tem`='i2'",
       "3"},
      {{"domains", "set", "--group", "2", "group", "1"},
       0,
       "changed 1 of 1",
       "select count(*) from `domains` where `team`=1",
       "3"},
      {{"domains", "set", "title", "x"}, 2, "--group GROUP or by --file FILE", "select count(*) from `domains`", "3"},
      {{"domains", "set", "--group", "1", "colour", "x"},
       2,
       "unknown field colour",
       "select count(*) from `domains`",
       "3"},
  };
  for (const auto& c : kCases) {
    std::string words;
    for (const auto& w : c.words) words += w + " ";
    SCOPED_TRACE(words);
    r = Exec(c.words);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Scalar(c.query), c.expected);
  }

  r = Exec({"domains", "list", "--long", "--json", "--sort", "articles"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto sites = nlohmann::json::parse(r.out);
  ASSERT_EQ(sites.size(), 3u);
  EXPECT_EQ(sites[0]["domain"], "b.test");
  EXPECT_EQ(sites[0]["articles"], 2);
  EXPECT_EQ(sites[0]["newest"], "2026-03-02");
  EXPECT_EQ(sites[0]["template"], "2");
  EXPECT_TRUE(sites[0]["verified_visits"].is_null());
  EXPECT_EQ(sites[2]["unicode"], "例子.中国");
  r = Exec({"domains", "list", "--long"});
  EXPECT_NE(r.out.find("id  domain     group  template  articles  newest      categories  visits"), std::string::npos)
      << r.out;
  r = Exec({"domains", "list", "--long", "--sort", "size"});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("unknown column size"), std::string::npos) << r.err;
}

// GB18030 and UTF-8 files become the same rows: eleven lines to a row,
// ASCII spaces removed, the shorter rest as one more row. A missing file
// ends the run with the files before it imported.
TEST_F(ProgramTest, TextImportReadsGb18030AndUtf8) {
  std::string gb, utf8;
  for (int i = 0; i < 12; ++i) {
    gb += "\xD6\xD0\xCE\xC4 a\r\n";  // "中文 a" in GB18030
    utf8 += "中文 a\n";
  }
  const std::string gb_file = dir_.Write("gb.txt", gb);
  const std::string utf8_file = dir_.Write("utf8.txt", utf8);
  Outcome r = Exec({"text", "import", gb_file, utf8_file});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("imported 2 file(s), 4 row(s)"), std::string::npos) << r.out;
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "中文a";
  EXPECT_EQ(Scalar("select count(*) from `txts` where `txt`='" + eleven + "' and `tag`=''"), "2");
  EXPECT_EQ(Scalar("select count(*) from `txts` where `txt`='中文a'"), "2");
  EXPECT_TRUE(std::filesystem::exists(gb_file));

  r = Exec({"text", "import", utf8_file, dir_.File("gone.txt")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("gone.txt"), std::string::npos) << r.err;
  EXPECT_EQ(Scalar("select count(*) from `txts`"), "6");
}

// Empty lines are skipped; a keyword met again (here in the second file,
// in another encoding) is stored once and counted once.
TEST_F(ProgramTest, KeywordsImportSkipsEmptyLinesAndKnownKeywords) {
  const std::string a = dir_.Write("a.txt", "手机\n\n  \n电脑\n");
  const std::string b = dir_.Write("b.txt", "\xCA\xD6\xBB\xFA\n");  // "手机" in GB18030
  const Outcome r = Exec({"keywords", "import", a, b});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("b.txt: 0 keyword(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("added 3 keyword(s)"), std::string::npos) << r.out;
  EXPECT_EQ(Scalar("select count(*) from `words` where `word`='手机'"), "1");
}

TEST_F(ProgramTest, UsageErrorsAndHelp) {
  const struct {
    std::vector<std::string> words;
    int code;
    std::string says;
  } kCases[] = {
      {{}, 2, "usage: tillerdesk"},
      {{"--bogus"}, 2, "unknown option --bogus"},
      {{"--config"}, 2, "needs a value"},
      {{"nope"}, 2, "unknown command nope"},
      {{"domains"}, 2, "domains needs one of"},
      {{"domains", "rename"}, 2, "unknown command domains rename"},
      {{"domains", "add", "a.com"}, 2, "missing arguments"},
      {{"templates", "list", "extra"}, 2, "too many arguments"},
      {{"report", "--nope"}, 2, "unknown option --nope"},
      {{"settings", "set", "colour", "red"}, 2, "unknown setting colour"},
      {{"settings", "set", "write_pinlv", "9", "--file", "f"}, 2, "either VALUE or --file"},
      {{"--help"}, 0, "domains import GROUP FILE"},
      {{"--version"}, 0, "tillerdesk 1.0.0\n"},
      {{"domains", "import", "--help"}, 0, "usage: tillerdesk domains import GROUP FILE"},
      {{"kernel", "--help"}, 0, "usage: tillerdesk kernel start"},
      {{"--config", dir_.File("nowhere.txt"), "templates", "list"}, 1, "no connection file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words.empty() ? "(none)" : c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    const Outcome r = Exec(c.words);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    // Help goes to stdout, errors to stderr.
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

TEST_F(ProgramTest, ReportAsJsonAndTable) {
  database().Exec("INSERT INTO `domains` (`id`,`domain`,`team`) VALUES (1,'a.com',0),(2,'b.com',0),(3,'c.com',1);");
  database().Exec("INSERT INTO `words` (`word`) VALUES ('手机'),('电脑');");
  const std::string today = LocalToday();
  // Verified beside claimed; a row from before verification has NULL there.
  database().Exec("INSERT INTO `crawler_visits` (`day`,`domain_id`,`crawler`,`hits`,`verified`) VALUES ('" + today +
                  "',2,'googlebot',5,4),('" + today + "',1,'googlebot',1,NULL),('" + today +
                  "',2,'baiduspider',2,0),('2001-01-01',3,'googlebot',99,99);");
  // Push state: today's IndexNow count; Baidu's count is of an older day.
  database().Exec(
      "INSERT INTO `push_hosts` (`domain_id`,`indexnow_key`,`indexnow_last_sent_ms`,`indexnow_day`,`indexnow_today`,"
      "`baidu_day`,`baidu_today`,`baidu_last_error`) VALUES (2,'kkkkkkkk',1714979289000,"
      "DATE_FORMAT(UTC_DATE(),'%Y%m%d'),12,20010101,5,'HTTP 401 token is not valid')");
  Outcome r = Exec({"report", "--json", "--keywords"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j["days"].size(), 30u);
  EXPECT_EQ(j["days"].back(), today);
  EXPECT_EQ(j["crawler_visits"]["googlebot"].back(), 6);
  EXPECT_EQ(j["crawler_visits"]["baiduspider"].back(), 2);
  EXPECT_EQ(j["crawler_visits_verified"]["googlebot"].back(), 4);
  EXPECT_EQ(j["crawler_visits_verified"]["baiduspider"].back(), 0);
  EXPECT_EQ(j["most_crawled"][0]["domain"], "b.com");
  EXPECT_EQ(j["most_crawled"][0]["visits"], 7);
  EXPECT_EQ(j["most_crawled"][0]["verified"], 4);
  EXPECT_EQ(j["most_crawled"][1]["verified"], 0);
  EXPECT_EQ(j["least_crawled"][0]["domain"], "c.com");  // its visits are older than the 30 days
  EXPECT_EQ(j["least_crawled"][0]["visits"], 0);
  EXPECT_EQ(j["keyword_count"], 2);
  EXPECT_EQ(j["keywords"].size(), 2u);
  EXPECT_TRUE(j["site"].is_null());
  ASSERT_EQ(j["push"].size(), 2u);
  EXPECT_EQ(j["push"][0], nlohmann::json({{"id", 2},
                                          {"domain", "b.com"},
                                          {"engine", "indexnow"},
                                          {"last_sent", "2024-05-06 07:08:09 UTC"},
                                          {"sent_today", 12},
                                          {"last_error", nullptr}}));
  EXPECT_EQ(j["push"][1]["engine"], "baidu");
  EXPECT_TRUE(j["push"][1]["last_sent"].is_null());
  EXPECT_EQ(j["push"][1]["sent_today"], 0);
  EXPECT_EQ(j["push"][1]["last_error"], "HTTP 401 token is not valid");

  r = Exec({"report", "--domain", "a.com"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("day         googlebot  total  verified"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(today + "  1          1      0\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Keywords: 2"), std::string::npos);
  EXPECT_EQ(Exec({"report", "--domain", "z.com"}).code, 1);
}

// The report counts the keywords on the server; the list itself is read
// only when it is asked for.
TEST_F(ProgramTest, ReportCountsKeywordsWithoutReadingThem) {
  database().Exec("INSERT INTO `words` (`word`) VALUES ('手机'),('电脑'),(NULL);");
  const struct {
    std::vector<std::string> words;
    std::string says;
    bool reads_list;
  } cases[] = {
      {{"report"}, "Keywords: 3\n", false},
      {{"report", "--json"}, "\"keyword_count\": 3", false},
      {{"report", "--keywords"}, "Keywords: 3\n手机\n", true},
      {{"report", "--json", "--keywords"}, "\"keyword_count\": 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    testing_support::StatementFaults statements(database().name());
    const Outcome r = Exec(c.words);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    bool read_list = false;
    for (const std::string& sql : statements.Record()) {
      read_list |= sql.find("from `words`") != std::string::npos && sql.find("count(") == std::string::npos;
    }
    EXPECT_EQ(read_list, c.reads_list);
  }
}

// `kernel status` before, during and after `kernel start`, with a stand-in
// for the kernel: start starts it once main keywords are set, and a stop
// request ends the command with the kernel it started stopped.
TEST_F(ProgramTest, KernelStartWatchesUntilStoppedAndStatusSeesIt) {
  const std::string kernel = dir_.File("Quillon");
  std::filesystem::copy_file(MANAGER_TEST_SLEEPER, kernel);
  std::filesystem::permissions(kernel, std::filesystem::perms::owner_all);
  const KernelWatch watch{dir_.path(), "Quillon"};

  Outcome r = Exec({"kernel", "status"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.out.find("not running"), std::string::npos);

  // Without main keywords the watch waits and starts nothing.
  r = Exec({"kernel", "start"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(stop_.armed);
  EXPECT_NE(r.out.find("waiting for main keywords"), std::string::npos) << r.out;
  EXPECT_EQ(SupervisedKernel(watch), 0);

  database().Exec("INSERT INTO `spiders` (`tag`,`word`) VALUES ('a','');");
  ASSERT_EQ(Exec({"keywords", "main", "手机,电脑"}).code, 0);
  Outcome during;
  stop_.during = [&] {
    // The started kernel shows under its own path once its exec is done.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return !FindProcessesByPath(KernelPath(watch)).empty(); }));
    during = Exec({"kernel", "status"});
  };
  r = Exec({"kernel", "start"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("started the kernel, pid"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("stopped the kernel, pid"), std::string::npos) << r.out;
  EXPECT_EQ(during.code, 0) << during.out;
  EXPECT_NE(during.out.find("running, pid"), std::string::npos) << during.out;
  EXPECT_EQ(SupervisedKernel(watch), 0);
  EXPECT_EQ(Exec({"kernel", "status"}).code, 3);
  StopKernel(watch);
}

// A stop request that comes right after the start, while the kernel's exec
// may not be done yet, still stops the kernel the command started: none is
// left running once the command returns. The window is short, so the start
// and stop are tried a few times.
TEST_F(ProgramTest, KernelStartStoppedAtOnceLeavesNoKernel) {
  const std::string kernel = dir_.File("Quillon");
  std::filesystem::copy_file(MANAGER_TEST_SLEEPER, kernel);
  std::filesystem::permissions(kernel, std::filesystem::perms::owner_all);
  const KernelWatch watch{dir_.path(), "Quillon"};
  database().Exec("INSERT INTO `spiders` (`tag`,`word`) VALUES ('a','手机');");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const Outcome r = Exec({"kernel", "start"});
    EXPECT_EQ(r.code, 0) << r.err;
    const size_t at = r.out.find("started the kernel, pid ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const pid_t pid =
        static_cast<pid_t>(std::atol(r.out.c_str() + at + std::string("started the kernel, pid ").size()));
    EXPECT_NE(r.out.find("stopped the kernel, pid " + std::to_string(pid)), std::string::npos) << r.out;
    // A kernel the stop missed would run on, its exec done or not.
    EXPECT_FALSE(IsRunning(IdentifyProcess(pid)));
    EXPECT_EQ(SupervisedKernel(watch), 0);
  }
  StopKernel(watch);
}

}  // namespace
}  // namespace manager::cli
