/*
 * Turns four process signals into callbacks run by one dedicated thread. The constructor blocks
 * the signals and then starts that thread, which loops in sigwait and runs what was registered
 * under mu_; the destructor wakes it with a signal of its own and joins it. Stop actions run with
 * mu_ released, reload and reopen actions with it held.
 */
#include "kernel/app/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>

namespace quillon {

namespace {

sigset_t WaitedSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

StopSignals::StopSignals() {
  // A client that goes away mid-write must not end the process.
  signal(SIGPIPE, SIG_IGN);
  const sigset_t set = WaitedSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  waiter_ = std::thread([this] { Wait(); });
}

StopSignals::~StopSignals() {
  closing_.store(true);
  // The signal is blocked everywhere, so it waits for the waiter's sigwait,
  // which then sees closing_ and returns.
  pthread_kill(waiter_.native_handle(), SIGTERM);
  waiter_.join();
}

void StopSignals::OnStop(std::function<void()> action) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // stopped_ is tested under the lock in which Wait sets it and takes the list, so an action is
    // either in that list or run below, never lost or run twice.
    if (!stopped_.load()) {
      actions_.push_back(std::move(action));
      return;
    }
  }
  action();
}

void StopSignals::OnReload(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mu_);
  reload_ = std::move(action);
  if (reload_ && reload_pending_) {
    reload_pending_ = false;
    reload_();
  }
}

void StopSignals::OnReopen(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mu_);
  reopen_ = std::move(action);
}

void StopSignals::Wait() {
  const sigset_t set = WaitedSet();
  while (true) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (closing_.load()) return;
    if (sig == SIGUSR1) {
      std::lock_guard<std::mutex> lock(mu_);
      if (reopen_) reopen_();
      continue;
    }
    if (sig == SIGHUP) {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopped_.load()) continue;
      if (reload_) {
        reload_();
      } else {
        reload_pending_ = true;
      }
      continue;
    }
    // SIGINT (2) gives 130, SIGTERM (15) gives 143.
    if (stopped_.load()) std::_Exit(128 + sig);  // asked twice: do not wait for anything
    std::vector<std::function<void()>> actions;
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopped_.store(true);
      actions.swap(actions_);
    }
    // Runs without mu_, so an action may call OnStop itself.
    for (auto& action : actions) action();
  }
}

}  // namespace quillon
