// The kernel's role in a group of kernels, chosen by the environment
// variable QUILLON_ROLE:
//   unset or "full"  today's kernel: serves pages, refreshes the domain map,
//                    and runs the first-run work and the loops (spiders,
//                    writer) whenever it holds the writer lease, so that of
//                    several full kernels on one site database one writes;
//   "serve"          serves pages and refreshes the domain map, nothing else.
// QUILLON_LEASE_SECONDS sets the lease's term (30); it is renewed every
// sixth of it.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"
#include "kernel/core/loop_threads.h"

namespace quillon {

enum class KernelRole { kFull, kServe };

// "serve" (any case) is kServe; anything else kFull.
KernelRole ParseKernelRole(const char* value);

// The lease term from QUILLON_LEASE_SECONDS: a whole number of seconds from
// 3 to 3600, else 30.
std::chrono::seconds LeaseTermFromEnv(const char* value);

// Work the lease holder runs beside its loops (the HTTPS order loop): started
// on a thread of its own after the first-run decision, with the holding's
// state, and stopped with it.
using LeaseWork = std::function<void(KernelState& work_state)>;

// Starts what the role runs on threads of `threads`. A serving kernel returns
// at once; a full kernel returns when it may answer pages: after its
// first-run work when it took the lease and the group had none yet, at once
// when another kernel holds the lease, and when the process stops.
void StartKernelRole(KernelState& state, DomainMap& map, LoopThreads* threads, LeaseWork lease_work = {});

}  // namespace quillon
