// Stand-ins for the background loops whose modules are not part of this
// build. Each returns at once, so the kernel starts, serves pages and stops
// as usual; CMake defines QUILLON_HAVE_SPIDER / QUILLON_HAVE_CONTENT when
// the real loop is linked instead.
#include "kernel/core/loops.h"

namespace quillon {

#ifndef QUILLON_HAVE_SPIDER
void SpiderRun(KernelState&) {}
#endif

#ifndef QUILLON_HAVE_CONTENT
void ArticleRun(KernelState&) {}
#endif

}  // namespace quillon
