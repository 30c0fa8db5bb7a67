// What the kernel's threads share for the life of the process: the database
// pool, the loop settings of start-up, and the stop signal every loop sleeps
// on, so that SIGTERM wakes a loop at once instead of after its pause. The
// loops' pauses pass on the state's clock, which tests set.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/clock.h"
#include "common/db.h"

namespace quillon {

class WriterHistory;

// The writer's right to write under the lease (lease.h): the holder's name
// and the fencing number of its holding.
struct WriterFence {
  std::string holder;
  int64_t number = 0;
};

struct KernelState {
  static constexpr int64_t kSpiderSleepMinutes = 180;
  static constexpr int64_t kWriteSleepMinutes = 60;
  static constexpr int64_t kTitleNum = 10;
  static constexpr std::chrono::seconds kDomainRefreshPause{600};

  // `c` (not owned) outlives the state.
  explicit KernelState(db::Pool* p, const common::Clock& c = common::SystemClock()) : pool(p), clock(c) {}

  db::Pool* const pool;        // shared by the server and every loop; safe for concurrent use
  const common::Clock& clock;  // the loops' pauses pass on it

  // Set on the main thread before any loop starts. Afterwards only the writer
  // loop changes WriteSleepTime, and only is_init changes SpiderFlag, while no
  // loop runs.
  std::atomic<int> SpiderFlag{1};
  std::atomic<int64_t> SpiderSleepTime{kSpiderSleepMinutes};  // minutes
  std::atomic<int64_t> WriteSleepTime{kWriteSleepMinutes};    // minutes
  const int64_t Title_num = kTitleNum;
  // Set before any loop starts and not changed after. `fence`: the holding
  // the loops work under (the work state of a WriterDuty); unset, writes
  // are not fenced (a kernel alone on its database, tests). `history` (not
  // owned): where the writer records the pages it wrote; null: nowhere.
  std::optional<WriterFence> fence;
  WriterHistory* history = nullptr;

  // Waits up to `d` on `clock`; returns false as soon as the process is
  // stopping.
  bool SleepFor(std::chrono::milliseconds d);
  void RequestStop();
  bool stopping() const { return stopping_.load(); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::atomic<bool> stopping_{false};  // written under mu_ so sleepers cannot miss it
};

}  // namespace quillon
