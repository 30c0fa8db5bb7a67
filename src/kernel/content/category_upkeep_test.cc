/*
 * Runs the category steps against a test database and reads the tables back to see which
 * categories, keyword counters, articles and team flag they leave. The fixture's Pass plays one
 * writer pass, and tests repeat it because a pass acts on the counts stored at its start, so the
 * effect of one pass is corrected only by the next. Another test fails the statements of AddSort
 * and SubSort one after another to show that each call changes everything or nothing. The rest
 * check the team rule, on plain vectors and through the database, and the settings that GetConfigs
 * returns.
 */
#include "kernel/content/category_upkeep.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/content/writer_settings.h"
#include "support/statement_faults.h"
#include "support/test_db.h"

namespace quillon {
namespace {

TEST(SeveralTeams, Rules) {
  struct Case {
    std::vector<int64_t> teams;
    bool want;
  };
  // Zeros before the first non-zero team are skipped, so {0, 0, 4, 4} takes 4 as its reference and
  // finds no difference. After that a 0 counts as a different team: {0, 2, 0} takes 2 and is true
  // at the last element.
  for (const Case& c : std::vector<Case>{{{3, 3, 3}, false},
                                         {{3, 5}, true},
                                         {{0, 0, 4, 4}, false},
                                         {{4, 0}, true},
                                         {{}, false},
                                         {{0, 0}, false},
                                         {{0, 2, 0}, true},
                                         {{7}, false}}) {
    EXPECT_EQ(SeveralTeams(c.teams), c.want) << testing::PrintToString(c.teams);
  }
}

class CategoryTest : public testing_support::DbTest {
 protected:
  configs Settings(int64_t title_num) {
    configs c;
    c.Title_num = title_num;
    return c;
  }
  // The order of the calls matters: the count is stored before CheckNewDomain adds anything, so
  // CheckSortsNum still reads 0 for a new domain. Each pass has its own ContentDb, so the failure
  // check covers this pass alone.
  void Pass(int64_t title_num) {
    ContentDb db(&pool());
    CountDomainSort(db);
    CheckNewDomain(db, Settings(title_num));
    CheckSortsNum(db, Settings(title_num));
    Checkteam(db);
    EXPECT_EQ(db.failures(), 0u) << db.last_error();
  }
  // The keywords of domain `d`'s categories in creation order.
  std::string Categories(int d) {
    // GROUP_CONCAT gives NULL over no rows; COALESCE turns that into an empty string for a domain
    // without categories.
    return database().Scalar(
        "SELECT COALESCE(GROUP_CONCAT(`word` ORDER BY `id` SEPARATOR ','),'') FROM `sorts` "
        "WHERE `domain_id`=" +
        std::to_string(d));
  }
  std::string Num(const std::string& word) {
    return database().Scalar("SELECT `num` FROM `words` WHERE `word`='" + word + "'");
  }
};

TEST_F(CategoryTest, FirstFillOfTwentyThenTrimToTen) {
  // 30 keywords: a00..a29 with counters, some longer ones among equal counters.
  std::string sql = "INSERT INTO `words` (`word`,`num`) VALUES ";
  for (int i = 0; i < 30; ++i) {
    char w[8];
    std::snprintf(w, sizeof w, "a%02d", i);
    // a00..a09 have num 0; a10..a29 num 1, the odd ones one character longer.
    std::string word = w;
    // One more character is enough to put the word behind the plain ones, since `word_len` counts
    // characters and breaks ties between equal counters.
    if (i >= 10 && i % 2 == 1) word += "长";
    sql += std::string(i ? "," : "") + "('" + word + "'," + (i < 10 ? "0" : "1") + ")";
  }
  database().Exec(sql);
  database().Exec("INSERT INTO `domains` (`domain`) VALUES ('one.example')");
  Pass(10);

  EXPECT_EQ(database().Scalar("SELECT `work` FROM `domains` WHERE `id`=1"), "yes");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sorts` WHERE `domain_id`=1"), "20");
  // First the ten least-used overall, then the ten least-used of the rest,
  // shorter first among equal counters.
  EXPECT_EQ(Categories(1),
            "a00,a01,a02,a03,a04,a05,a06,a07,a08,a09,"
            "a10,a12,a14,a16,a18,a20,a22,a24,a26,a28");
  // a00 went from 0 to 1 in the first batch and a10 from 1 to 2 in the second. The longer a11 lost
  // the tie at counter 1, was not chosen and keeps its value.
  EXPECT_EQ(Num("a00"), "1");
  EXPECT_EQ(Num("a10"), "2");
  EXPECT_EQ(Num("a11长"), "1");
  // Still 0 although 20 categories exist, because the count was taken before they were added. The
  // next pass stores 20 and trims by 20 - 10.
  EXPECT_EQ(database().Scalar("SELECT `title_num` FROM `domains` WHERE `id`=1"), "0");

  // Articles in categories that the trim removes, and one in a kept one.
  database().Exec(
      "INSERT INTO `article` (`word_id`,`domain_id`,`is_reprint`,`title`) SELECT `id`,1,0,`word` FROM `words` "
      "WHERE `word` IN ('a12','a28','a05');\n"
      "INSERT INTO `article` (`word_id`,`domain_id`,`is_reprint`,`title`) SELECT `id`,2,0,'other domain' FROM `words` "
      "WHERE `word`='a28'");
  const std::string a09 = database().Scalar("SELECT `id` FROM `words` WHERE `word`='a09'");
  const std::string a28 = database().Scalar("SELECT `id` FROM `words` WHERE `word`='a28'");
  Pass(10);

  // SubSort read 11 rows, newest first: the ten from a28 back to a10 were deleted, and the
  // eleventh, a09, became the category that takes over their articles.
  EXPECT_EQ(Categories(1), "a00,a01,a02,a03,a04,a05,a06,a07,a08,a09");
  EXPECT_EQ(database().Scalar("SELECT `title_num` FROM `domains` WHERE `id`=1"), "20");
  // Re-filed under the newest surviving category; other domains untouched.
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`word_id` ORDER BY `id`) FROM `article` WHERE `domain_id`=1"),
            database().Scalar("SELECT `id` FROM `words` WHERE `word`='a05'") + "," + a09 + "," + a09);
  // a28 was removed from domain 1 only; the re-filing update also matches on `domain_id`, so this
  // article keeps its keyword.
  EXPECT_EQ(database().Scalar("SELECT `word_id` FROM `article` WHERE `domain_id`=2"), a28);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article`"), "4");
  // Counters moved back.
  EXPECT_EQ(Num("a10"), "1");
  // a00 was not trimmed, so it keeps the 1 it got in the first batch, while a10 went from 2 back
  // to 1.
  EXPECT_EQ(Num("a00"), "1");

  // Steady from here on.
  Pass(10);
  // This pass stores a count of 10, which equals Title_num, so CheckSortsNum selects no domain.
  EXPECT_EQ(Categories(1), "a00,a01,a02,a03,a04,a05,a06,a07,a08,a09");
  EXPECT_EQ(database().Scalar("SELECT `title_num` FROM `domains` WHERE `id`=1"), "10");
}

TEST_F(CategoryTest, TopUpTrimAndThinKeywords) {
  // With `work` already 'yes', CheckNewDomain passes over both domains and only CheckSortsNum acts
  // on them.
  database().Exec(
      "INSERT INTO `words` (`word`,`num`) VALUES ('k1',0),('k2',0),('k3',0),('k4',5),('k5',0),('k6',0),('k7',0),"
      "('k8',0),('k9',0),('k10',0),('k11',0),('k12',0),('k13',0);\n"
      "INSERT INTO `domains` (`domain`,`work`) VALUES ('seven.example','yes'),('twelve.example','yes')");
  // Domain 1 has k1..k7; domain 2 has k1..k12.
  database().Exec(
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) SELECT `id`,1,`word` FROM `words` WHERE `id`<=7 ORDER BY "
      "`id`;\n"
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) SELECT `id`,2,`word` FROM `words` WHERE `id`<=12 ORDER BY "
      "`id`");
  Pass(10);
  // Three more for domain 1, none it had: the least-used, shorter first.
  EXPECT_EQ(Categories(1), "k1,k2,k3,k4,k5,k6,k7,k8,k9,k10");
  // The expected values have domain 1 topped up before domain 2 is trimmed. In the other order k11
  // and k12 would already stand at -1 and be chosen as the least-used.
  EXPECT_EQ(Num("k8"), "1");
  EXPECT_EQ(Categories(2), "k1,k2,k3,k4,k5,k6,k7,k8,k9,k10");
  // The `sorts` rows were inserted directly, which raised no counter, so trimming k11 and k12 from
  // domain 2 lowers them from 0.
  EXPECT_EQ(Num("k11"), "-1");  // 0 goes to -1: no lower bound
  EXPECT_EQ(Num("k12"), "-1");

