#include "kernel/content/writer_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/random.h"
#include "kernel/content/article_store.h"
#include "kernel/core/lease.h"
#include "kernel/core/writer_history.h"
#include "support/manual_clock.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace quillon {
namespace {

TEST(WriteSleepMinutes, Fallbacks) {
  EXPECT_EQ(WriteSleepMinutes(db::Value()), 60);
  EXPECT_EQ(WriteSleepMinutes(std::string("")), 60);
  EXPECT_EQ(WriteSleepMinutes(std::string("5")), 5);
  EXPECT_EQ(WriteSleepMinutes(std::string("abc")), 0);
  EXPECT_EQ(WriteSleepMinutes(std::string("-4")), -4);
}

class WriterLoopTest : public testing_support::DbTest {};

// The tab-separated fields of a writer history line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == '\t') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  return fields;
}

TEST_F(WriterLoopTest, OnePassFromRawTextToArticles) {
  database().Exec(
      "INSERT INTO `txts` (`txt`,`tag`) VALUES ('春天来了,花开了.河水解冻了.孩子们在田野里奔跑.风很轻.','');\n"
      "INSERT INTO `words` (`word`) VALUES ('花'),('河'),('风'),('田野'),('孩子');\n"
      "INSERT INTO `titles` (`title`) VALUES ('春天的河');\n"
      "INSERT INTO `domains` (`domain`,`url`) VALUES ('a.example','http://www.a.example/news?id='),"
      "('b.example','http://www.b.example/news?id=');\n"
      "UPDATE `config` SET `title_num`=3,`ZZ_pinlv`=1000000,`minjuzi`=4,`maxjuzi`=6,`write_pinlv`=7 WHERE `id`=1");
  KernelState state(&pool());
  state.SpiderFlag = 0;  // one pass, then return
  common::SeedRandom(3);
  ArticleRun(state);
  EXPECT_EQ(state.WriteSleepTime.load(), 7);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "0");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `juzidb`"), "4");
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`work`) FROM `domains`"), "yes,yes");
  // The first pass sets each domain up with twice the target.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sorts`"), "10");
  EXPECT_EQ(database().Scalar("SELECT COUNT(DISTINCT `domain_id`) FROM `article` WHERE `is_reprint`=0 "
                              "AND `title`='春天的河' AND `word_id` IN (SELECT `word_id` FROM `sorts` "
                              "WHERE `sorts`.`domain_id`=`article`.`domain_id`)"),
            "2");
  EXPECT_EQ(database().Scalar("SELECT CONCAT(`haveteam`,',',`bigteamid`) FROM `config`"), "0,1");

  // The second pass trims to the target and writes one more page each.
  ContentDb db(&pool());
  const configs used = Run_make(db, state.Title_num);
  EXPECT_EQ(used.Title_num, 3);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sorts`"), "6");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article`"), "4");
  EXPECT_EQ(db.failures(), 0u) << db.last_error();
}

