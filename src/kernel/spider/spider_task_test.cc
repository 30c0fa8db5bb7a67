// The spider task and schedule against a fresh database and the fake search
// site: what is stored, and how a pass starts, waits and ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "kernel/spider/spider_schedule.h"
#include "kernel/spider/spider_task.h"
#include "kernel/spider/spider_text.h"
#include "kernel/spider/testing/fake_search_site.h"
#include "support/manual_clock.h"
#include "support/test_db.h"

namespace quillon {
namespace {

using testing_site::FakeRequest;
using testing_site::FakeResponse;
using testing_site::FakeSearchSite;

// A page with exactly the titles and terms a test wants.
std::string Page(const std::vector<std::string>& titles, const std::vector<std::string>& terms) {
  std::string page = "<html><body>";
  for (const auto& t : titles) page += "<h3 class=\"t\"><a href=\"u\">" + t + "</a></h3>\n";
  for (const auto& a : terms) page += "<a class=\"rs\" href=\"/s\">" + a + "</a>\n";
  return page + "</body></html>";
}

class SpiderTaskTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    site_ = std::make_unique<FakeSearchSite>([this](const FakeRequest& r) -> std::optional<FakeResponse> {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = pages_.find(r.Param("wd"));
      if (it == pages_.end()) return std::nullopt;
      FakeResponse resp;
      resp.body = it->second;
      return resp;
    });
    ASSERT_TRUE(site_->Start().ok());
  }

  void Serve(const std::string& keyword, const std::string& page) {
    std::lock_guard<std::mutex> lock(mu_);
    pages_[keyword] = page;
  }

  SpiderTask Task(const std::string& main) {
    SpiderTask t;
    t.tag = "test";
    t.url = site_->base_url() + "/s?wd=KW&pn=PN";
    t.mainwords = SplitMainWords(main);
    for (const auto& m : t.mainwords) {
      if (!m.empty()) t.word.push_back(m);
    }
    t.page_type = "10";
    t.max_page = "2";
    t.w_char = "KW";
    t.p_char = "PN";
    t.reg_title = std::string(testing_site::kTitleExpression);
    t.reg_about = std::string(testing_site::kAboutExpression);
    return t;
  }

  std::vector<std::string> Column(const std::string& sql) {
    auto r = pool().Query(sql);
    EXPECT_TRUE(r.ok()) << r.status().message();
    std::vector<std::string> out;
    if (r.ok()) {
      for (const auto& row : r->rows) out.push_back(row.Text(0));
    }
    return out;
  }
  std::vector<std::string> Words() { return Column("select `word` from `words` order by `id`"); }
  std::vector<std::string> Titles() { return Column("select `title` from `titles` order by `id`"); }

  std::mutex mu_;
  std::map<std::string, std::string> pages_;  // guarded by mu_
  std::unique_ptr<FakeSearchSite> site_;
};

const std::vector<std::string> kTerms = {"手机壳", "手机 壳",  "手机.com", "network手机", "平板电脑", " 手机套 ",
                                         "手机壳", "手机abcd", "手机1234", "it's手机",    "手机|膜",  "iPhone手机壳"};

TEST_F(SpiderTaskTest, StoresCleanTitlesAndTheTermsTheRulesLetThrough) {
  database().Exec(
      "INSERT INTO `titles` (`title`) VALUES ('已有标题');\nINSERT INTO `words` (`word`) VALUES ('手机膜')");
  Serve("手机",
        Page({"<em>手机</em>【推荐】", "it's", "手机推荐", "", "", "a|b\\c", "已有标题", "&lt;b&gt;粗体"}, kTerms));
  const SpiderTaskReport report = SpiderRun01(pool(), Task("手机"));
  EXPECT_EQ(report.pages, 1);
  EXPECT_EQ(report.titles_found, 8);
  EXPECT_EQ(report.terms_found, 12);

  const std::vector<std::string> titles = {"已有标题", "手机推荐", "its", "", "abc", "b粗体"};
  EXPECT_EQ(Titles(), titles);
  // "手机|膜" becomes "手机膜", which exists; "it's手机" becomes "its手机".
  const std::vector<std::string> words = {"手机膜",   "手机壳",  "手机套",      "手机abcd",
                                          "手机1234", "its手机", "iPhone手机壳"};
  EXPECT_EQ(Words(), words);
  EXPECT_EQ(report.titles_stored, 5);
  EXPECT_EQ(report.words_stored, 6);
  EXPECT_EQ(database().Scalar("select `num` from `titles` where `title`='its'"), "0");
  EXPECT_EQ(database().Scalar("select `num` from `words` where `word`='手机壳'"), "0");
}