  // Title_num 20 with 13 keywords: domains get what exists.
  Pass(20);
  // Domain 1 had 10 categories and asked for 10 more, but only k11, k12 and k13 were left. A short
  // result is no failure: AddSort adds what the query finds.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sorts` WHERE `domain_id`=1"), "13");
  database().Exec("INSERT INTO `words` (`word`) VALUES ('k14')");
  Pass(20);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sorts` WHERE `domain_id`=1"), "14");
}

// Adding and removing a domain's categories moves keyword counters and
// articles with them, in one transaction: whichever of its statements fails,
// the categories, the counters and the articles stay as they were, and the
// failure is noted.
TEST_F(CategoryTest, AFailedStatementLeavesCategoriesCountersAndArticlesAsTheyWere) {
  database().Exec(
      "INSERT INTO `words` (`word`,`num`) VALUES ('k1',1),('k2',2),('k3',2),('k4',5),('k5',2),('k6',2),('k7',2),"
      "('k8',0),('k9',0),('k10',1),('k11',1),('k12',1);\n"
      "INSERT INTO `domains` (`domain`,`work`) VALUES ('seven.example','yes'),('twelve.example','yes');\n"
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) SELECT `id`,1,`word` FROM `words` WHERE `id`<=7 ORDER BY "
      "`id`;\n"
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) SELECT `id`,2,`word` FROM `words` WHERE `id`<=12 ORDER BY "
      "`id`;\n"
      "INSERT INTO `article` (`word_id`,`domain_id`,`is_reprint`,`title`) VALUES "
      "(11,2,0,'a'),(12,2,0,'b'),(3,2,0,'c')");
  // Joins rows of all three tables into one string, so a change left behind in any of them shows
  // up in a single comparison.
  auto state = [&] {
    return database().Scalar("SELECT GROUP_CONCAT(`id`,':',`domain_id`,':',`word_id` ORDER BY `id`) FROM `sorts`") +
           " | " + database().Scalar("SELECT GROUP_CONCAT(`id`,':',`num` ORDER BY `id`) FROM `words`") + " | " +
           database().Scalar("SELECT GROUP_CONCAT(`id`,':',`word_id` ORDER BY `id`) FROM `article`");
  };
  struct Case {
    const char* what;
    void (*run)(ContentDb&);
  };
  const Case cases[] = {
      {"three categories added to domain 1", [](ContentDb& db) { AddSort(db, 1, 3); }},
      {"two categories removed from domain 2, their articles moved", [](ContentDb& db) { SubSort(db, 2, 2); }},
  };
  for (const Case& c : cases) {
    // Taken anew for each case, because the last, undisturbed run of the case before has committed
    // its changes.
    const std::string before = state();
    testing_support::StatementFaults faults(database().name());
    int failed_runs = 0;
    // Fails the 1st statement, then the 2nd and so on, until a run ends before reaching the n-th.
    // Each failed run must restore the state, so the next one starts from the same rows.
    for (int n = 1;; ++n) {
      faults.FailNth(n);
      ContentDb db(&pool());
      c.run(db);
      // Cleared before state() runs, so that a fault still waiting cannot hit the queries of the
      // check itself.
      faults.Clear();
      if (faults.failed() == failed_runs) break;  // the n-th statement never came: the run was whole
      ++failed_runs;
      EXPECT_EQ(state(), before) << c.what << ": statement " << n << " failed";
      EXPECT_GT(db.failures(), 0u) << c.what << ": statement " << n << " failed unnoticed";
    }
    EXPECT_GE(failed_runs, 4) << c.what;  // the begin, the reads, the writes, the commit
    // The final run had no fault and must have committed; without this check a function that does
    // nothing would pass the comparisons above.
    EXPECT_NE(state(), before) << c.what << ": the whole run changed nothing";
  }
}

TEST_F(CategoryTest, CheckteamWritesTheRule) {
  struct Case {
    const char* teams;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{{"(3),(3),(3)", "0"}, {"(3),(5)", "1"}, {"(NULL),(NULL)", "0"}}) {
    // The old rows go first, or the teams of the previous case would count too. The NULL case
    // leaves Checkteam with an empty list, for which it writes false.
    database().Exec("DELETE FROM `domains`;\nINSERT INTO `domains` (`team`) VALUES " + std::string(c.teams));
    ContentDb db(&pool());
    Checkteam(db);
    EXPECT_EQ(database().Scalar("SELECT `haveteam` FROM `config` WHERE `id`=1"), c.want) << c.teams;
  }
}

TEST_F(CategoryTest, GetConfigsWritesTeamsAndAppliesFallbacks) {
  database().Exec(
      "INSERT INTO `domains` (`team`) VALUES (NULL),(1),(2),(2);\n"
      "UPDATE `config` SET `title_num`=2,`haveteam`=0,`ZZ_pinlv`=NULL,`DifferentTeam`=1,`Seomidu`=NULL,"
      "`minjuzi`=0,`maxjuzi`=NULL WHERE `id`=1");
  ContentDb db(&pool());
  configs c = GetConfigs(db, 10);
  // The expected `bigteamid` is one above the largest team: 3 for teams 1, 2, 2 here, and 5 for 4,
  // 4 below.
  EXPECT_EQ(database().Scalar("SELECT CONCAT(`haveteam`,',',`bigteamid`) FROM `config` WHERE `id`=1"), "1,3");
  EXPECT_EQ(c.Title_num, 10);
  EXPECT_TRUE(c.Haveteam);
  EXPECT_EQ(c.Bigteamid, 3);
  EXPECT_EQ(c.ZZ_pinlv, 0);
  EXPECT_TRUE(c.DifferentTeam);
  EXPECT_EQ(c.Seomidu, 0);
  EXPECT_EQ(c.Minjuzi, 15);
  EXPECT_EQ(c.Maxjuzi, 40);

  database().Exec(
      "DELETE FROM `domains`;\nINSERT INTO `domains` (`team`) VALUES (4),(4);\n"
      "UPDATE `config` SET `title_num`=3,`minjuzi`=7,`maxjuzi`=9 WHERE `id`=1");
  c = GetConfigs(db, 10);
  EXPECT_EQ(database().Scalar("SELECT CONCAT(`haveteam`,',',`bigteamid`) FROM `config` WHERE `id`=1"), "0,5");
  // A stored 3 is kept, whereas the 2 above gave way to the fallback of 10 passed in.
  EXPECT_EQ(c.Title_num, 3);
  EXPECT_FALSE(c.Haveteam);
  EXPECT_EQ(c.Minjuzi, 7);
  EXPECT_EQ(c.Maxjuzi, 9);

  // Without a config row: every fallback.
  database().Exec("DELETE FROM `config`");
  c = GetConfigs(db, 10);
  EXPECT_EQ(c.Title_num, 10);
  EXPECT_EQ(c.Bigteamid, 0);
  EXPECT_EQ(c.Minjuzi, 15);
}

}  // namespace
}  // namespace quillon
