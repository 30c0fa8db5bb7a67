/*
 * Sorts answered requests into page kinds and keeps their counts, durations and a sliding
 * one-minute figure, then hands these to the metrics exposition together with readings from the
 * server, caches, pool and loops. Two paths meet in the atomics of RequestMetrics: Count writes
 * them as answers go out, and Collect reads them during a scrape. AddKernelCollectors ties the
 * reading side together by registering one callback that visits the sources it was given. Those
 * sources keep their own totals, so nothing is gathered between scrapes.
 */
#include "kernel/app/kernel_metrics.h"

#include <time.h>

#include <string>

#include "common/article_paths.h"
#include "common/console.h"
#include "kernel/core/crawler_visits.h"
#include "kernel/core/kernel_counters.h"
#include "kernel/pages/robots_sitemap.h"
#include "kernel/pages/routes.h"
#include "kernel/spider/spider.h"

namespace quillon {

// The enum value is the index, so the table must keep the order of RequestKind and grow with it. A
// missing entry would still compile and yield an empty label, since the array's size is fixed by
// kRequestKinds.
std::string_view RequestKindName(RequestKind kind) {
  static constexpr std::string_view kNames[kRequestKinds] = {"home",    "list",   "article",  "robots",
                                                             "sitemap", "static", "redirect", "other"};
  return kNames[static_cast<size_t>(kind)];
}

RequestKind ClassifyRequest(std::string_view path, int status) {
  // Status goes before path, so a 301 for "/list" counts as a redirect and not as a list page. A
  // 304 is not among these and falls through to the kind of its path.
  if (status == 301 || status == 302 || status == 307 || status == 308) return RequestKind::kRedirect;
  if (path == "/" || path == "/index.html") return RequestKind::kHome;
  if (path == "/list") return RequestKind::kList;
  if (common::IsArticlePath(path)) return RequestKind::kArticle;
  if (path == "/robots.txt") return RequestKind::kRobots;
  if (SitemapPart(path)) return RequestKind::kSitemap;
  // The closing slash is part of the prefix: "/static/a.css" is static, while a bare "/static"
  // ends up as other.
  if (path.starts_with("/static/") || path.starts_with("/templates/")) return RequestKind::kStatic;
  return RequestKind::kOther;
}

// The coarse clock is cheap to read and its tick is far finer than the whole seconds needed here.
// Being monotonic, it does not jump when the wall clock is set, which would upset the slot ages
// LastMinute works out.
int64_t RequestMetrics::NowSecond() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return ts.tv_sec;
}

void RequestMetrics::Count(const net::AccessRecord& record) {
  const auto kind = static_cast<size_t>(ClassifyRequest(record.path, record.status));
  requests_[kind][metrics::StatusClassIndex(record.status)].Add();
  latency_[kind].Observe(record.duration);
  const int64_t now = NowSecond();
  // The second modulo 60 picks the slot: at second 125 that is slot 5, last used at second 65 or
  // earlier. The stored second tells a stale slot from a current one.
  Second& slot = seconds_[static_cast<size_t>(now % 60)];
  int64_t seen = slot.second.load(std::memory_order_relaxed);
  // The first request of a new second takes the slot over; one counted by
  // another thread in between may be lost, which a minute's figure bears.
  if (seen != now && slot.second.compare_exchange_strong(seen, now, std::memory_order_relaxed)) {
    // Of several threads that find the old second at once, the one whose exchange succeeds clears
    // the count. The others skip the reset and go on to add their own request.
    slot.count.store(0, std::memory_order_relaxed);
  }
  slot.count.fetch_add(1, std::memory_order_relaxed);
}

uint64_t RequestMetrics::LastMinute() const {
  const int64_t now = NowSecond();
  uint64_t n = 0;
  for (const Second& s : seconds_) {
    // Ages 0 to 59 count. At second 125 a slot stamped 66 is included and one stamped 65 is not,
    // though its old count is still there. The window is therefore 59 full seconds plus the part
    // of the current one. An unused slot, stamped -1, may pass the test soon after boot but adds
    // zero.
    if (now - s.second.load(std::memory_order_relaxed) < 60) n += s.count.load(std::memory_order_relaxed);
  }
  return n;
}

