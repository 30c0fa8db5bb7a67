#include "manager/core/console_tick.h"

#include "manager/core/console_log.h"
#include "manager/core/data_module.h"
#include "manager/core/process.h"
#include "manager/core/site_folder.h"
#include "manager/core/text_import.h"

namespace manager {

KernelWatch DefaultKernelWatch() { return KernelWatch{SiteFolder(), std::string(kKernelFileName)}; }

common::Result<bool> MainKeywordsSet() {
  TDataModule1 module;
  auto n = module.QueryInt("select count(*) as count01 from `spiders` where `word` is not null and `word`<>''");
  if (!n.ok()) return n.status();
  return *n > 0;
}

common::Status WatchKernel(const KernelWatch& watch, bool keywords_set, bool* started) {
  if (started) *started = false;
  if (!keywords_set || IsProcessRunning(watch.kernel_name)) return common::Status::Ok();
  auto s = StartDetached(watch.site_folder, watch.kernel_name, JoinPath(watch.site_folder, kKernelConsoleFileName),
                         KernelConsoleEnvironment(watch.site_folder));
  if (s.ok() && started) *started = true;
  return s;
}

common::Status RunConsoleTick(const KernelWatch& watch, TickOutcome* outcome) {
  TickOutcome local;
  TickOutcome& out = outcome ? *outcome : local;
  out = TickOutcome{};
  if (auto s = ImportTxtFolderToDatabase(JoinPath(watch.site_folder, kTxtFolder)); !s.ok()) return s;
  auto set = MainKeywordsSet();
  if (!set.ok()) return set.status();
  out.keywords_set = *set;
  return WatchKernel(watch, out.keywords_set, &out.kernel_started);
}

std::string KernelConsoleTail(const std::string& site_folder, size_t max_lines) {
  return ConsoleLogTail(JoinPath(site_folder, kKernelConsoleFileName), max_lines);
}

}  // namespace manager
