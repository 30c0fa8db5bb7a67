#include "manager/core/cloud/cloud_exchange.h"

namespace manager {

void CloudExchange::StartupRead(const Dblink& site, const CloudConsole& console) {
  auto show = console.show_counters;
  startup_ok_ = StartupAccountRead(site, [show](CloudCounters c) {
    if (show) show(c);
    return common::Status::Ok();
  });
}

void CloudExchange::Start(const Dblink& site, const CloudConsole& console) {
  if (worker_) return;
  CloudWorkerOptions options;
  options.site = site;  // copied: the worker's thread reads only its own
  options.update_mainform_info = console.update_mainform_info;
  options.show_counters = console.show_counters_from_worker;
  worker_ = Run_cloud(std::move(options), startup_ok_);
}

bool CloudExchange::Stop(std::chrono::milliseconds timeout) {
  if (!worker_) return true;
  worker_->RequestStop();
  return worker_->WaitFinished(timeout);
}

}  // namespace manager
