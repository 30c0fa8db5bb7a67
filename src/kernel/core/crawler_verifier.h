// Verifies that a request claiming to come from a search engine's crawler
// does, as the engines document it: the reverse DNS name of the client
// address must lie below one of the crawler's domains (the table in
// crawler_visits.cc), and a forward lookup of that name must give the same
// address back.
//
// Never on the request path: Check() only reads a cache under a mutex. An
// address not seen yet is queued; the verifier's own thread runs the
// lookups with c-ares, at most `max_in_flight` at once, and the queue is
// bounded too, and so are the lookups started per second (beyond either a
// claim stays unchecked until a later request asks again, so a flood of
// distinct fake addresses costs a map look-up per request and a bounded
// number of lookups, not one each). Verdicts are cached per (address,
// crawler) for the DNS records' TTL, clamped, and the cache holds at most
// `max_cached` of them (the oldest go first). The visits of a pending
// address wait with its lookup; a genuine verdict adds them to
// CrawlerVisits' verified count.
//
// Verdicts: genuine; fake (no reverse name, a name outside the crawler's
// domains, or a name whose forward lookup does not give the address);
// unknown (a time-out or a failing server: neither counted nor refused, and
// asked again after kRetryUnknown).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/status.h"
#include "kernel/core/crawler_visits.h"

namespace quillon {

enum class CrawlerVerdict { kPending, kGenuine, kFake, kUnknown };

// What the pages ask of a verifier (a seam, so route tests can give
// verdicts of their own).
class CrawlerCheck {
 public:
  virtual ~CrawlerCheck() = default;
  // The verdict on `address` (canonical text, see http::ClientAddress)
  // claiming `crawler`, for a visit to `domain_id` on `day` (yyyymmdd).
  // Never blocks.
  virtual CrawlerVerdict Check(size_t crawler, std::string_view address, int64_t domain_id, int32_t day) = 0;
};

struct VerifierSettings {
  static constexpr size_t kDefaultMaxCached = 100'000;
  static constexpr size_t kDefaultMaxInFlight = 64;
  static constexpr size_t kDefaultMaxQueued = 4096;
  static constexpr size_t kDefaultLookupsPerSecond = 200;

  // QUILLON_CRAWLER_VERIFY: "0" turns verification off.
  bool enabled = true;
  // QUILLON_CRAWLER_RESOLVER: "host:port" or "host" of the DNS server(s),
  // comma-separated ("127.0.0.1:5353"); empty: the system's resolvers.
  std::string resolver;
  // QUILLON_CRAWLER_VERIFY_CACHE: verdicts kept at most.
  size_t max_cached = kDefaultMaxCached;
  size_t max_in_flight = kDefaultMaxInFlight;
  size_t max_queued = kDefaultMaxQueued;
  // QUILLON_CRAWLER_VERIFY_RATE: lookups started per second at most (new
  // addresses and expired verdicts alike), with bursts of up to one
  // second's worth.
  size_t max_lookups_per_second = kDefaultLookupsPerSecond;
  // One DNS query's wait (c-ares tries once).
  std::chrono::milliseconds timeout{2000};

  // The settings from the environment; problems (a value that does not
  // parse) are appended to `problems` and the default is kept.
  static VerifierSettings FromEnvironment(std::string* problems);
};

class CrawlerVerifier : public CrawlerCheck {
 public:
  // Verdicts from records with a shorter TTL are kept this long, those with
  // a longer one no longer than kMaxTtl.
  static constexpr std::chrono::seconds kMinTtl{60};
  static constexpr std::chrono::seconds kMaxTtl{24 * 3600};
  // An answer without records (NXDOMAIN, no data): fake for this long.
  static constexpr std::chrono::seconds kNegativeTtl{3600};
  // A time-out or a server failure: asked again after this.
  static constexpr std::chrono::seconds kRetryUnknown{300};
  // Visits of one pending lookup that wait for its verdict; more are only
  // claimed.
  static constexpr size_t kMaxWaitingVisits = 1024;

  struct Stats {
    uint64_t lookups = 0;      // lookups started
    uint64_t dropped = 0;      // claims not queued: the queue was full
    uint64_t over_rate = 0;    // claims not queued: over max_lookups_per_second
    size_t in_flight = 0;      // lookups running now
    size_t max_in_flight = 0;  // the most ever running at once
    size_t cached = 0;         // verdicts kept now
    uint64_t genuine = 0;      // verdicts made, by kind
    uint64_t fake = 0;
    uint64_t unknown = 0;
  };

  // `visits` (may be null) receives the verified counts; `clock` gives the
  // verdicts' expiry. Both outlive this. Fails when c-ares cannot start or
  // the resolver setting does not parse.
  static common::Result<std::unique_ptr<CrawlerVerifier>> Create(const VerifierSettings& settings,
                                                                 CrawlerVisits* visits,
                                                                 const common::Clock& clock = common::SystemClock());
  ~CrawlerVerifier() override;
  CrawlerVerifier(const CrawlerVerifier&) = delete;
  CrawlerVerifier& operator=(const CrawlerVerifier&) = delete;

  // The request path: the verdict on `address` (canonical text, see
  // http::ClientAddress) claiming `crawler`. kPending when a lookup runs or
  // was queued now; the visit (domain, day) then waits for the verdict. A
  // genuine verdict already known counts the visit as verified at once.
  // kUnknown when the queue is full or the lookups of this second are used
  // up: nothing is kept, a later request asks again. Never blocks on DNS.
  CrawlerVerdict Check(size_t crawler, std::string_view address, int64_t domain_id, int32_t day) override;

  // One pass of the verifier's work: starts queued lookups up to the cap,
  // waits up to `wait` for answers and applies them. Called by the thread;
  // tests call it directly instead of Start().
  void RunOnce(std::chrono::milliseconds wait);
  // The thread running RunOnce until Stop() (or the destructor).
  void Start();
  void Stop();

  Stats stats() const;

  class Impl;

 private:
  explicit CrawlerVerifier(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillon
