// The kernel's figures for the metrics endpoint (common/metrics): requests
// by page kind and status class with a latency histogram per kind, counted
// on the hit path with relaxed atomics only, and the collectors that read
// the rest when the endpoint is scraped: the server's connections and
// refusals, the page cache and the shared rows, the database pool, the
// loops' counts (kernel_counters.h), the console's and the access log's
// dropped lines, and the process.
//
// HTTPS handshakes and certificate states get their collector here when the
// kernel serves TLS.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/db.h"
#include "common/metrics/metrics.h"
#include "common/net/server.h"
#include "kernel/cache/page_cache.h"
#include "kernel/http/access_log.h"
#include "kernel/pages/shared_rows.h"

namespace quillon {

enum class RequestKind : size_t { kHome, kList, kArticle, kRobots, kSitemap, kStatic, kRedirect, kOther };
inline constexpr size_t kRequestKinds = 8;

std::string_view RequestKindName(RequestKind kind);
// The kind of an answered request by its path, as the routes see it; any
// 301, 302, 307 or 308 is a redirect.
RequestKind ClassifyRequest(std::string_view path, int status);

class RequestMetrics {
 public:
  RequestMetrics() = default;
  RequestMetrics(const RequestMetrics&) = delete;
  RequestMetrics& operator=(const RequestMetrics&) = delete;

  // One answered request: a few relaxed atomic additions, no lock.
  void Count(const net::AccessRecord& record);
  void Collect(metrics::Exposition& out) const;
  // Requests answered in the last 60 whole seconds (about: a second's slot
  // is reused a minute later).
  uint64_t LastMinute() const;

 private:
  static int64_t NowSecond();
  struct Second {
    std::atomic<int64_t> second{-1};
    std::atomic<uint64_t> count{0};
  };
  std::array<std::array<metrics::Counter, metrics::kStatusClasses>, kRequestKinds> requests_;
  std::array<metrics::Histogram, kRequestKinds> latency_;
  std::array<Second, 60> seconds_;
};

// What the kernel's collectors read; null members are left out.
struct KernelMetricSources {
  const RequestMetrics* requests = nullptr;
  const net::HttpServer* server = nullptr;
  const PageCache* cache = nullptr;
  const SharedRows* rows = nullptr;
  const db::Pool* pool = nullptr;
  const http::AccessLog* access_log = nullptr;
};

// Adds the kernel's collectors (and the process's) to `registry`; the
// sources outlive every scrape.
void AddKernelCollectors(metrics::Registry& registry, const KernelMetricSources& sources);

}  // namespace quillon
