/*
 * Runs the start-up account read on its own thread, brings the answer back to the user-interface
 * thread, and starts the worker once that answer is known. Start before the answer only sets
 * start_pending_, and Answered then starts the worker. The flags need no lock because they are
 * touched on the user-interface thread alone; only cancel_read_ is shared with the reader.
 */
#include "manager/core/cloud/cloud_exchange.h"

#include <utility>

namespace manager {

CloudExchange::~CloudExchange() { Stop(); }

void CloudExchange::StartupRead(const Dblink& site, const CloudConsole& console) {
  if (reader_.joinable() || answered_) return;
  reader_ = std::thread([this, site, console] {
    const common::Result<CloudCounters> answer = ReadStartupAccount(site, &cancel_read_);
    if (cancel_read_) return;  // stopping: nothing is shown any more
    // Refused once the console is closing; the answer is then dropped.
    (void)console.run_on_ui([this, answer, show = console.show_counters] {
      Answered(ShowStartupAccount(answer, [&show](CloudCounters c) {
        if (show) show(c);
        return common::Status::Ok();
      }));
    });
  });
}

void CloudExchange::Answered(bool ok) {
  answered_ = true;
  startup_ok_ = ok;
  if (start_pending_) StartWorker();
}

void CloudExchange::Start(const Dblink& site, const CloudConsole& console) {
  if (worker_ || start_pending_) return;
  worker_site_ = site;  // copied: the worker's thread reads only its own
  worker_console_ = console;
  // If no read was ever started there is nothing to wait for, and the worker starts with
  // startup_ok_ false, so it runs no cycle.
  if (!answered_ && reader_.joinable()) {
    start_pending_ = true;
    return;
  }
  StartWorker();
}

void CloudExchange::StartWorker() {
  start_pending_ = false;
  if (worker_) return;
  CloudWorkerOptions options;
  options.site = worker_site_;
  options.update_mainform_info = worker_console_.update_mainform_info;
  options.show_counters = worker_console_.show_counters_from_worker;
  worker_ = Run_cloud(std::move(options), startup_ok_);
}

void CloudExchange::Stop() {
  // Set before the join, so that the request under way is cut short and not waited for.
  cancel_read_ = true;
  if (reader_.joinable()) reader_.join();
  start_pending_ = false;
  if (worker_) worker_->Join();
}

}  // namespace manager