// The atomics are read one after another without a lock, so a scrape during traffic may see a
// request in the counters and not yet in the histogram.
void RequestMetrics::Collect(metrics::Exposition& out) const {
  for (size_t k = 0; k < kRequestKinds; ++k) {
    const std::string kind(RequestKindName(static_cast<RequestKind>(k)));
    for (size_t c = 0; c < metrics::kStatusClasses; ++c) {
      const uint64_t n = requests_[k][c].value();
      // Classes never seen stay out (2xx always shows, so every kind has a
      // series from the start).
      if (n == 0 && c != 1) continue;
      // Index c stands for the status (c + 1) * 100: 1 gives 200 and 3 gives 400.
      out.AddCounter("quillon_http_requests_total", "Requests answered, by page kind and status class.",
                     static_cast<double>(n),
                     {{"kind", kind}, {"code", std::string(metrics::StatusClass(static_cast<int>(c + 1) * 100))}});
    }
  }
  // A loop of its own keeps the series of one metric name together, as the text format wants,
  // instead of mixing counters and histograms kind by kind.
  for (size_t k = 0; k < kRequestKinds; ++k) {
    out.AddHistogram("quillon_http_request_duration_seconds",
                     "Time from the complete request head to the answer, by page kind.", latency_[k],
                     {{"kind", std::string(RequestKindName(static_cast<RequestKind>(k)))}});
  }
  out.AddGauge("quillon_http_requests_last_minute", "Requests answered in the last 60 seconds.",
               static_cast<double>(LastMinute()));
}

