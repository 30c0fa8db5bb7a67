// Where the programs read the time and how their loops wait for it to pass.
// Loops and caches take a Clock, so a test sets the time instead of sleeping
// to see it pass: SystemClock() is the real one, and the test-support
// library has one a test moves forward (tests/support/manual_clock.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>

namespace common {

class Clock {
 public:
  virtual ~Clock() = default;
  // For intervals and deadlines.
  virtual std::chrono::steady_clock::time_point Now() const = 0;
  // For dates and times of day.
  virtual std::chrono::system_clock::time_point WallNow() const = 0;
  // Waits on `cv`, whose mutex `lock` holds, until `done()` is true or `d`
  // has passed on this clock, and returns done(): condition_variable's
  // wait_for with a predicate, on this clock's time. Whoever makes done()
  // true notifies `cv` under the mutex.
  virtual bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds d,
                       const std::function<bool()>& done) const = 0;

  std::time_t WallSeconds() const { return std::chrono::system_clock::to_time_t(WallNow()); }
};

// The machine's clocks; lives as long as the process.
const Clock& SystemClock();

}  // namespace common
