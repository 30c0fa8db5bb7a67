/*
 * Turns setting texts into byte budgets and durations, and keeps a change watch polled so that
 * stored pages can be served. Start does the first poll on the caller's thread, then hands polling
 * to one background thread that sleeps on cv_ between polls. That order lets failing_ go without a
 * lock: PollOnce never runs on two threads at once. Stop raises stop_ under mu_, wakes the sleeper
 * and joins it before the watch and the cache are destroyed.
 */
#include "kernel/cache/page_cache_service.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "common/console.h"
#include "common/text.h"
#include "kernel/core/environment.h"

namespace quillon {

namespace {

// `fallback` is returned without a range check, so a caller may pass a value outside 0..max to
// recognise an unset or refused text.
int64_t Setting(const char* name, const char* text, int64_t fallback, int64_t max, std::string* problems,
                const char* fallback_text = nullptr) {
  if (!text || !*text) return fallback;
  const auto n = common::ParseDecimal(text);
  if (!n || *n < 0 || *n > max) {
    if (problems) {
      *problems += std::string(name) + ": \"" + text + "\" is not a whole number from 0 to " + std::to_string(max) +
                   "; using " + (fallback_text ? std::string(fallback_text) : std::to_string(fallback)) + "\n";
    }
    return fallback;
  }
  return *n;
}

}  // namespace

size_t PageCacheSettings::SharedRowsBytes() const {
  // The min keeps PageBytes(), an unsigned subtraction, from wrapping: a 64 MiB cap with 100 MiB
  // asked for shared rows gives 64 and leaves 0 for pages.
  return std::min(shared_bytes.value_or(max_bytes / kSharedRowsShareDivisor), max_bytes);
}

PageCacheSettings PageCacheSettings::Parse(const char* seconds, const char* mib, std::string* problems,
                                           const char* shared_mib, const char* stale_seconds) {
  PageCacheSettings s;
  s.freshness = std::chrono::seconds(
      Setting(kPageCacheSecondsSetting.name, seconds, kDefaultCacheSeconds, kMaxCacheSeconds, problems));
  // The largest accepted value, 2^20 MiB, becomes 2^40 bytes, so the size needs 64 bits.
  s.max_bytes = static_cast<size_t>(Setting(kPageCacheMbSetting.name, mib, kDefaultCacheMiB, kMaxCacheMiB, problems))
                << 20;
  // -1 cannot come from an accepted text, so it means "not set" and leaves shared_bytes empty; 0
  // is a real choice, no shared rows.
  const int64_t shared =
      Setting(kSharedRowsMbSetting.name, shared_mib, -1, kMaxCacheMiB, problems, "a quarter of the cap");
  if (shared >= 0) s.shared_bytes = static_cast<size_t>(shared) << 20;
  s.stale = std::chrono::seconds(
      Setting(kPageCacheStaleSetting.name, stale_seconds, kDefaultStaleBound.count(), kMaxStaleSeconds, problems));
  return s;
}

PageCacheSettings PageCacheSettings::FromEnvironment(std::string* problems) {
  return Parse(ReadEnv(kPageCacheSecondsSetting), ReadEnv(kPageCacheMbSetting), problems, ReadEnv(kSharedRowsMbSetting),
               ReadEnv(kPageCacheStaleSetting));
}

PageCacheService::PageCacheService(db::Pool* pool, const PageCacheSettings& settings, const common::Clock& clock)
    : clock_(clock),
      watch_(pool, std::chrono::duration_cast<std::chrono::milliseconds>(settings.freshness), clock),
      cache_(&watch_, settings.PageBytes(), clock, kFlightWait, settings.stale),
      shared_rows_bytes_(settings.SharedRowsBytes()) {}

std::unique_ptr<PageCacheService> PageCacheService::Start(db::Pool* pool, const PageCacheSettings& settings,
                                                          const common::Clock& clock) {
  if (settings.freshness.count() <= 0) return nullptr;
  std::unique_ptr<PageCacheService> service(new PageCacheService(pool, settings, clock));
  service->PollOnce();
  // The thread holds a plain pointer; it stays valid because the destructor joins before the
  // object goes.
  service->thread_ = std::thread([s = service.get()] { s->Loop(); });
  return service;
}

PageCacheService::~PageCacheService() { Stop(); }

void PageCacheService::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under mu_ so that the change cannot fall between Loop's check of stop_ and its sleep,
    // which would lose the wake-up.
    stop_ = true;
  }
  cv_.notify_all();
  // A second call, such as the destructor's after an explicit Stop, ends here, so the figures are
  // printed once.
  if (!thread_.joinable()) return;
  thread_.join();
  const PageCache::Stats s = cache_.stats();
  common::ConsoleWrite("page cache: " + std::to_string(s.hits) + " hits, " + std::to_string(s.renders) + " renders, " +
                       std::to_string(s.unfresh) + " rendered while changes were unread, " + std::to_string(s.stale) +
                       " served stale while the database did not answer, " + std::to_string(s.evictions) +
                       " evictions; " + std::to_string(s.pages) + " pages in " + std::to_string(s.bytes >> 20) +
                       " MiB at the end\n");
}

void PageCacheService::PollOnce() {
  const common::Status s = watch_.Poll();
  // Only a change of state is printed: polls that go fail, fail, ok give two lines, not three.
  if (!s.ok() && !failing_) {
    common::ConsoleWrite(
        "page cache: " + s.message() + "; stored pages are served for up to " +
        std::to_string(std::chrono::duration_cast<std::chrono::seconds>(cache_.stale_bound()).count()) +
        " s, other pages read from the database, until it answers\n");
  } else if (s.ok() && failing_) {
    common::ConsoleWrite("page cache: page changes readable again\n");
  }
  failing_ = !s.ok();
}

void PageCacheService::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!clock_.WaitFor(lock, cv_, watch_.poll_interval(), [this] { return stop_; })) {
    // Polling without mu_ lets Stop set its flag during a slow database call; its join still waits
    // for that poll to end.
    lock.unlock();
    PollOnce();
    lock.lock();
  }
}

}  // namespace quillon