namespace {

// An argument of another integer type, such as int, would be ambiguous between these two
// overloads, hence the casts to uint64_t at some calls. A double holds whole numbers exactly up to
// 2^53.
double D(uint64_t v) { return static_cast<double>(v); }
double D(int64_t v) { return static_cast<double>(v); }

void CollectServer(const net::HttpServer& server, metrics::Exposition& out) {
  const net::ServerCounts c = server.counts();
  out.AddGauge("quillon_http_connections_open", "Open connections on the sites' port.", D(c.open_connections));
  out.AddCounter("quillon_http_connections_refused_total", "Connections closed at accept for a cap.",
                 D(c.refused_total_cap), {{"cap", "total"}});
  out.AddCounter("quillon_http_connections_refused_total", "Connections closed at accept for a cap.",
                 D(c.refused_address_cap), {{"cap", "per_address"}});
  out.AddCounter("quillon_http_requests_refused_total", "Requests answered 503: too many waiting for a worker.",
                 D(c.refused_queue));
}

void CollectCache(const PageCache& cache, metrics::Exposition& out) {
  const PageCache::Stats s = cache.stats();
  out.AddCounter("quillon_page_cache_hits_total", "Pages answered from the page cache.", D(s.hits));
  out.AddCounter("quillon_page_cache_misses_total", "Pages rendered for the page cache.", D(s.renders));
  out.AddCounter("quillon_page_cache_evictions_total", "Pages dropped for the page cache's memory bound.",
                 D(s.evictions));
  out.AddGauge("quillon_page_cache_bytes", "Bytes of pages held.", D(static_cast<uint64_t>(s.bytes)));
  out.AddGauge("quillon_page_cache_max_bytes", "The page cache's memory bound.",
               D(static_cast<uint64_t>(cache.max_bytes())));
  out.AddGauge("quillon_page_cache_pages", "Pages held.", D(static_cast<uint64_t>(s.pages)));
}

void CollectRows(const SharedRows& rows, metrics::Exposition& out) {
  const SharedRows::Stats s = rows.stats();
  out.AddGauge("quillon_shared_rows_bytes", "Bytes of rows many pages share held in memory.",
               D(static_cast<uint64_t>(s.bytes)));
  out.AddCounter("quillon_shared_rows_drops_total", "Domains' shared rows dropped for the memory budget.",
                 D(s.evictions));
}

// The idle count comes from a second call, so it and the lent-out count may belong to slightly
// different moments.
void CollectPool(const db::Pool& pool, metrics::Exposition& out) {
  const db::Pool::Counts c = pool.counts();
  out.AddGauge("quillon_db_connections_in_use", "Database connections lent out.", D(c.in_use));
  out.AddGauge("quillon_db_connections_idle", "Database connections kept idle.",
               D(static_cast<uint64_t>(pool.IdleCount())));
  out.AddCounter("quillon_db_connect_errors_total", "Database connections that could not be opened.",
                 D(c.connect_errors));
  out.AddCounter("quillon_db_statements_retried_total",
                 "Statements and transactions run again (lost deadlock, lost connection).", D(c.retries));
}

void CollectLoops(metrics::Exposition& out) {
  const KernelCounters& c = Counters();
  out.AddCounter("quillon_writer_passes_total", "Writer passes finished.", D(c.writer_passes.value()));
  out.AddCounter("quillon_writer_articles_total", "New articles the writer stored.", D(c.articles_written.value()));
  out.AddCounter("quillon_writer_reposts_total", "Reposts the writer stored.", D(c.reposts_written.value()));
  // Converted to double before the division, so 1500 ms comes out as 1.5 and not 1.
  out.AddGauge("quillon_writer_last_pass_duration_seconds", "How long the last writer pass took.",
               D(c.writer_last_pass_ms.value()) / 1000);
  out.AddGauge("quillon_writer_last_pass_end_time_seconds", "When the last writer pass ended (0: none yet).",
               D(c.writer_last_pass_end_unix.value()));
  out.AddCounter("quillon_spider_pages_fetched_total", "Pages the spiders fetched.",
                 D(SpiderPageCounts().fetched.value()));
  out.AddCounter("quillon_spider_pages_failed_total", "Pages the spiders failed to fetch.",
                 D(SpiderPageCounts().failed.value()));
  out.AddGauge("quillon_lease_held", "1 while this kernel holds the writer lease.", D(c.lease_held.value()));
  out.AddGauge("quillon_lease_term_seconds", "The writer lease's term.", D(c.lease_term_ms.value()) / 1000);
  out.AddCounter("quillon_template_reloads_total", "Template reloads (SIGHUP).", D(c.template_reloads.value()));
  out.AddCounter("quillon_template_reload_failures_total", "Template reloads that failed (old set kept).",
                 D(c.template_reload_failures.value()));
  const auto crawlers = KnownCrawlers();
  // The index is shared by the crawler list and the counter array, so both must keep the same
  // order. The second bound stops reads past the array: crawlers beyond kMaxCrawlers get no
  // series.
  for (size_t i = 0; i < crawlers.size() && i < KernelCounters::kMaxCrawlers; ++i) {
    out.AddCounter("quillon_crawler_visits_total", "Page answers to crawlers named by their user agent.",
                   D(c.crawler_visits_claimed[i].value()),
                   {{"crawler", std::string(crawlers[i].name)}, {"check", "claimed"}});
  }
}

}  // namespace

void AddKernelCollectors(metrics::Registry& registry, const KernelMetricSources& s) {
  // The struct is captured by value, so the caller may pass a temporary, but the objects behind
  // its pointers are read at each scrape. A pointer still null at this call stays null for the
  // callback, so sources must be set up first.
  registry.Add([s](metrics::Exposition& out) {
    if (s.requests) s.requests->Collect(out);
    if (s.server) CollectServer(*s.server, out);
    if (s.cache) CollectCache(*s.cache, out);
    if (s.rows) CollectRows(*s.rows, out);
    if (s.pool) CollectPool(*s.pool, out);
    CollectLoops(out);
    out.AddCounter("quillon_console_lines_dropped_total", "Console lines dropped: the output did not keep up.",
                   D(common::BufferedConsole::DroppedLines()));
    // Without an access log the series is absent altogether, not shown as zero.
    if (s.access_log) {
      out.AddCounter("quillon_access_log_lines_dropped_total", "Access log lines dropped: the disk did not keep up.",
                     D(s.access_log->dropped()));
    }
  });
  registry.Add(metrics::CollectProcess);
}

}  // namespace quillon
