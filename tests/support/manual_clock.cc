/*
 * Keeps a test's time as one offset added to two fixed starts, so both readings move together. A
 * thread in WaitFor() has an entry in seen_ with the generation it last looked at; Advance()
 * raises the generation and polls until the entries have caught up. The same entries are what
 * sleepers() and AwaitSleepers() count.
 */
#include "support/manual_clock.h"

#include <gtest/gtest.h>

#include <thread>

namespace testing_support {
namespace {

// How often a waiter looks at the time, and how long the handshakes wait.
constexpr std::chrono::milliseconds kLook{1};
constexpr std::chrono::seconds kPatience{5};

// A fixed steady reading: what matters is only the distance between two.
const std::chrono::steady_clock::time_point kStartSteady{std::chrono::hours(1000)};

}  // namespace

std::chrono::steady_clock::time_point ManualClock::Now() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kStartSteady + offset_;
}

std::chrono::system_clock::time_point ManualClock::WallNow() const {
  std::lock_guard<std::mutex> lock(mu_);
  return kStartWall + offset_;
}

// The deadline is an offset: entered at 2000 ms with d = 500, the wait ends at the first look that
// finds 2500 or more. `done` must not read this clock, since its last call runs with mu_ held.
bool ManualClock::WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds d,
                          const std::function<bool()>& done) const {
  uint64_t me;
  std::chrono::milliseconds deadline;
  {
    std::lock_guard<std::mutex> own(mu_);
    me = next_waiter_++;
    seen_[me] = generation_;
    deadline = offset_ + d;
  }
  while (true) {
    if (done()) break;
    {
      std::lock_guard<std::mutex> own(mu_);
      if (offset_ >= deadline) break;
      seen_[me] = generation_;
    }
    // Releases the caller's lock for up to a millisecond, so other threads can change what done()
    // reads.
    cv.wait_for(lock, kLook);
  }
  std::lock_guard<std::mutex> own(mu_);
  seen_.erase(me);
  return done();
}

void ManualClock::Advance(std::chrono::milliseconds d) {
  uint64_t target;
  {
    std::lock_guard<std::mutex> lock(mu_);
    offset_ += d;
    target = ++generation_;
  }
  // Measured on the real clock, because this one stands still meanwhile.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < give_up) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      bool all_seen = true;
      for (const auto& [waiter, seen] : seen_) all_seen = all_seen && seen >= target;
      if (all_seen) return;
    }
    std::this_thread::sleep_for(kLook);
  }
}

void ManualClock::AdvanceTo(std::chrono::system_clock::time_point wall) {
  const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(wall - WallNow());
  if (d < std::chrono::milliseconds::zero()) {
    ADD_FAILURE() << "ManualClock::AdvanceTo: the clock moves forward only";
    return;
  }
  Advance(d);
}

int ManualClock::sleepers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(seen_.size());
}

bool ManualClock::AwaitSleepers(int n) const {
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  while (std::chrono::steady_clock::now() < give_up) {
    if (sleepers() == n) return true;
    std::this_thread::sleep_for(kLook);
  }
  return sleepers() == n;
}

}  // namespace testing_support
