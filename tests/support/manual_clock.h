// A clock a test moves forward by hand, so loops and caches see hours pass
// in no time. Both its readings start at fixed points and move only on
// Advance(). A loop waiting on it (Clock::WaitFor) looks at the time every
// millisecond of real time; Advance() returns once every waiter has seen the
// new time, so a test knows a loop that did not wake has decided not to.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>

#include "common/clock.h"

namespace testing_support {

class ManualClock : public common::Clock {
 public:
  // 2024-05-06 07:08:09 UTC.
  static constexpr std::chrono::sys_seconds kStartWall{std::chrono::seconds(1714979289)};

  ManualClock() = default;
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  std::chrono::steady_clock::time_point Now() const override;
  std::chrono::system_clock::time_point WallNow() const override;
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds d,
               const std::function<bool()>& done) const override;

  // Moves both readings forward by `d`, then waits (a few seconds of real
  // time at most) until every thread inside WaitFor has seen the new time:
  // it has either left or gone on waiting.
  void Advance(std::chrono::milliseconds d);
  // Advance() to the wall time `wall` (a date a test needs); moving back is
  // a mistake of the test and fails it.
  void AdvanceTo(std::chrono::system_clock::time_point wall);
  // How many threads wait on this clock now.
  int sleepers() const;
  // Waits (a few seconds of real time at most) until exactly `n` threads
  // wait on this clock; false if that did not happen.
  bool AwaitSleepers(int n) const;

 private:
  mutable std::mutex mu_;
  std::chrono::milliseconds offset_{0};        // guarded by mu_
  uint64_t generation_ = 0;                    // guarded by mu_: how many Advance() calls
  mutable uint64_t next_waiter_ = 0;           // guarded by mu_
  mutable std::map<uint64_t, uint64_t> seen_;  // guarded by mu_: waiter -> generation it saw
};

}  // namespace testing_support
