// The writer lease on a real database with a hand-set clock: who holds it
// as time passes, and how a WriterDuty starts and stops the work with it.
#include "kernel/core/lease.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "support/manual_clock.h"
#include "support/statement_faults.h"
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

TEST_F(LeaseTest, TheFencingNumberGrowsOnEveryTakeAndNeverOnARenewal) {
  WriterLease a(&pool(), "a", kTerm, clock_);
  WriterLease b(&pool(), "b", kTerm, clock_);
  struct Step {
    int64_t advance_ms;
    WriterLease* who;
    int64_t fence;  // after TryHold; 0: not held
  };
  const Step steps[] = {
      {0, &a, 1},       // taken
      {5'000, &a, 1},   // renewed
      {0, &a, 1},       // renewed in the same millisecond
      {0, &b, 0},       // held by a
      {30'001, &a, 2},  // a's term ran out: taken again, a new holding
      {30'001, &b, 3},  // a missed its renewals: b takes it
      {0, &a, 0},       //
      {1'000, &b, 3},   // renewed
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.who->holder() << " expecting " << s.fence);
    clock_.Advance(milliseconds(s.advance_ms));
    auto held = s.who->TryHold();
    ASSERT_TRUE(held.ok()) << held.status().message();
    EXPECT_EQ(*held, s.fence != 0);
    EXPECT_EQ(s.who->fence(), s.fence);
  }
  ASSERT_TRUE(b.Release().ok());
  EXPECT_EQ(b.fence(), 0);
  ASSERT_TRUE(*b.TryHold());
  EXPECT_EQ(b.fence(), 4) << "a release ends the holding";
  EXPECT_EQ(database().Scalar("SELECT `fence` FROM `writer_lease`"), "4");
}

// The work carries the holding's number; a holding that ran out and was
// taken again gets its work started afresh under the new number.
TEST_F(LeaseTest, WorkCarriesItsHoldingAndRestartsUnderANewOne) {
  std::mutex mu;
  std::vector<int64_t> fences;
  auto work = [&](KernelState& s) {
    {
      std::lock_guard<std::mutex> lock(mu);
      fences.push_back(s.fence ? s.fence->number : -1);
    }
    while (s.SleepFor(milliseconds(1000))) {
    }
  };
  KernelState process(&pool());
  WriterLease lease(&pool(), "a", kTerm, clock_);
  WriterDuty duty(process, lease, milliseconds(5000), work);
  auto seen = [&] {
    std::lock_guard<std::mutex> lock(mu);
    return fences;
  };
  EXPECT_TRUE(duty.Step());
  testing_support::WaitUntil([&] { return seen().size() == 1; });
  clock_.Advance(milliseconds(5000));
  EXPECT_TRUE(duty.Step());                 // a renewal: the same work
  clock_.Advance(kTerm + milliseconds(1));  // the kernel was paused past its term
  EXPECT_TRUE(duty.Step());
  testing_support::WaitUntil([&] { return seen().size() == 2; });
  EXPECT_EQ(seen(), (std::vector<int64_t>{1, 2}));
}

// A kernel cut off from its database keeps working only while its term
// surely lasts, and stops a renewal before the term's end.
TEST_F(LeaseTest, WorkStopsBeforeTheTermEndsWhenTheDatabaseIsLost) {
  std::atomic<bool> running{false};
  auto work = [&](KernelState& s) {
    running = true;
    while (s.SleepFor(milliseconds(1000))) {
    }
    running = false;
  };
  KernelState process(&pool());
  WriterLease lease(&pool(), "a", kTerm, clock_);
  const milliseconds renew{5000};
  WriterDuty duty(process, lease, renew, work);
  ASSERT_TRUE(duty.Step());
  const int64_t term_end = lease.held_until();
  testing_support::StatementFaults faults(database().name());
  for (int64_t at = renew.count(); at <= kTerm.count(); at += renew.count()) {
    SCOPED_TRACE(at);
    clock_.Advance(renew);
    faults.FailNth(1, "writer_lease", 2013);  // lost connection to the server
    const bool working = duty.Step();
    EXPECT_EQ(faults.failed(), static_cast<int>(at / renew.count()));
    EXPECT_EQ(working, lease.Now() + renew.count() < term_end);
    if (!working) {
      EXPECT_FALSE(running.load()) << "the work's thread is joined";
    }
  }
  EXPECT_FALSE(duty.working());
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
