// The background loops' counts for the metrics endpoint: one set per
// process, added to with relaxed atomics where the work happens (a writer
// pass, the lease, a template reload) and read only when
// the endpoint is scraped.
#pragma once

#include "common/metrics/metrics.h"

namespace quillon {

struct KernelCounters {
  metrics::Counter writer_passes;
  metrics::Counter articles_written;  // new articles the writer stored
  metrics::Counter reposts_written;
  metrics::Gauge writer_last_pass_ms;
  metrics::Gauge writer_last_pass_end_unix;  // seconds since 1970; 0: no pass yet
  metrics::Gauge lease_held;                 // 1 while this kernel holds the writer lease
  metrics::Gauge lease_term_ms;
  metrics::Counter template_reloads;
  metrics::Counter template_reload_failures;
  // Page answers to crawlers by the index of KnownCrawlers(): claimed by the
  // user agent only. Verified visits (reverse DNS) get counters of their own
  // beside these when the crawler check lands.
  static constexpr size_t kMaxCrawlers = 32;
  metrics::Counter crawler_visits_claimed[kMaxCrawlers];
};

KernelCounters& Counters();

}  // namespace quillon
