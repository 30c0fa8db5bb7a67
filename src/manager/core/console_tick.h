// The console's 30-second work (Timer2): the text import, the main-keyword
// test and the kernel watchdog, in that order. Runs on the user-interface
// thread; each database step makes its own data module from the site
// settings the caller hands in.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "common/status.h"
#include "manager/core/dblink.h"
#include "manager/core/process.h"

namespace manager {

// Where the watchdog looks and what it starts.
//
// Only the kernel this manager supervises counts: the process it started
// (kept in `kernel`, shared by copies of the watch, and known from the
// instant of its start, before its exec is done) and, after a restart of the
// manager, a process running the kernel's own executable
// (site_folder/kernel_name by its full path), which is taken over. A
// foreign process that merely carries the kernel's name is never watched,
// counted or stopped.
struct KernelWatch {
  std::string site_folder;  // holds the kernel and gets its console file
  std::string kernel_name;  // the executable's file name
  std::shared_ptr<ProcessId> kernel = std::make_shared<ProcessId>();
};

// The kernel's executable by its full path, as /proc shows it.
std::string KernelPath(const KernelWatch& watch);

// The supervised kernel's pid, or 0 when none runs (a kernel found by its
// path is taken over: its pid is kept).
pid_t SupervisedKernel(const KernelWatch& watch);

// Stops the supervised kernel (SIGTERM, then SIGKILL after `grace`). False
// when none ran.
bool StopKernel(const KernelWatch& watch, std::chrono::milliseconds grace = kKillGrace);

// Asks the kernel of this folder to load its templates anew (SIGHUP); it
// keeps serving, and keeps its old set when the new one does not load.
// False when no kernel of this folder runs.
bool ReloadKernel(const KernelWatch& watch);

// True when some `spiders` row has a non-empty `word`.
common::Result<bool> MainKeywordsSet(const Dblink& site);

// Starts the kernel when `keywords_set` and no supervised kernel runs; its
// console file's cap is read from `site` (KernelConsoleEnvironment).
// *started (optional) tells whether a start was made.
common::Status WatchKernel(const Dblink& site, const KernelWatch& watch, bool keywords_set, bool* started = nullptr);

struct TickOutcome {
  bool keywords_set = false;
  bool kernel_started = false;
};

// One tick: import txt/ of the site folder, test the main keywords, watch
// the kernel. The first error ends the tick and is returned.
common::Status RunConsoleTick(const Dblink& site, const KernelWatch& watch, TickOutcome* outcome = nullptr);

// The last `max_lines` lines of the kernel's console file (empty when there
// is none), continued from the previous file after a rotation, for the
// console's view of it.
std::string KernelConsoleTail(const std::string& site_folder, size_t max_lines);

}  // namespace manager
