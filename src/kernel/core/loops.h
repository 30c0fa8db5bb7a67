// The kernel's background loops and the first-run work that decides on them.
//
// SpiderRun lives in the spider module and ArticleRun in the content module;
// each runs passes until the process stops, or returns after one pass when
// SpiderFlag is 0 (the first-run work).
#pragma once

#include <thread>
#include <vector>

#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"

namespace quillon {

void SpiderRun(KernelState& state);
void ArticleRun(KernelState& state);

// Threads the kernel started; joined at shutdown.
class LoopThreads {
 public:
  LoopThreads() = default;
  LoopThreads(const LoopThreads&) = delete;
  LoopThreads& operator=(const LoopThreads&) = delete;
  ~LoopThreads() { JoinAll(); }
  template <typename F>
  void Start(F&& f) {
    threads_.emplace_back(std::forward<F>(f));
  }
  void JoinAll() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }
  size_t size() const { return threads_.size(); }

 private:
  std::vector<std::thread> threads_;
};

// Reads `config`.`init`. When it is exactly "1", starts the spider, writer and
// domain refresh loops on threads of their own, in that order, and returns at
// once. Otherwise does the first-run work on the calling thread (three spider
// passes, one writer pass, one refresh scan), sets `init` to 1 and starts no
// loop. When the database cannot be read at all, the loops are started, so
// they retry at their next pass instead of the kernel serving without them.
void is_init(KernelState& state, DomainMap& map, LoopThreads* threads);

}  // namespace quillon
