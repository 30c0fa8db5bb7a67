// The first-run work and the decision between it and the background loops.
// It sits with the kernel program because it starts the loops of every
// module (spider, content, the domain refresh).
#pragma once

#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"
#include "kernel/core/loop_threads.h"

namespace quillon {

// Reads `config`.`init`. When it is exactly "1", starts the spider, writer, push
// (page_push.h) and domain refresh loops on threads of their own, in that order, and returns at
// once. Otherwise does the first-run work on the calling thread (three spider
// passes, one writer pass, one refresh scan), sets `init` to 1 and starts no
// loop. When the database cannot be read at all, the loops are started, so
// they retry at their next pass instead of the kernel serving without them.
void is_init(KernelState& state, DomainMap& map, LoopThreads* threads);

}  // namespace quillon
