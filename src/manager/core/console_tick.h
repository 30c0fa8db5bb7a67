// The console's 30-second work (Timer2): the text import, the main-keyword
// test and the kernel watchdog, in that order. Runs on the user-interface
// thread; each database step makes its own data module.
#pragma once

#include <string>

#include "common/status.h"

namespace manager {

// Where the watchdog looks and what it starts.
struct KernelWatch {
  std::string site_folder;  // holds the kernel and gets its console file
  std::string kernel_name;  // the executable's file name
};

// The watch of the running program: the kernel in the working folder.
KernelWatch DefaultKernelWatch();

// True when some `spiders` row has a non-empty `word`.
common::Result<bool> MainKeywordsSet();

// Starts the kernel when `keywords_set` and no process of its name runs.
// *started (optional) tells whether a start was made.
common::Status WatchKernel(const KernelWatch& watch, bool keywords_set, bool* started = nullptr);

struct TickOutcome {
  bool keywords_set = false;
  bool kernel_started = false;
};

// One tick: import txt/ of the site folder, test the main keywords, watch
// the kernel. The first error ends the tick and is returned.
common::Status RunConsoleTick(const KernelWatch& watch, TickOutcome* outcome = nullptr);

// The last `max_lines` lines of the kernel's console file (empty when there
// is none), continued from the previous file after a rotation, for the
// console's view of it.
std::string KernelConsoleTail(const std::string& site_folder, size_t max_lines);

}  // namespace manager
