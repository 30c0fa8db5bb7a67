// Deadlock retries of the database layer: statements in autocommit mode and
// whole transactions that lose a deadlock (or, on Galera, a certification
// conflict; both are error 1213) run again a bounded number of times, and
// nothing else is retried.
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "common/db.h"
#include "support/test_db.h"

namespace db {
namespace {

using testing_support::DbTest;

class DeadlockRetryTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    database().Exec(
        "CREATE TABLE `flaky` (`id` INT PRIMARY KEY, `calls` INT NOT NULL, `fail_first` INT NOT NULL);\n"
        "INSERT INTO `flaky` VALUES (1, 0, 0);\n"
        "CREATE TABLE `pair` (`id` INT PRIMARY KEY, `v` INT NOT NULL);\n"
        "INSERT INTO `pair` VALUES (1, 0), (2, 0);\n");
    // A procedure that counts its calls and fails the first `fail_first` of
    // them with the deadlock error. Its counter update commits on its own
    // (autocommit), so the count survives the failure.
    auto conn = pool().Acquire();
    ASSERT_TRUE(conn.ok());
    auto made = (*conn)->QueryText(
        "CREATE PROCEDURE `flaky_call`() BEGIN "
        "UPDATE `flaky` SET `calls` = `calls` + 1 WHERE `id` = 1; "
        "IF (SELECT `calls` <= `fail_first` FROM `flaky` WHERE `id` = 1) THEN "
        "SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock found (test)'; "
        "END IF; END");
    ASSERT_TRUE(made.ok()) << made.status().message();
  }
  void FailFirst(int n) { database().Exec("UPDATE `flaky` SET `fail_first` = " + std::to_string(n) + ";\n"); }
  int Calls() { return std::stoi(database().Scalar("SELECT `calls` FROM `flaky`")); }
};

// A statement is run again while it loses, up to the bound; the caller sees
// the last outcome.
TEST_F(DeadlockRetryTest, StatementsRunAgainUpToTheBound) {
  struct Case {
    int fail_first;
    bool ok;
    int calls;
  };
  const Case cases[] = {
      {0, true, 1},
      {1, true, 2},
      {Pool::kDeadlockAttempts - 1, true, Pool::kDeadlockAttempts},
      {Pool::kDeadlockAttempts, false, Pool::kDeadlockAttempts},
  };
  for (const bool as_query : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "query " << as_query << ", fail_first " << c.fail_first);
      database().Exec("UPDATE `flaky` SET `calls` = 0;\n");
      FailFirst(c.fail_first);
      const Status s =
          as_query ? pool().Query("CALL `flaky_call`()").status() : pool().Execute("CALL `flaky_call`()").status();
      EXPECT_EQ(s.ok(), c.ok) << s.message();
      if (!c.ok) {
        EXPECT_NE(s.message().find("Deadlock"), std::string::npos) << s.message();
      }
      EXPECT_EQ(Calls(), c.calls);
    }
  }
}

// Other errors are returned at once: a duplicate key or a missing table
// does not go away by trying again.
TEST_F(DeadlockRetryTest, OtherErrorsAreNotRetried) {
  ASSERT_TRUE(pool().Execute("INSERT INTO `pair` VALUES (9, 0)").ok());
  auto dup = pool().Execute("INSERT INTO `pair` VALUES (9, 0)");
  EXPECT_FALSE(dup.ok());
  int attempts = 0;
  const Status s = pool().Transact(
      [](Connection& c) { return c.Execute("UPDATE `no_such_table` SET `v` = 1").status(); }, &attempts);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(attempts, 1);
}

// A transaction whose body or commit loses is rolled back and its whole body
// runs again; its effects land once.
TEST_F(DeadlockRetryTest, TransactionBodyRunsAgainAndItsEffectsLandOnce) {
  for (const int fail_first : {0, 2, Pool::kDeadlockAttempts}) {
    SCOPED_TRACE(fail_first);
    database().Exec("UPDATE `pair` SET `v` = 0;\n");
    int runs = 0;
    int attempts = 0;
    const Status s = pool().Transact(
        [&](Connection& c) {
          // The update comes first, so a retry that did not roll it back
          // would count twice.
          auto u = c.Execute("UPDATE `pair` SET `v` = `v` + 1 WHERE `id` = 1");
          if (!u.ok()) return u.status();
          if (++runs > fail_first) return Status::Ok();
          return c.QueryText("SIGNAL SQLSTATE '40001' SET MYSQL_ERRNO = 1213, MESSAGE_TEXT = 'Deadlock (test)'")
              .status();
        },
        &attempts);
    const bool expect_ok = fail_first < Pool::kDeadlockAttempts;
    EXPECT_EQ(s.ok(), expect_ok) << s.message();
    EXPECT_EQ(attempts, std::min(fail_first + 1, Pool::kDeadlockAttempts));
    EXPECT_EQ(database().Scalar("SELECT `v` FROM `pair` WHERE `id` = 1"), expect_ok ? "1" : "0");
  }
}

// A real deadlock between two transactions that lock two rows in opposite
// orders: the server picks a victim, the layer runs the victim's body again,
// and both bodies take effect exactly once.
TEST_F(DeadlockRetryTest, RealDeadlockVictimIsRunAgain) {
  std::latch both_hold_one(2);
  int attempts[2] = {0, 0};
  Status results[2];
  auto worker = [&](int me) {
    const int first = me == 0 ? 1 : 2;
    const int second = me == 0 ? 2 : 1;
    bool waited = false;
    results[me] = pool().Transact(
        [&](Connection& c) {
          auto a = c.Execute("UPDATE `pair` SET `v` = `v` + 1 WHERE `id` = ?", {first});
          if (!a.ok()) return a.status();
          if (!waited) {  // only the first run meets the other in the middle
            waited = true;
            both_hold_one.arrive_and_wait();
          }
          return c.Execute("UPDATE `pair` SET `v` = `v` + 10 WHERE `id` = ?", {second}).status();
        },
        &attempts[me]);
  };
  std::thread t0(worker, 0), t1(worker, 1);
  t0.join();
  t1.join();
  EXPECT_TRUE(results[0].ok()) << results[0].message();
  EXPECT_TRUE(results[1].ok()) << results[1].message();
  EXPECT_EQ(attempts[0] + attempts[1], 3);  // one victim, run twice
  EXPECT_EQ(database().Scalar("SELECT `v` FROM `pair` WHERE `id` = 1"), "11");
  EXPECT_EQ(database().Scalar("SELECT `v` FROM `pair` WHERE `id` = 2"), "11");
}

}  // namespace
}  // namespace db
