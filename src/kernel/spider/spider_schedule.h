// The spider schedule: a pass starts one task per spider definition, all at
// the same time on threads of their own, and waits for every one; SpiderRun
// repeats passes with a pause of SpiderSleepTime minutes between them.
//
// Definitions, main keywords and the keyword list are read anew for every
// pass; a task's search list is fixed when it starts.
#pragma once

#include <cstdint>

#include "kernel/core/kernel_state.h"
#include "kernel/spider/spider_task.h"

namespace quillon {

struct SpiderPassReport {
  int64_t tasks = 0;       // definitions that ran
  int64_t skipped = 0;     // definitions without main keywords
  SpiderTaskReport total;  // the tasks' reports added up
};

// One pass, with the pass's console lines. A failed read of `spiders` gives a
// pass without tasks. `options.stop` unset means the kernel's stop signal.
SpiderPassReport SpiderPass(KernelState& state, const SpiderOptions& options = {});

// The spider loop: passes until the process stops, or one pass when
// SpiderFlag is 0 (the first-run work).
void SpiderRun(KernelState& state);

}  // namespace quillon
