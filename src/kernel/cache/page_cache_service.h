// The page cache of a running kernel: its settings, the change watch, the
// cache, and the thread that polls the watch.
//
// The kernel has no command-line options, so the two settings come from the
// environment:
//   QUILLON_PAGE_CACHE_SECONDS  freshness bound in whole seconds: a change of
//                               the database shows on the pages at most this
//                               long after; 0 turns the cache off (default 1)
//   QUILLON_PAGE_CACHE_MB       memory for stored pages and the rows pages
//                               share (pages/shared_rows.h) together, in MiB
//                               (default 256)
//   QUILLON_SHARED_ROWS_MB      the shared rows' part of it (default a
//                               quarter); pages get the rest, so a part as
//                               large as the whole stores no page but keeps
//                               the change watch and the shared rows
//   QUILLON_PAGE_CACHE_STALE_SECONDS  how long stored pages are still served
//                               (with an Age header) while the database
//                               does not answer, counted from the last
//                               moment they were confirmed; 0 serves
//                               nothing stale (default 600)
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/db.h"
#include "kernel/cache/change_watch.h"
#include "kernel/cache/page_cache.h"

namespace quillon {

inline constexpr int64_t kDefaultCacheSeconds = 1;
inline constexpr int64_t kDefaultCacheMiB = 256;
inline constexpr int64_t kMaxCacheSeconds = 3600;
inline constexpr int64_t kMaxCacheMiB = 1 << 20;
inline constexpr int64_t kMaxStaleSeconds = 7 * 24 * 3600;

// The shared rows' part of the cap unless set.
inline constexpr size_t kSharedRowsShareDivisor = 4;

struct PageCacheSettings {
  std::chrono::seconds freshness{kDefaultCacheSeconds};            // 0: off
  size_t max_bytes = static_cast<size_t>(kDefaultCacheMiB) << 20;  // pages and shared rows
  std::optional<size_t> shared_bytes;                              // unset: max_bytes / kSharedRowsShareDivisor
  std::chrono::seconds stale{kDefaultStaleBound};                  // 0: serve nothing stale

  // The shared rows' budget and the pages' (the rest of the cap).
  size_t SharedRowsBytes() const;
  size_t PageBytes() const { return max_bytes - SharedRowsBytes(); }

  // From the texts (null or empty: the default). A text that is not a
  // whole number in range keeps the default and adds a line to *problems.
  static PageCacheSettings Parse(const char* seconds, const char* mib, std::string* problems,
                                 const char* shared_mib = nullptr, const char* stale_seconds = nullptr);
  static PageCacheSettings FromEnvironment(std::string* problems);
};

class PageCacheService {
 public:
  // Null when the settings turn the cache off (freshness 0). Polls once
  // before it returns, so pages are cached from the first request. The
  // bound, the pauses between polls and the pages' dates are read off
  // `clock` (not owned), which outlives the service.
  static std::unique_ptr<PageCacheService> Start(db::Pool* pool, const PageCacheSettings& settings,
                                                 const common::Clock& clock = common::SystemClock());
  ~PageCacheService();
  PageCacheService(const PageCacheService&) = delete;
  PageCacheService& operator=(const PageCacheService&) = delete;

  // Null when no page is to be stored (no part of the cap left for pages).
  PageCache* cache() { return cache_.max_bytes() > 0 ? &cache_ : nullptr; }
  ChangeWatch* watch() { return &watch_; }
  // The budget of the rows pages share (pages/shared_rows.h).
  size_t shared_rows_bytes() const { return shared_rows_bytes_; }
  // Ends the polling thread and prints one line of figures (hits, renders,
  // evictions); the destructor does it too.
  void Stop();

 private:
  PageCacheService(db::Pool* pool, const PageCacheSettings& settings, const common::Clock& clock);
  void Loop();
  // One poll; prints a console line when polling starts or stops failing.
  void PollOnce();

  const common::Clock& clock_;
  ChangeWatch watch_;
  PageCache cache_;
  const size_t shared_rows_bytes_;
  bool failing_ = false;  // the polling thread's own
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;  // guarded by mu_
  std::thread thread_;
};

}  // namespace quillon
