// Domain turns: a kernel taking over the writer mid-pass skips the domains
// the old holder already served, while the next regular pass serves them.
#include "kernel/content/domain_turn.h"

#include <gtest/gtest.h>

#include "common/random.h"
#include "kernel/content/writer_loop.h"
#include "support/test_db.h"

namespace quillon {
namespace {

constexpr int64_t kMinute = 60'000;
constexpr int64_t kT0 = 1'700'000'000'000;

class DomainTurnTest : public testing_support::DbTest {};

TEST_F(DomainTurnTest, ClaimedOncePerInterval) {
  database().Exec("INSERT INTO `domains` (`id`,`domain`,`work`) VALUES (1,'a.example','yes')");
  ContentDb db(&pool());
  struct Case {
    int64_t at;        // ms after the first turn
    int64_t interval;  // minutes
    bool claimed;
  };
  const Case cases[] = {
      {0, 60, true},                      // never written
      {35'000, 60, false},                // a takeover 35 s later: the same pass
      {60 * kMinute - 2'001, 60, false},  // beyond the clocks' tolerance
      {60 * kMinute - 2'000, 60, true},   // the next pass
      {60 * kMinute - 1'000, 60, false},  // just claimed
      {60 * kMinute - 1'000, 0, true},    // no interval: every pass writes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    EXPECT_EQ(ClaimDomainTurn(db, 1, c.interval, kT0 + c.at), c.claimed);
  }
  EXPECT_FALSE(ClaimDomainTurn(db, 2, 0, kT0));  // no such domain
}

// Two writer passes in a row with an hour's interval, as after a takeover:
// the second writes nothing.
TEST_F(DomainTurnTest, TakeoverPassAddsNoSecondArticle) {
  database().Exec(
      "INSERT INTO `words` (`word`) VALUES ('花'),('河'),('风');\n"
      "INSERT INTO `titles` (`title`) VALUES ('春天的河'),('夏天的河');\n"
      "INSERT INTO `juzidb` (`juzi`) VALUES ('一句。'),('两句。'),('三句。');\n"
      "INSERT INTO `domains` (`domain`,`url`,`work`) VALUES ('a.example','http://a/news?id=','yes'),"
      "('b.example','http://b/news?id=','yes');\n"
      "UPDATE `config` SET `title_num`=3,`ZZ_pinlv`=1000000,`minjuzi`=2,`maxjuzi`=3 WHERE `id`=1");
  common::SeedRandom(5);
  ContentDb db(&pool());
  (void)Run_make(db, 10, 60);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article`"), "2");
  (void)Run_make(db, 10, 60);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article`"), "2");
  EXPECT_EQ(db.failures(), 0u) << db.last_error();
  (void)Run_make(db, 10, 0);  // no interval: a pass writes as before
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article`"), "4");
}

}  // namespace
}  // namespace quillon
