/*
 * Holds the process's one counter set, constructed on the first call; C++ makes that construction
 * thread-safe.
 */
#include "kernel/core/kernel_counters.h"

namespace quillon {

KernelCounters& Counters() {
  static KernelCounters counters;
  return counters;
}

}  // namespace quillon
