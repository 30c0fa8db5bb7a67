// The writer lease on a real database with a hand-set clock: who holds it
// as time passes, and how a WriterDuty starts and stops the work with it.
#include "kernel/core/lease.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/manual_clock.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using testing_support::DbTest;

constexpr milliseconds kTerm{30000};

class LeaseTest : public DbTest {
 protected:
  testing_support::ManualClock clock_;
};

TEST_F(LeaseTest, OneHolderAtATimeUntilItsTermRunsOut) {
  WriterLease a(&pool(), "a", kTerm, clock_);
  WriterLease b(&pool(), "b", kTerm, clock_);
  struct Step {
    int64_t at;  // ms after the start
    WriterLease* who;
    bool holds;
  };
  const Step steps[] = {
      {0, &a, true},        // free: a takes it
      {0, &b, false},       // held by a
      {5'000, &a, true},    // a renews: now until 35 s
      {34'999, &b, false},  // not yet expired
      {35'001, &b, true},   // a stopped renewing: b takes over
      {35'002, &a, false},  // a is out
      {40'000, &b, true},   // b renews within the same term
      {40'000, &b, true},   // and again in the same millisecond
  };
  int64_t at = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.who->holder() << " at " << s.at);
    clock_.Advance(milliseconds(s.at - at));
    at = s.at;
    auto held = s.who->TryHold();
    ASSERT_TRUE(held.ok()) << held.status().message();
    EXPECT_EQ(*held, s.holds);
    EXPECT_EQ(s.who->held_until(), s.holds ? s.who->Now() + kTerm.count() : 0);
  }
  EXPECT_EQ(database().Scalar("SELECT `holder` FROM `writer_lease`"), "b");
}

TEST_F(LeaseTest, ReleaseHandsItOverAtOnceButOnlyByTheHolder) {
  WriterLease a(&pool(), "a", kTerm, clock_);
  WriterLease b(&pool(), "b", kTerm, clock_);
  ASSERT_TRUE(*a.TryHold());
  ASSERT_TRUE(b.Release().ok());  // not b's to give
  EXPECT_FALSE(*b.TryHold());
  ASSERT_TRUE(a.Release().ok());
  EXPECT_TRUE(*b.TryHold());
}

// Two kernels with a duty each: the work runs in one of them only, and moves
// to the other when the first stops renewing.
TEST_F(LeaseTest, DutyRunsTheWorkOnlyWhileHoldingTheLease) {
  std::atomic<int> running{0}, started{0};
  auto work = [&](KernelState& s) {
    ++started;
    ++running;
    while (s.SleepFor(milliseconds(1000))) {
    }
    --running;
  };
  KernelState process_a(&pool()), process_b(&pool());
  WriterLease lease_a(&pool(), "a", kTerm, clock_), lease_b(&pool(), "b", kTerm, clock_);
  WriterDuty a(process_a, lease_a, milliseconds(5000), work);
  WriterDuty b(process_b, lease_b, milliseconds(5000), work);

  EXPECT_TRUE(a.Step());
  EXPECT_FALSE(b.Step());
  clock_.Advance(milliseconds(10'000));
  EXPECT_TRUE(a.Step());  // renewed; the work goes on, not started again
  EXPECT_FALSE(b.Step());
  // a's work runs on a thread of its own: give it a moment to begin.
  testing_support::WaitUntil([&] { return started.load() >= 1; });
  EXPECT_EQ(started.load(), 1);

  clock_.Advance(kTerm + milliseconds(1));  // a misses its renewals (paused, or cut off)
  EXPECT_TRUE(b.Step());
  EXPECT_FALSE(a.Step());  // a sees b's row and stops its work
  // b's work runs on a thread of its own: give it a moment to begin.
  testing_support::WaitUntil([&] { return started.load() >= 2; });
  EXPECT_EQ(started.load(), 2);
  EXPECT_EQ(running.load(), 1);
}

// Without a database the work never starts.
TEST(LeaseNoDatabase, DutyDoesNotStartWithoutTheLease) {
  common::ConnectionParams nowhere;
  nowhere.user = "-";
  nowhere.host = "127.0.0.1";
  nowhere.port = "1";
  db::Pool pool(nowhere);
  KernelState process(&pool);
  WriterLease lease(&pool, "a");
  bool started = false;
  WriterDuty duty(process, lease, milliseconds(5000), [&](KernelState&) { started = true; });
  EXPECT_FALSE(duty.Step());
  EXPECT_FALSE(started);
}

}  // namespace
}  // namespace quillon