TEST_F(SpiderTaskTest, LatinFilterFollowsTheSetting) {
  Serve("手机", Page({"t"}, kTerms));
  Serve("iPhone", Page({"t"}, {"iPhone手机壳", "iPhone手机case", "iPhone壳abc", "手机ＡＢＣＤ", "iPhone手机１２３４"}));
  database().Exec("UPDATE `config` SET `del_en`=1 WHERE `id`=1");
  SpiderRun01(pool(), Task("手机"));
  EXPECT_EQ(Words(), (std::vector<std::string>{"手机壳", "手机套", "its手机", "手机膜"}));

  database().Exec("DELETE FROM `words`");
  SpiderRun01(pool(), Task("iPhone"));
  EXPECT_EQ(Words(), (std::vector<std::string>{"iPhone手机壳", "iPhone壳abc"}));

  // Off again (NULL counts as off): the same terms pass.
  database().Exec("DELETE FROM `words`;\nUPDATE `config` SET `del_en`=NULL WHERE `id`=1");
  SpiderRun01(pool(), Task("iPhone"));
  EXPECT_EQ(Words().size(), 4u);  // "手机ＡＢＣＤ" lacks the main keyword

  database().Exec("UPDATE `config` SET `del_en`=2 WHERE `id`=1");
  EXPECT_EQ(del_en(pool(), {"手机"}, "手机abcd"), 1);
  database().Exec("UPDATE `config` SET `del_en`=0 WHERE `id`=1");
  EXPECT_EQ(del_en(pool(), {"手机"}, "手机abcd"), 0);
}

TEST_F(SpiderTaskTest, MainKeywordRules) {
  Serve("手机", Page({"t"}, {"平板电脑", "手机壳", "笔记本"}));
  // An empty piece lets every term through.
  SpiderRun01(pool(), Task("手机,,"));
  EXPECT_EQ(Words(), (std::vector<std::string>{"平板电脑", "手机壳", "笔记本"}));

  database().Exec("DELETE FROM `words`");
  Serve("平板", Page({"t"}, {"平板电脑", "平板套"}));
  SpiderRun01(pool(), Task("手机，平板"));
  EXPECT_EQ(Words(), (std::vector<std::string>{"平板电脑", "手机壳", "平板套"}));
}

