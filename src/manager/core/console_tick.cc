#include "manager/core/console_tick.h"

#include <signal.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "manager/core/console_log.h"
#include "manager/core/data_module.h"
#include "manager/core/process.h"
#include "manager/core/site_folder.h"
#include "manager/core/text_import.h"

namespace manager {

common::Result<bool> MainKeywordsSet(const Dblink& site) {
  TDataModule1 module(site);
  auto n = module.QueryInt("select count(*) as count01 from `spiders` where `word` is not null and `word`<>''");
  if (!n.ok()) return n.status();
  return *n > 0;
}

namespace {

// The kernel's working folder, resolved: with the executable it tells this
// site's kernel from the same program run for another site.
std::string KernelFolder(const KernelWatch& watch) {
  char buf[PATH_MAX];
  return ::realpath(watch.site_folder.c_str(), buf) != nullptr ? std::string(buf) : watch.site_folder;
}

}  // namespace

std::string KernelPath(const KernelWatch& watch) { return ResolvedProgramPath(watch.site_folder, watch.kernel_name); }

pid_t SupervisedKernel(const KernelWatch& watch) {
  ProcessId& kernel = *watch.kernel;
  if (IsRunning(kernel)) return kernel.pid;
  // Not (or no longer) the one started here: a kernel of this folder that
  // runs already, e.g. from before a restart of the manager, is taken over.
  const std::vector<pid_t> found = FindProcessesByPath(KernelPath(watch), KernelFolder(watch));
  kernel = found.empty() ? ProcessId{} : IdentifyProcess(found.front());
  return kernel.pid;
}

bool StopKernel(const KernelWatch& watch, std::chrono::milliseconds grace) {
  std::vector<pid_t> targets = FindProcessesByPath(KernelPath(watch), KernelFolder(watch));
  // The one started here counts from its start: just after the start its
  // exec may not be done, and it does not show under the kernel's path yet.
  if (IsRunning(*watch.kernel) && std::find(targets.begin(), targets.end(), watch.kernel->pid) == targets.end()) {
    targets.push_back(watch.kernel->pid);
  }
  *watch.kernel = ProcessId{};
  return TerminateProcesses(targets, grace);
}

bool ReloadKernel(const KernelWatch& watch) {
  bool any = false;
  for (pid_t pid : FindProcessesByPath(KernelPath(watch), KernelFolder(watch))) {
    if (::kill(pid, SIGHUP) == 0) any = true;
  }
  return any;
}

common::Status WatchKernel(const Dblink& site, const KernelWatch& watch, bool keywords_set, bool* started) {
  if (started) *started = false;
  if (!keywords_set || SupervisedKernel(watch) != 0) return common::Status::Ok();
  ProcessId kernel;
  auto s = StartDetached(watch.site_folder, watch.kernel_name, JoinPath(watch.site_folder, kKernelConsoleFileName),
                         KernelConsoleEnvironment(site, watch.site_folder), &kernel);
  if (s.ok()) {
    *watch.kernel = kernel;
    if (started) *started = true;
  }
  return s;
}

common::Status RunConsoleTick(const Dblink& site, const KernelWatch& watch, TickOutcome* outcome) {
  TickOutcome local;
  TickOutcome& out = outcome ? *outcome : local;
  out = TickOutcome{};
  if (auto s = ImportTxtFolderToDatabase(site, JoinPath(watch.site_folder, kTxtFolder)); !s.ok()) return s;
  auto set = MainKeywordsSet(site);
  if (!set.ok()) return set.status();
  out.keywords_set = *set;
  return WatchKernel(site, watch, out.keywords_set, &out.kernel_started);
}

std::string KernelConsoleTail(const std::string& site_folder, size_t max_lines) {
  return ConsoleLogTail(JoinPath(site_folder, kKernelConsoleFileName), max_lines);
}

}  // namespace manager
