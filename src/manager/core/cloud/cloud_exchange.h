// The console's side of the cloud exchange, without widgets. The console
// hands over its callables when it is made; this runs the start-up read and
// keeps its answer, runs the worker, and stops and joins both when the
// program ends.
//
//   console made   → StartupRead()  (user-interface thread; returns at once)
//   Timer1's tick  → Start()        (Run_cloud, once)
//   program ends   → Stop()         (after the console refuses hand-overs)
//
// Threads: the public calls are made on the user-interface thread. The
// start-up read asks the service on a thread of its own, so the window
// stays usable for as long as the service takes to answer (up to the
// request time-out), and hands its answer to the user-interface thread
// (CloudConsole::run_on_ui), where it is shown and kept.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/status.h"
#include "manager/core/cloud/cloud_worker.h"
#include "manager/core/dblink.h"
#include "manager/core/status_info.h"

namespace manager {

struct CloudConsole {
  // On the user-interface thread: shows the counters at once.
  std::function<void(CloudCounters)> show_counters;
  // From the worker's thread: hand over a copy, return once shown; an error
  // once the console is closing.
  std::function<common::Status(CloudCounters)> show_counters_from_worker;
  std::function<common::Status()> update_mainform_info;
  // From any thread: runs the call on the user-interface thread and returns
  // once it ran; an error, without running it, once the console is closing.
  std::function<common::Status(std::function<void()>)> run_on_ui;
};

class CloudExchange {
 public:
  CloudExchange() = default;
  // Stops and joins what still runs.
  ~CloudExchange();
  CloudExchange(const CloudExchange&) = delete;
  CloudExchange& operator=(const CloudExchange&) = delete;

  // Starts the start-up account read from the site database `site` and
  // returns at once. Its answer comes through console.run_on_ui: the
  // counters, or on failure the two messages, which also keep the worker
  // from cycling. A second call does nothing.
  void StartupRead(const Dblink& site, const CloudConsole& console);
  // Starts the worker with a copy of `site` of its own, from the start-up
  // read's answer; while that answer has not come, the worker starts when
  // it comes. A second call does nothing.
  void Start(const Dblink& site, const CloudConsole& console);
  // Cuts short a start-up read under way, asks the worker to end, and joins
  // both threads. The console must refuse hand-overs first, or a thread
  // waiting in one could not end.
  void Stop();

  // The start-up read's answer has come (and was shown).
  bool startup_read_answered() const { return answered_; }
  bool startup_read_ok() const { return startup_ok_; }

 private:
  // Runs on the user-interface thread with the start-up read's answer.
  void Answered(bool ok);
  void StartWorker();

  // User-interface thread only.
  bool answered_ = false;
  bool startup_ok_ = false;
  bool start_pending_ = false;  // Start came before the answer
  Dblink worker_site_;
  CloudConsole worker_console_;
  std::shared_ptr<CloudWorkerThread> worker_;

  std::thread reader_;  // the start-up read
  std::atomic<bool> cancel_read_{false};
};

}  // namespace manager
