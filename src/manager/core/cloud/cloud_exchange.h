// The console's side of the cloud exchange, without widgets. The console
// hands over three callables when it is made; this keeps the start-up
// read's answer and the worker, and stops the worker when the program ends.
//
//   console made   → StartupRead()  (user-interface thread)
//   Timer1's tick  → Start()        (Run_cloud, once)
//   program ends   → Stop()         (after the console refuses hand-overs)
#pragma once

#include <chrono>
#include <functional>
#include <memory>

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
};

class CloudExchange {
 public:
  // The start-up account read from the site database `site`; its failure
  // shows the two messages and keeps the worker from cycling.
  void StartupRead(const Dblink& site, const CloudConsole& console);
  // Starts the worker with a copy of `site` of its own; a second call does
  // nothing.
  void Start(const Dblink& site, const CloudConsole& console);
  // Asks the worker to end and waits up to `timeout`; true when it has ended
  // (or never started).
  bool Stop(std::chrono::milliseconds timeout);

  bool startup_read_ok() const { return startup_ok_; }

 private:
  bool startup_ok_ = false;  // user-interface thread only
  std::shared_ptr<CloudWorkerThread> worker_;
};

}  // namespace manager