TEST_F(WriterLoopTest, SleepEndsWhenTheProcessStops) {
  database().Exec("UPDATE `config` SET `write_pinlv`=NULL WHERE `id`=1");
  testing_support::ManualClock clock;
  KernelState state(&pool(), clock);
  const auto start = std::chrono::steady_clock::now();
  std::thread loop([&state] { ArticleRun(state); });  // one pass, then an hour's sleep
  ASSERT_TRUE(clock.AwaitSleepers(1));
  clock.Advance(std::chrono::minutes(59));
  EXPECT_EQ(clock.sleepers(), 1) << "woke before its hour";
  state.RequestStop();
  loop.join();
  EXPECT_EQ(state.WriteSleepTime.load(), 60);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The pause between passes and the domains' turns read the same clock: an
// hour on it after the first pass, the next pass finds every turn due again.
TEST_F(WriterLoopTest, AnHourLaterTheNextPassTakesEveryDomainsTurnAgain) {
  database().Exec(
      "INSERT INTO `words` (`word`) VALUES ('花'),('河'),('风'),('田野'),('孩子');\n"
      "INSERT INTO `juzidb` (`juzi`) VALUES ('一句。'),('二句。'),('三句。'),('四句。');\n"
      "INSERT INTO `titles` (`title`) VALUES ('春天的河');\n"
      "INSERT INTO `domains` (`domain`,`url`) VALUES ('a.example','http://www.a.example/news?id='),"
      "('b.example','http://www.b.example/news?id=');\n"
      "UPDATE `config` SET `title_num`=3,`ZZ_pinlv`=1000000,`minjuzi`=3,`maxjuzi`=4,`write_pinlv`=NULL "
      "WHERE `id`=1");
  testing_support::ManualClock clock;
  KernelState state(&pool(), clock);
  // The domains whose turn was taken at the clock's present time.
  auto turns_now = [&] {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clock.WallNow().time_since_epoch());
    return database().Scalar("SELECT COUNT(*) FROM `domains` WHERE `written_at`=" + std::to_string(ms.count()));
  };
  // A pass is over once the loop sleeps.
  auto asleep = [&] {
    return testing_support::WaitUntil([&] { return clock.sleepers() == 1; }, std::chrono::seconds(30));
  };
  std::thread loop([&state] { ArticleRun(state); });
  ASSERT_TRUE(asleep());
  EXPECT_EQ(turns_now(), "2");
  clock.Advance(std::chrono::minutes(60));
  ASSERT_TRUE(asleep());
  EXPECT_EQ(turns_now(), "2");
  state.RequestStop();
  loop.join();
}

// Under the lease: every page of a pass is in the writer history, and a
// pass sent under a holding that has since been taken over (the kernel was
// paused past its term) stores nothing and records nothing.
TEST_F(WriterLoopTest, HistoryHoldsEveryPageAndAnOldHoldingWritesNothing) {
  database().Exec(
      "INSERT INTO `words` (`word`) VALUES ('花'),('河'),('风'),('田野'),('孩子');\n"
      "INSERT INTO `juzidb` (`juzi`) VALUES ('一句。'),('二句。'),('三句。'),('四句。');\n"
      "INSERT INTO `titles` (`title`) VALUES ('春天的河');\n"
      "INSERT INTO `domains` (`domain`,`url`) VALUES ('a.example','http://www.a.example/news?id='),"
      "('b.example','http://www.b.example/news?id='),('c.example','http://www.c.example/news?id=');\n"
      "UPDATE `config` SET `title_num`=3,`ZZ_pinlv`=1000000,`minjuzi`=3,`maxjuzi`=4,`write_pinlv`=1 WHERE `id`=1");
  const std::string path = ::testing::TempDir() + "/writer-history-" + database().name();
  std::remove(path.c_str());
  auto history = WriterHistory::Open(path);
  ASSERT_TRUE(history.ok()) << history.status().message();
  testing_support::ManualClock clock;
  WriterLease a(&pool(), "kernel a", std::chrono::seconds(30), clock);
  WriterLease b(&pool(), "kernel b", std::chrono::seconds(30), clock);
  auto pass = [&](const WriterLease& holder) {
    KernelState state(&pool(), clock);
    state.SpiderFlag = 0;  // one pass
    state.fence = WriterFence{holder.holder(), holder.fence()};
    state.history = history->get();
    ArticleRun(state);
  };
  auto lines = [&] {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> out;
    for (std::string line; std::getline(in, line);) out.push_back(Fields(line));
    return out;
  };
  auto articles = [&] { return database().Scalar("SELECT COUNT(*) FROM `article`"); };

  ASSERT_TRUE(*a.TryHold());
  pass(a);
  ASSERT_EQ(articles(), "3");
  auto written = lines();
  ASSERT_EQ(written.size(), 3u);
  for (const auto& f : written) {
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[3], "1");
    EXPECT_EQ(f[4], "kernel a");
    EXPECT_EQ(database().Scalar("SELECT `domain_id` FROM `article` WHERE `id`=" + f[1]), f[2]);
  }

  // a is paused past its term; b takes over. A minute on, every domain's
  // turn is due again, but a's pass under its old holding stores nothing.
  clock.Advance(std::chrono::seconds(61));
  ASSERT_TRUE(*b.TryHold());
  pass(a);
  EXPECT_EQ(articles(), "3");
  EXPECT_EQ(lines().size(), 3u);
  // Nor does a's holding come back by itself once b's term runs out.
  clock.Advance(std::chrono::seconds(61));
  pass(a);
  EXPECT_EQ(articles(), "3");

  ASSERT_TRUE(*b.TryHold());
  ASSERT_EQ(b.fence(), 3);
  pass(b);
  EXPECT_EQ(articles(), "6");
  written = lines();
  ASSERT_EQ(written.size(), 6u);
  EXPECT_EQ(written.back()[3], "3");
  std::remove(path.c_str());
}

