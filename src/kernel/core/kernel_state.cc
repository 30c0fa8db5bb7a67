/*
 * Lets loops pause and be woken early: SleepFor waits on the condition variable until the time is
 * up or RequestStop, under the same mutex, has set the flag.
 */
#include "kernel/core/kernel_state.h"

namespace quillon {

bool KernelState::SleepFor(std::chrono::milliseconds d) {
  std::unique_lock<std::mutex> lock(mu_);
  clock.WaitFor(lock, cv_, d, [this] { return stopping_.load(); });
  return !stopping_.load();
}

void KernelState::RequestStop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
}

}  // namespace quillon
