// The rendered-page cache: answers of status 200 kept in memory with their
// gzip form beside them, so a hit costs neither the database, the template
// engine nor compression.
//
// A page is stored under a key its layer makes from what the page reads of
// the request (the domain, the normalised query values), with the domains
// whose rows it shows and the epoch of the change watch taken before it was
// read; it is served only while the watch says none of those domains has
// changed since, and only while the watch itself is fresh. A `context`
// number (a fingerprint of the domain record the page was rendered with)
// must match too, so a page made with a domain map entry that has since
// been replaced is made again.
//
// Memory is bounded by a byte cap; the least recently used pages go first.
// When many requests miss the same key at once, one renders it and the
// others wait for that result (up to kFlightWait, then they render on their
// own).
//
// While the watch cannot confirm freshness (the database does not answer
// its polls), a stored page is still served, as a stale answer, until the
// last good poll is `stale_bound` old (RFC 5861's stale-if-error): pages
// keep being served through a database outage, each with its age (the time
// since it was last confirmed current). A miss is rendered as usual and not
// stored. The first good poll ends it: changes made meanwhile drop the pages
// they touch, as after any poll. Clear() drops everything, for a template reload;
// DropDomains the pages of domains no longer served. The pages' dates
// and the waits are read off a common::Clock, which tests set.
//
// Thread-safe; one mutex guards the map, the LRU order and the flights.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "kernel/cache/change_watch.h"
#include "kernel/http/request.h"

namespace quillon {

// How long a request waits for another's rendering of the same page.
inline constexpr std::chrono::seconds kFlightWait{5};
// How long a stored page is served while the database does not answer.
inline constexpr std::chrono::seconds kDefaultStaleBound{600};
// Per-page bookkeeping counted against the cap beside the bytes themselves.
inline constexpr size_t kEntryOverheadBytes = 256;

// The answers of a stored page whose heads are made ahead (see
// PageCache::Prepare).
enum class PreparedKind { kPlain, kGzip, kPlainNotModified, kGzipNotModified };
inline constexpr size_t kPreparedKinds = 4;

// One stored page. Immutable once made; shared by every request serving it.
struct CachedPage {
  std::string content_type;
  std::string body;
  std::string gzip;          // empty when not worth compressing
  std::string etag;          // strong, from the bytes: "\"<hash>\""
  std::string gzip_etag;     // the gzip form's own: "\"<hash>-gz\""
  std::time_t modified = 0;  // Last-Modified
  std::vector<int64_t> scopes;
  uint64_t epoch = 0;
  uint64_t context = 0;
  size_t bytes = 0;
  // The heads of its answers written as they are, by PreparedKind; empty
  // when the cache has no Prepare.
  std::array<std::string, kPreparedKinds> heads;

  const std::string& head(PreparedKind kind) const { return heads[static_cast<size_t>(kind)]; }
};

class PageCache {
 public:
  // What a page's layer gives back from a render.
  struct Rendered {
    http::Response response;
    std::vector<int64_t> scopes;  // the domains whose rows the page shows
  };
  using Render = std::function<Rendered()>;
  // Makes the heads of a page's answers (CachedPage::heads) as it is
  // stored, from its tags and date.
  using Prepare = std::function<void(CachedPage& page)>;

  // Either a stored page (hit, or just rendered and stored) or an answer
  // that is not stored (not 200, too large, or the watch not fresh).
  struct Outcome {
    std::shared_ptr<const CachedPage> page;
    std::optional<http::Response> uncached;
    bool hit = false;
    // Set on a stale answer: how long ago the page was last confirmed.
    std::optional<std::chrono::seconds> stale_age;
  };

  struct Stats {
    uint64_t hits = 0;
    uint64_t renders = 0;
    uint64_t evictions = 0;
    size_t waiting = 0;    // requests waiting for another's render now
    uint64_t unfresh = 0;  // pages rendered without the cache: the watch was not fresh
    uint64_t stale = 0;    // stored pages served while the watch was not fresh
    size_t pages = 0;
    size_t bytes = 0;
  };

  // `clock` (not owned, outlives the cache) dates the pages and times the
  // waits for another's render. `stale_bound` 0 serves nothing stale.
  PageCache(const ChangeWatch* watch, size_t max_bytes, const common::Clock& clock = common::SystemClock(),
            std::chrono::milliseconds flight_wait = kFlightWait,
            std::chrono::milliseconds stale_bound = kDefaultStaleBound);
  PageCache(const PageCache&) = delete;
  PageCache& operator=(const PageCache&) = delete;

  Outcome Get(const std::string& key, uint64_t context, const Render& render);

  // The stored page under `key` when it can be served as a fresh hit now,
  // else null: never renders, never waits, and serves nothing stale (Get
  // does all of that). Counted as a hit when found.
  std::shared_ptr<const CachedPage> Peek(const std::string& key, uint64_t context);

  // Set once, before the cache is shared: pages stored from then on carry
  // their prepared heads.
  void SetPrepare(Prepare prepare) { prepare_ = std::move(prepare); }

  // Drops every stored page (a template reload). Renders in progress finish
  // but are not stored.
  void Clear();

  // Drops the pages of the domains `ids` (the first of a page's scopes):
  // they are no longer served. Gives back how many pages went.
  size_t DropDomains(const std::vector<int64_t>& ids);

  Stats stats() const;
  size_t max_bytes() const { return max_bytes_; }
  std::chrono::milliseconds stale_bound() const { return stale_bound_; }

  // The page made from a rendered 200 answer: gzip form, tags and date.
  static std::shared_ptr<CachedPage> MakePage(http::Response response, std::time_t modified);

 private:
  struct Node {
    std::string key;
    std::shared_ptr<const CachedPage> page;
  };
  struct Flight {
    bool done = false;
    uint64_t context = 0;
    std::shared_ptr<const CachedPage> page;  // null when the render failed or was not a 200
    std::optional<http::Response> answer;    // the uncached answer for waiters
  };

  bool Valid(const CachedPage& page, uint64_t context) const;
  // Runs prepare_ on `page` and counts its heads in its bytes.
  void Prepared(CachedPage& page) const;
  Outcome RenderAndStore(const std::string& key, uint64_t context, const Render& render,
                         const std::shared_ptr<Flight>& flight);
  // Stores `page` under `key` and gives back what was stored (its date may
  // have moved on, see the .cc).
  std::shared_ptr<const CachedPage> StoreLocked(const std::string& key, std::shared_ptr<const CachedPage> page);
  void EraseLocked(std::unordered_map<std::string, std::list<Node>::iterator>::iterator it);

  const ChangeWatch* const watch_;
  const size_t max_bytes_;
  const common::Clock& clock_;
  const std::chrono::milliseconds flight_wait_;
  const std::chrono::milliseconds stale_bound_;
  Prepare prepare_;

  mutable std::mutex mu_;
  std::condition_variable flight_done_;
  std::list<Node> lru_;                                               // guarded by mu_: most recently used first
  std::unordered_map<std::string, std::list<Node>::iterator> map_;    // guarded by mu_
  std::unordered_map<std::string, std::shared_ptr<Flight>> flights_;  // guarded by mu_
  uint64_t generation_ = 0;                                           // guarded by mu_: bumped by Clear
  size_t bytes_ = 0;                                                  // guarded by mu_
  Stats stats_;  // guarded by mu_ (pages and bytes filled in by stats())
};

}  // namespace quillon
