// Crawler visits: which search engine asked for pages of which domain, on
// which day, counted in memory and written to `crawler_visits` in batches.
//
// The request path only recognises the user agent (a scan of one short text
// against the table below) and, for a crawler, adds 1 to a counter under a
// mutex; no statement runs per request. Flush() moves the counters out and
// writes them with one upsert statement per batch of kFlushBatchRows rows
// (hits add to what the table holds); a failed write puts them back, so the
// next flush tries again. The flush loop calls Flush() about once a minute
// and once more when the process stops.
//
// Two counts per day, domain and crawler: `hits`, the answers to anyone whose
// user agent claims the crawler (anyone can claim to be Googlebot), and
// `verified`, those of them whose address the crawler verifier
// (crawler_verifier.h) confirmed by reverse and forward DNS. A verdict that
// comes after the request adds its visit to `verified` then, under the day
// of the request.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/db.h"
#include "common/status.h"
#include "common/thread_annotations.h"
#include "kernel/core/kernel_state.h"

namespace quillon {

// One known crawler: its short lower-case name as stored, the lower-case
// texts that must all appear in its user agent, and the domains its own
// addresses' reverse names lie below, as its engine publishes for verifying
// it (empty ones unused; none at all: it cannot be verified).
struct CrawlerSignature {
  std::string_view name;
  std::string_view tokens[2];
  std::string_view domains[3];
};

// Whether `host` (a reverse DNS name, any case, a trailing dot allowed) lies
// below one of the crawler's domains: "crawl-1-2-3-4.googlebot.com" for
// Googlebot. The domain itself does not count, nor "evilgooglebot.com".
bool HostOfCrawler(size_t crawler, std::string_view host);

// The recognised crawlers, in the order they are tried. Add a line to count
// one more.
std::span<const CrawlerSignature> KnownCrawlers();

// The crawler a user agent names (case-insensitive), or nullopt for anyone
// else. The index is into KnownCrawlers().
std::optional<size_t> RecognizeCrawler(std::string_view user_agent);

class CrawlerVisits {
 public:
  static constexpr std::chrono::seconds kFlushPause{60};
  static constexpr size_t kFlushBatchRows = 1000;

  // `clock` (not owned, outlives this) gives the time of a visit; its local
  // date is the day counted.
  explicit CrawlerVisits(const common::Clock& clock = common::SystemClock());
  CrawlerVisits(const CrawlerVisits&) = delete;
  CrawlerVisits& operator=(const CrawlerVisits&) = delete;

  // Counts one page answer by the crawler RecognizeCrawler named.
  void Add(size_t crawler, int64_t domain_id);
  // Counts `n` answers of day `day` (Today() when they were made) as
  // verified.
  void AddVerified(size_t crawler, int64_t domain_id, int32_t day, uint64_t n = 1);
  // The local date now as yyyymmdd.
  int32_t Today() const;

  // Writes every counter out and forgets it; on failure nothing is lost.
  common::Status Flush(db::Pool& pool);

  // The counters not yet written (for tests and the benchmark).
  uint64_t PendingHits() const;
  uint64_t PendingVerified() const;

 private:
  struct Key {
    int32_t day;  // yyyymmdd
    int64_t domain_id;
    uint32_t crawler;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return std::hash<int64_t>()(k.domain_id * 1315423911LL + k.day * 16 + k.crawler);
    }
  };
  struct Count {
    uint64_t hits = 0;
    uint64_t verified = 0;
  };
  using Counters = std::unordered_map<Key, Count, KeyHash>;

  static common::Status Write(db::Pool& pool, const Counters& counters);

  const common::Clock& clock_;
  mutable common::Mutex mu_;
  Counters counters_ GUARDED_BY(mu_);
};

// The flush loop: a flush every kFlushPause until the process stops, then a
// last one, so a clean stop loses nothing that was counted.
void CrawlerFlushLoop(KernelState& state, CrawlerVisits& visits);

}  // namespace quillon
