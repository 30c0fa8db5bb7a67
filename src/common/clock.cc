/*
 * Implements Clock on the machine's steady and system clocks and hands out one shared instance.
 */
#include "common/clock.h"

namespace common {
namespace {

class RealClock : public Clock {
 public:
  std::chrono::steady_clock::time_point Now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point WallNow() const override { return std::chrono::system_clock::now(); }
  bool WaitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds d,
               const std::function<bool()>& done) const override {
    // The predicate form waits again after a spurious wakeup and, on timeout, returns the last
    // value of done().
    return cv.wait_for(lock, d, done);
  }
};

}  // namespace

const Clock& SystemClock() {
  static const RealClock clock;
  return clock;
}

}  // namespace common
