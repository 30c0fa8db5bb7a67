// The freshness of cached pages: which domains' rows changed, and when.
//
// Triggers in the site database count every change of the rows pages show
// in the table `page_changes`: one counter per domain, and counter 0 for
// what every site shows (schema/site.sql). Poll() reads the whole table in
// one statement and compares each counter with the one seen before; every
// poll that finds changes starts a new epoch and marks the changed domains
// with it. A page rendered after epoch E was taken is current as long as
// none of its domains (nor 0) was marked later than E.
//
// Poll() is driven by the cache's own thread, twice per freshness bound;
// tests call it directly and move a clock of their own. The freshness guarantee holds only while polls
// succeed: Fresh() is false until the first poll and whenever the last
// successful poll started longer than the bound ago. The cache then serves
// what it holds only as a stale answer while the database is unreachable,
// up to its own stale bound (page_cache.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <shared_mutex>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/db.h"
#include "common/status.h"

namespace quillon {

// The domain key of group-wide rows (ads, the common footer).
inline constexpr int64_t kGroupScope = 0;

class ChangeWatch {
 public:
  // Every (domain, counter) pair of the table.
  using Counters = std::vector<std::pair<int64_t, uint64_t>>;
  using Reader = std::function<common::Result<Counters>()>;

  // `bound`: how old the newest successful poll may be for pages to be
  // served from memory, on `clock` (not owned; it outlives the watch).
  ChangeWatch(db::Pool* pool, std::chrono::milliseconds bound, const common::Clock& clock = common::SystemClock());
  // The same over any source of counters (tests).
  ChangeWatch(Reader reader, std::chrono::milliseconds bound, const common::Clock& clock = common::SystemClock());
  ChangeWatch(const ChangeWatch&) = delete;
  ChangeWatch& operator=(const ChangeWatch&) = delete;

  // One read of `page_changes`. A failure leaves the known counters as they
  // were (changes made meanwhile show up at the next successful poll) and
  // makes Fresh() turn false once the bound has passed.
  common::Status Poll();

  // The current epoch, taken before a page reads the database.
  uint64_t Epoch() const;
  // True when no domain of `scopes`, nor the group scope, changed after
  // `epoch`.
  bool Current(uint64_t epoch, std::span<const int64_t> scopes) const;
  // True when the last successful poll started within the bound.
  bool Fresh() const;
  // How long ago the last successful poll started: the last moment the
  // pages known as current were confirmed. Unset before the first poll.
  std::optional<std::chrono::milliseconds> Age() const;

  std::chrono::milliseconds bound() const { return bound_; }
  // The pause between two polls: half the bound, so a change committed just
  // after a poll started is seen by the next one well within the bound.
  std::chrono::milliseconds poll_interval() const { return bound_ / 2; }

 private:
  const Reader reader_;
  const std::chrono::milliseconds bound_;
  const common::Clock& clock_;

  mutable std::shared_mutex mu_;
  bool polled_ = false;                               // guarded by mu_
  std::chrono::steady_clock::time_point last_ok_{};   // guarded by mu_: start of the last good poll
  uint64_t epoch_ = 1;                                // guarded by mu_
  std::unordered_map<int64_t, uint64_t> versions_;    // guarded by mu_: counter per domain
  std::unordered_map<int64_t, uint64_t> changed_at_;  // guarded by mu_: epoch of the last change
};

}  // namespace quillon
