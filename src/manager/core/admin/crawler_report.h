// The crawler part of the report window: visits per day of the last 30 days
// by crawler, for the whole group or one domain, and the most and least
// crawled domains over the same days. Reads `crawler_visits`, which the
// kernel fills (a domain without a row had no crawler visit). Each figure
// comes twice: the visits whose user agent claims the crawler, and those of
// them DNS verified as the crawler's (rows from before verification count
// 0 there).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

inline constexpr int kCrawlerReportDays = 30;
inline constexpr int kCrawlerRankingRows = 20;

struct CrawlerDayHits {
  std::string day;  // YYYY-MM-DD
  std::string crawler;
  int64_t hits = 0;      // claimed
  int64_t verified = 0;  // of those, verified
};

struct DomainHits {
  int64_t id = 0;
  std::string domain;
  int64_t hits = 0;      // claimed
  int64_t verified = 0;  // of those, verified
};

struct DomainName {
  int64_t id = 0;
  std::string domain;
};

// The `kCrawlerReportDays` days ending with `today` (YYYY-MM-DD), oldest
// first.
std::vector<std::string> ReportDays(const std::string& today);

// Hits per day and crawler in those days; one domain when `domain_id` is
// set, the whole group otherwise.
common::Result<std::vector<CrawlerDayHits>> ReadCrawlerDays(const Dblink& site, const std::string& today,
                                                            std::optional<int64_t> domain_id);

// Per crawler, one figure per day of ReportDays(today) (0 where there is no
// row), crawlers by name: the claimed visits, or with `verified` the
// verified ones.
std::map<std::string, std::vector<int64_t>> CrawlerSeries(const std::vector<CrawlerDayHits>& rows,
                                                          const std::string& today, bool verified = false);

struct CrawlRanking {
  std::vector<DomainHits> most;   // most visits first
  std::vector<DomainHits> least;  // fewest first, domains without visits included
};

// Every domain's visits in those days; ties go to the lower id.
common::Result<CrawlRanking> ReadCrawlRanking(const Dblink& site, const std::string& today);

// Every domain, by id, for the window's choice of domain.
common::Result<std::vector<DomainName>> ReadReportDomains(const Dblink& site);

// What the lease holder's kernel pushed of one host's new pages to one
// engine ("indexnow" or "baidu"), from `push_hosts`.
struct PushStatus {
  int64_t id = 0;
  std::string domain;
  std::string engine;
  int64_t last_sent_ms = 0;  // 0: never
  int64_t today = 0;         // addresses taken on the current UTC day
  std::string last_error;    // empty: none since the last send
};

// Every host with push state, by id, IndexNow before Baidu. `now_ms` (ms
// since 1970) decides which day is today.
common::Result<std::vector<PushStatus>> ReadPushStatus(const Dblink& site, int64_t now_ms);

// Today's local date as YYYY-MM-DD.
std::string LocalToday();

}  // namespace manager