TEST_F(SpiderTaskTest, TermsAreLookedForAsTheyAreStored) {
  // The same term arrives with spaces at either end on every one of four
  // result pages: it is stored once, trimmed, and never beside a stored
  // equal.
  struct Case {
    const char* name;
    const char* stored_before;  // nullptr: `words` starts empty
    std::vector<std::string> arrivals;
  };
  const Case cases[] = {
      {"new term, padded", nullptr, {" 手机膜 ", "手机膜", "  手机膜"}},
      {"new term, leading space only", nullptr, {" 手机膜"}},
      {"known term, padded", "手机膜", {" 手机膜 ", "手机膜  "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    database().Exec("DELETE FROM `words`");
    if (c.stored_before)
      database().Exec(std::string("INSERT INTO `words` (`word`) VALUES ('") + c.stored_before + "')");
    Serve("手机", Page({"t"}, c.arrivals));
    SpiderTask task = Task("手机");
    task.max_page = "5";
    SpiderRun01(pool(), task);
    EXPECT_EQ(Words(), (std::vector<std::string>{"手机膜"}));
  }
}

TEST_F(SpiderTaskTest, ValuesTooLongForTheirColumnAreReportedOnceAndSkipped) {
  std::string long_term = "手机";
  std::string long_title;
  for (int i = 0; i < 300; ++i) long_term += "长";
  for (int i = 0; i < 501; ++i) long_title += "题";
  Serve("手机", Page({long_title, "好标题"}, {long_term, "手机壳"}));
  FailedRows failed("sql模块", "term");
  SpiderOptions options;
  options.failed = &failed;
  testing::internal::CaptureStdout();
  SpiderRun01(pool(), Task("手机"), options);
  SpiderRun01(pool(), Task("手机"), options);  // the next pass finds them again
  const std::string console = testing::internal::GetCapturedStdout();
  // The rest of the page is stored as usual.
  EXPECT_EQ(Words(), (std::vector<std::string>{"手机壳"}));
  EXPECT_EQ(Titles(), (std::vector<std::string>{"好标题"}));
  auto count = [&console](const std::string& needle) {
    size_t n = 0;
    for (size_t p = console.find(needle); p != std::string::npos; p = console.find(needle, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("skipped term " + long_term + ": longer than 255 characters"), 1u) << console;
  EXPECT_EQ(count("skipped term " + long_title + ": longer than 500 characters"), 1u) << console;
}

TEST_F(SpiderTaskTest, AStoreFailureIsReportedWithTheTerm) {
  // A trigger stands in for any refusal of the database.
  database().Exec(
      "CREATE TRIGGER `refuse_word` BEFORE INSERT ON `words` FOR EACH ROW "
      "IF NEW.`word`='手机坏' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT='refused'; END IF");
  Serve("手机", Page({"t"}, {"手机坏", "手机好"}));
  FailedRows failed("sql模块", "term");
  SpiderOptions options;
  options.failed = &failed;
  testing::internal::CaptureStdout();
  SpiderRun01(pool(), Task("手机"), options);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Words(), (std::vector<std::string>{"手机好"}));
  EXPECT_NE(console.find("skipped term 手机坏: keyword: "), std::string::npos) << console;
  EXPECT_NE(console.find("refused"), std::string::npos) << console;
  EXPECT_TRUE(failed.Skipped("手机坏"));
}

TEST_F(SpiderTaskTest, ConcurrentTasksStoreEachNewTitleAndWordOnce) {
  constexpr int kThreads = 8;
  constexpr int kItems = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this] {
      for (int i = 0; i < kItems; ++i) {
        const std::string s = "并发" + std::to_string(i);
        (void)StoreTitle(pool(), s);
        (void)StoreWord(pool(), s);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(database().Scalar("select count(*) from `titles`"), std::to_string(kItems));
  EXPECT_EQ(database().Scalar("select count(distinct `title`) from `titles`"), std::to_string(kItems));
  EXPECT_EQ(database().Scalar("select count(*) from `words`"), std::to_string(kItems));
  EXPECT_EQ(database().Scalar("select count(distinct `word`) from `words`"), std::to_string(kItems));
}

TEST_F(SpiderTaskTest, TitlesCompareExactly) {
  // The binary collation keeps letter case and full-width forms apart.
  for (const char* t : {"Apple", "apple", "ＡＰＰＬＥ", "Apple"}) (void)StoreTitle(pool(), t);
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Apple", "apple", "ＡＰＰＬＥ"}));
}

class SpiderPassTest : public SpiderTaskTest {
 protected:
  void AddDefinition(const std::string& tag, const char* word, const std::string& url_path = "/s?wd=KW&pn=PN") {
    auto r = pool().Execute(
        "INSERT INTO `spiders` (`tag`,`url`,`word`,`page_type`,`max_page`,`w_char`,`p_char`,`reg_title`,`reg_about`) "
        "VALUES (?,?,?,'10','2','KW','PN',?,?)",
        {tag, site_->base_url() + url_path, word ? db::Param(word) : db::Param(nullptr), testing_site::kTitleExpression,
         testing_site::kAboutExpression});
    ASSERT_TRUE(r.ok()) << r.status().message();
  }

  // The keywords a definition searched, in order (its address names it).
  std::vector<std::string> SearchedBy(const std::string& tag) {
    std::vector<std::string> out;
    for (const auto& r : site_->requests()) {
      if (r.Param("def") == tag) out.push_back(r.Param("wd"));
    }
    return out;
  }
};

TEST_F(SpiderPassTest, APassRunsEveryDefinitionWithMainKeywordsAndTheKeywordList) {
  database().Exec("INSERT INTO `words` (`word`) VALUES ('已有')");
  AddDefinition("a", "手机，平板", "/s?wd=KW&pn=PN&def=a");
  AddDefinition("b", "");
  AddDefinition("c", nullptr);
  AddDefinition("d", ",,");
  AddDefinition("e", "电脑", "/s?wd=KW&pn=PN&def=e");
  KernelState state(&pool());
  const SpiderPassReport report = SpiderPass(state);
  EXPECT_EQ(report.tasks, 2);
  EXPECT_EQ(report.skipped, 3);
  // Each running definition searched its own main keywords, then the list as
  // it stood when the task was set up (for "e" that may include what "a",
  // already running, had stored).
  EXPECT_EQ(SearchedBy("a"), (std::vector<std::string>{"手机", "平板", "已有"}));
  const auto e = SearchedBy("e");
  ASSERT_GE(e.size(), 2u);
  EXPECT_EQ(e[0], "电脑");
  EXPECT_EQ(e[1], "已有");
  // The default pages offer "KW推荐", "KW价格", "KW壳", "KW 教程" and "KW.com";
  // the last two never pass, and terms without a main keyword do not either.
  auto words = Words();
  std::sort(words.begin() + 1, words.end());
  EXPECT_EQ(words, (std::vector<std::string>{"已有", "平板价格", "平板壳", "平板推荐", "手机价格", "手机壳", "手机推荐",
                                             "电脑价格", "电脑壳", "电脑推荐"}));
  for (const char* kw : {"手机", "平板", "已有", "电脑"}) {
    EXPECT_EQ(
        database().Scalar(std::string("select count(*) from `titles` where `title` like '") + kw + "的第10条结果%'"),
        std::to_string(testing_site::kTitlesPerPage))
        << kw;
  }
}

TEST_F(SpiderPassTest, AStuckSiteCostsOnlyTheTimeOut) {
  AddDefinition("stuck", "手机", "/hang?wd=KW&pn=PN");
  AddDefinition("fine", "电脑");
  KernelState state(&pool());
  SpiderOptions options;
  options.fetch.request_timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const SpiderPassReport report = SpiderPass(state, options);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_EQ(report.tasks, 2);
  EXPECT_EQ(report.total.pages, 2);
  EXPECT_EQ(database().Scalar("select count(*) from `words` where `word` like '电脑%'"), "3");
}

TEST_F(SpiderPassTest, SpiderRunReturnsAfterOnePassWhenTheFlagIsClear) {
  AddDefinition("a", "手机");
  KernelState state(&pool());
  state.SpiderFlag = 0;  // with the flag set it would now sleep 180 minutes
  SpiderRun(state);
  EXPECT_EQ(site_->request_count(), 1u);
}

TEST_F(SpiderPassTest, SpiderRunSleepsBetweenPassesUntilStopped) {
  AddDefinition("a", "手机");
  testing_support::ManualClock clock;
  KernelState state(&pool(), clock);
  std::thread loop([&state] { SpiderRun(state); });
  // The first pass runs at once, then the loop sleeps its 180 minutes: one
  // minute short of them it is still asleep, at the 180th it passes again.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(site_->request_count(), 1u);
  clock.Advance(std::chrono::minutes(KernelState::kSpiderSleepMinutes - 1));
  EXPECT_EQ(clock.sleepers(), 1);
  EXPECT_EQ(site_->request_count(), 1u);
  clock.Advance(std::chrono::minutes(1));
  ASSERT_TRUE(clock.AwaitSleepers(1));
  const size_t after_second_pass = site_->request_count();
  EXPECT_GT(after_second_pass, 1u);
  // A stop ends the sleep at once.
  state.RequestStop();
  loop.join();
  EXPECT_EQ(site_->request_count(), after_second_pass);
}

}  // namespace
}  // namespace quillon
