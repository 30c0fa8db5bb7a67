// The threads a kernel starts for its background loops, joined when the
// owner goes (or at JoinAll). The loops themselves are declared by the
// modules that define them: SpiderRun in kernel/spider/spider_schedule.h,
// ArticleRun in kernel/content/writer_loop.h, PushRun in
// kernel/content/page_push.h, GetDomains in
// kernel/core/domain_map.h.
#pragma once

#include <thread>
#include <utility>
#include <vector>

namespace quillon {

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

}  // namespace quillon
