// SIGINT and SIGTERM as a stop request: one thread waits for them and runs
// the registered stop actions (wake the loops, stop the server), so the
// process ends through the normal path with every thread joined.
//
// The constructor blocks both signals in the calling thread; make the
// object on the main thread before any other thread starts, so that every
// thread inherits the mask and only the waiter ever takes them. A second
// signal while stopping ends the process at once.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quillon {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Runs `action` on the first stop signal; at once when one came already.
  void OnStop(std::function<void()> action);
  bool stopped() const { return stopped_.load(); }

 private:
  void Wait();

  std::mutex mu_;
  std::vector<std::function<void()>> actions_;  // guarded by mu_
  std::atomic<bool> stopped_{false};
  std::atomic<bool> closing_{false};
  std::thread waiter_;
};

}  // namespace quillon
