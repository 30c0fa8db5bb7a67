// The kernel's signals: SIGINT and SIGTERM as a stop request, SIGHUP as a
// reload request, SIGUSR1 as a request to reopen the access log. One thread
// waits for all four: on a stop it runs the
// registered stop actions (wake the loops, stop the server), so the process
// ends through the normal path with every thread joined; on SIGHUP it runs
// the reload action, which only hands the work to another thread
// (site_reload.h), so a slow reload never holds a stop up.
//
// The constructor blocks the four signals in the calling thread; make the
// object on the main thread before any other thread starts, so that every
// thread inherits the mask and only the waiter ever takes them (SIGHUP, SIGUSR1
// would otherwise end the process). A second stop signal while stopping
// ends the process at once. A SIGHUP that comes before a reload action is
// set is kept and runs the action once it is set; SIGHUPs after a stop are
// ignored.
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

  // Makes `action` the one run on each SIGHUP (null: none). The action runs
  // on the waiting thread with the registration lock held, so once
  // OnReload(nullptr) has returned it never runs again; keep it short and
  // never call OnReload from it.
  void OnReload(std::function<void()> action);

  // Makes `action` the one run on each SIGUSR1 (logrotate's "reopen your
  // log files"); before one is set the signal is ignored. Same rules as
  // OnReload.
  void OnReopen(std::function<void()> action);

 private:
  void Wait();

  std::mutex mu_;
  std::vector<std::function<void()>> actions_;  // guarded by mu_
  std::function<void()> reload_;                // guarded by mu_
  std::function<void()> reopen_;                // guarded by mu_
  bool reload_pending_ = false;                 // guarded by mu_: a SIGHUP came before any reload action
  std::atomic<bool> stopped_{false};
  std::atomic<bool> closing_{false};
  std::thread waiter_;
};

}  // namespace quillon