// One page's store under the lease, whatever happened to the holding
// between the domain's turn and the page's INSERT.
TEST_F(WriterLoopTest, APageIsStoredOnlyWhileItsHoldingLasts) {
  database().Exec("INSERT INTO `domains` (`domain`,`url`) VALUES ('a.example','/news?id=')");
  const std::string domain = database().Scalar("SELECT `id` FROM `domains`");
  const std::string path = ::testing::TempDir() + "/writer-history-store-" + database().name();
  struct Case {
    const char* what;
    bool fenced;
    int64_t advance_ms;  // after a took the lease
    bool b_takes;        // then b takes it
    bool stored;
  } cases[] = {
      {"not under the lease", false, 0, false, true},
      {"the holding lasts", true, 29'000, false, true},
      {"the term ran out", true, 30'001, false, false},
      {"taken over meanwhile", true, 30'001, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    database().Exec("UPDATE `writer_lease` SET `holder`='', `expires_ms`=0");
    std::remove(path.c_str());
    auto history = WriterHistory::Open(path);
    ASSERT_TRUE(history.ok());
    testing_support::ManualClock clock;
    WriterLease a(&pool(), "a", std::chrono::seconds(30), clock);
    WriterLease b(&pool(), "b", std::chrono::seconds(30), clock);
    ASSERT_TRUE(*a.TryHold());
    ContentDb db(&pool(), clock);
    if (c.fenced) db.SetFence(WriterFence{"a", a.fence()});
    db.SetHistory(history->get());
    clock.Advance(std::chrono::milliseconds(c.advance_ms));
    if (c.b_takes) {
      ASSERT_TRUE(*b.TryHold());
    }
    const std::string before = database().Scalar("SELECT COUNT(*) FROM `article`");
    NewArticle article;
    article.date = "2026-12-16";
    article.word_id = "1";
    article.domain_id = domain;
    article.title = c.what;
    const int64_t id = StoreArticle(db, article);
    EXPECT_EQ(id != 0, c.stored);
    EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article` WHERE `title`='" + std::string(c.what) + "'"),
              c.stored ? "1" : "0");
    EXPECT_EQ(db.stopping(), !c.stored) << "a refused page ends the pass";
    std::ifstream in(path);
    std::string line;
    EXPECT_EQ(static_cast<bool>(std::getline(in, line)), c.stored);
    if (c.stored) {
      const std::vector<std::string> f = Fields(line);
      ASSERT_EQ(f.size(), 5u);
      EXPECT_EQ(f[1], std::to_string(id));
      EXPECT_EQ(f[2], domain);
      EXPECT_EQ(f[3], c.fenced ? std::to_string(a.fence()) : "0");
    }
  }
  std::remove(path.c_str());
}

// A stop request during a long pass ends the writer within a fraction of a
// second, whichever step the pass is in, and leaves every row whole: a
// domain's categories all there or none, a raw text cut completely or
// waiting untouched, an article complete. Each fixture takes the pass
// several seconds without the stop.
TEST_F(WriterLoopTest, StopEndsALongPassPromptlyWithEveryRowWhole) {
  // Thousands of raw texts and new domains; fewer domains for the articles,
  // whose pass first reads every domain's draws before it writes.
  constexpr int kRows = 3000;
  constexpr int kArticleDomains = 400;
  // The numbers 1 … n as a FROM clause (the server caps recursion).
  const std::string digits =
      "(SELECT 0 AS `d` UNION ALL SELECT 1 UNION ALL SELECT 2 UNION ALL SELECT 3 UNION ALL SELECT 4 "
      "UNION ALL SELECT 5 UNION ALL SELECT 6 UNION ALL SELECT 7 UNION ALL SELECT 8 UNION ALL SELECT 9)";
  auto seq_to = [&digits](int n) {
    return " FROM (SELECT a.`d`+10*b.`d`+100*c.`d`+1000*e.`d`+1 AS `n` FROM " + digits + " a," + digits + " b," +
           digits + " c," + digits + " e) `seq` WHERE `n`<=" + std::to_string(n);
  };
  const std::string seq = seq_to(kRows);
  struct Case {
    const char* step;
    std::string fixture;
    const char* progress;      // a count that leaves 0 once the step is under way
    std::string half_written;  // rows a cut in the middle of a row would leave
    const char* done;          // a count that is `rows` when the step finished
    int rows;
  };
  const Case cases[] = {
      {"sentence base", "INSERT INTO `txts` (`txt`,`tag`) SELECT CONCAT('甲',`n`,'.乙',`n`,'.'),''" + seq,
       "SELECT COUNT(*) FROM `juzidb`",
       "SELECT (SELECT COUNT(*) FROM `juzidb` WHERE `juzi` LIKE '甲%' OR `juzi` LIKE '乙%') - 2 * (" +
           std::to_string(kRows) + " - (SELECT COUNT(*) FROM `txts`))",
       "SELECT COUNT(*) FROM `juzidb` WHERE `juzi` LIKE '甲%'", kRows},
      {"category upkeep", "INSERT INTO `domains` (`domain`,`url`) SELECT CONCAT('d',`n`,'.example'),'/news?id='" + seq,
       "SELECT COUNT(*) FROM `sorts`",
       "SELECT COUNT(*) FROM (SELECT d.`id` FROM `domains` d LEFT JOIN `sorts` s ON s.`domain_id`=d.`id` "
       "GROUP BY d.`id`,d.`work` HAVING NOT ((COUNT(s.`id`)=0 AND d.`work` IS NULL) OR "
       "(COUNT(s.`id`) IN (3,6) AND d.`work`='yes'))) x",
       "SELECT COUNT(*) FROM `domains` WHERE `work`='yes'", kRows},
      {"articles",
       "INSERT INTO `domains` (`domain`,`url`,`work`,`title_num`) SELECT "
       "CONCAT('d',`n`,'.example'),'/news?id=','yes',3" +
           seq_to(kArticleDomains) +
           ";\n"
           "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) SELECT w.`id`,d.`id`,w.`word` FROM `domains` d "
           "JOIN `words` w ON w.`id`<=3",
       "SELECT COUNT(*) FROM `article`",
       "SELECT COUNT(*) FROM `article` WHERE `txt` IS NULL OR `txt`='' OR `title` IS NULL OR `word_id` IS NULL",
       "SELECT COUNT(*) FROM `article`", kArticleDomains},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    db_ = std::make_unique<testing_support::TestDatabase>();
    ASSERT_TRUE(db_->ok()) << db_->error();
    database().Exec(
        "INSERT INTO `words` (`word`) VALUES ('花'),('河'),('风'),('田野'),('孩子'),('山'),('云');\n"
        "INSERT INTO `juzidb` (`juzi`) VALUES ('一句。'),('二句。'),('三句。'),('四句。');\n"
        "INSERT INTO `titles` (`title`) VALUES ('标题');\n"
        "UPDATE `config` SET `title_num`=3,`ZZ_pinlv`=1000000,`minjuzi`=3,`maxjuzi`=4,`write_pinlv`=NULL "
        "WHERE `id`=1;\n" +
        c.fixture);
    KernelState state(&pool());
    testing::internal::CaptureStdout();
    std::thread loop([&state] { ArticleRun(state); });
    testing_support::WaitUntil([&] { return database().Scalar(c.progress) != "0"; }, std::chrono::seconds(30));
    const auto asked = std::chrono::steady_clock::now();
    state.RequestStop();
    loop.join();
    const auto took = std::chrono::steady_clock::now() - asked;
    (void)testing::internal::GetCapturedStdout();
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_NE(database().Scalar(c.progress), "0");
    EXPECT_LT(std::stoi(database().Scalar(c.done)), c.rows);
    EXPECT_EQ(database().Scalar(c.half_written), "0");
  }
}

}  // namespace
}  // namespace quillon
