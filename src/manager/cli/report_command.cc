// report: the report window's figures. The crawler visits per day of the
// last 30 days by crawler (the whole group or one site), claimed and DNS
// verified, the most and least
// crawled sites, the keyword count, the HTTPS certificates' counts and, on
// request, the keyword list; as tables, or as one JSON object for scripts.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <ostream>
#include <string>

#include "common/text.h"
#include "manager/cli/args.h"
#include "manager/cli/commands.h"
#include "manager/cli/table.h"
#include "manager/core/admin/certificates.h"
#include "manager/core/admin/crawler_report.h"
#include "manager/core/admin/keywords.h"

namespace manager::cli {
namespace {

// Serves both ends of the ranking. Starting from array() makes an empty ranking print as [], where
// a default json value would print as null.
nlohmann::json HitsJson(const std::vector<DomainHits>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const DomainHits& d : rows) {
    list.push_back({{"id", d.id}, {"domain", d.domain}, {"visits", d.hits}, {"verified", d.verified}});
  }
  return list;
}

void PrintHits(std::ostream& out, const char* heading, const std::vector<DomainHits>& rows) {
  out << "\n" << heading << "\n";
  std::vector<std::vector<std::string>> table;
  for (const DomainHits& d : rows) table.push_back({d.domain, std::to_string(d.hits), std::to_string(d.verified)});
  PrintTable(out, {"site", "visits", "verified"}, table);
}

// A push time as UTC text, "-" for never.
std::string PushTime(int64_t ms) {
  // Zero and negative times both count as never, so an unset time does not show up as a date in
  // 1970.
  if (ms <= 0) return "-";
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &utc);
  return buf;
}

// expiring_days is written beside the counts because the expiring figure depends on the window
// chosen with --expiring-days.
nlohmann::json CertificatesJson(const CertificateCounts& n) {
  return {{"hosts", n.hosts},
          {"valid", n.valid},
          {"failing", n.failing},
          {"none", n.none},
          {"imported", n.imported},
          {"expiring", n.expiring},
          {"expiring_days", n.expiring_days}};
}

// Scripts get null for a push that never happened and for a missing error, where the table shows
// "-" and an empty cell. The last_sent_ms test has to come before PushTime, which would otherwise
// put "-" into the JSON.
nlohmann::json PushJson(const std::vector<PushStatus>& rows) {
  nlohmann::json list = nlohmann::json::array();
  for (const PushStatus& p : rows) {
    list.push_back({{"id", p.id},
                    {"domain", p.domain},
                    {"engine", p.engine},
                    {"last_sent", p.last_sent_ms > 0 ? nlohmann::json(PushTime(p.last_sent_ms)) : nlohmann::json()},
                    {"sent_today", p.today},
                    {"last_error", p.last_error.empty() ? nlohmann::json() : nlohmann::json(p.last_error)}});
  }
  return list;
}

}  // namespace

// Does all its reading first and prints afterwards, so a failed read ends the command before any
// part of the report is on ctx.out. The JSON and the tables are built from the same values.
int Report(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"domain", true}, {"keywords", false}, {"json", false}, {"expiring-days", true}}, 0, 0,
                        ctx, &a)) {
    return kExitUsage;
  }
  int expiring_days = kExpiringDays;
  if (const auto days = a.Value("expiring-days")) {
    const auto n = common::ParseDecimal(*days);
    // The range is checked on the parsed number before the cast below, so the cast to int cannot
    // overflow. 0 and 3650 are both accepted.
    if (!n || *n < 0 || *n > 3650) {
      *ctx.err << "tillerdesk: --expiring-days takes a number of days from 0 to 3650\nusage: tillerdesk " << ctx.usage
               << "\n";
      return kExitUsage;
    }
    expiring_days = static_cast<int>(*n);
  }
  // Taken once and passed to every dated read, so a run that crosses midnight still uses one and
  // the same window throughout.
  const std::string today = LocalToday();
  // The window's choice of site: by id or by name, among every domain.
  std::optional<DomainName> site;
  if (const auto which = a.Value("domain")) {
    auto domains = ReadReportDomains(ctx.link);
    if (!domains.ok()) return Fail(ctx, domains.status().message());
    // A name that is not a number leaves id empty, and then only the name is compared. The first
    // domain matching by either wins.
    const auto id = common::ParseDecimal(*which);
    for (const DomainName& d : *domains) {
      if (d.domain == *which || (id && d.id == *id)) {
        site = d;
        break;
      }
    }
    // Must stop here: an empty site means the whole group further down, so a mistyped name would
    // otherwise report every site's visits.
    if (!site) return Fail(ctx, "no domain " + *which);
  }
  // Only the visits are narrowed to the chosen site. The ranking, keywords, pushes and
  // certificates below are read without it.
  auto visits = ReadCrawlerDays(ctx.link, today, site ? std::optional<int64_t>(site->id) : std::nullopt);
  if (!visits.ok()) return Fail(ctx, visits.status().message());
  auto ranking = ReadCrawlRanking(ctx.link, today);
  if (!ranking.ok()) return Fail(ctx, ranking.status().message());
  auto keyword_count = CountKeywords(ctx.link);
  if (!keyword_count.ok()) return Fail(ctx, keyword_count.status().message());
  // The list itself only when asked for: it may be millions of keywords.
  common::Result<std::vector<std::string>> keywords = std::vector<std::string>();
  // Without the flag the result keeps its empty list, which counts as ok, so the check below
  // serves both cases.
  if (a.Has("keywords")) keywords = ReadKeywordList(ctx.link);
  if (!keywords.ok()) return Fail(ctx, keywords.status().message());
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto push = ReadPushStatus(ctx.link, now_ms);
  if (!push.ok()) return Fail(ctx, push.status().message());
  // Certificates are reckoned in seconds and pushes in milliseconds, hence the division here and
  // in the count below.
  auto certificates = ReadHostCertificates(ctx.link, now_ms / 1000);
  if (!certificates.ok()) return Fail(ctx, certificates.status().message());
  const CertificateCounts certificate_counts = CountCertificates(*certificates, now_ms / 1000, expiring_days);
  const std::vector<std::string> days = ReportDays(today);
  // The table reads entry.second[i] for each index of days, so every series needs one figure per
  // day, days without visits included.
  const auto series = CrawlerSeries(*visits, today);
  const auto verified = CrawlerSeries(*visits, today, true);

  if (a.Has("json")) {
    // Starts as an object so that a window without crawlers prints {} and not null.
    nlohmann::json crawlers = nlohmann::json::object();
    for (const auto& [crawler, hits] : series) crawlers[crawler] = hits;
    nlohmann::json crawlers_verified = nlohmann::json::object();
    for (const auto& [crawler, hits] : verified) crawlers_verified[crawler] = hits;
    nlohmann::json report = {
        {"days", days},
        {"site", site ? nlohmann::json(site->domain) : nlohmann::json(nullptr)},
        {"crawler_visits", crawlers},
        {"crawler_visits_verified", crawlers_verified},
        {"most_crawled", HitsJson(ranking->most)},
        {"least_crawled", HitsJson(ranking->least)},
        {"keyword_count", *keyword_count},
        {"push", PushJson(*push)},
        {"certificates", CertificatesJson(certificate_counts)},
    };
    // The key is there only when asked for, so a script can tell a list that was not requested
    // from an empty one. keyword_count is present either way.
    if (a.Has("keywords")) report["keywords"] = *keywords;
    // Texts that are not valid UTF-8 are replaced, not a reason to fail.
    *ctx.out << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return kExitOk;
  }

  std::ostream& out = *ctx.out;
  out << "Crawler visits per day, " << days.front() << " to " << days.back() << ", "
      << (site ? site->domain : std::string("all sites")) << "\n";
  // The columns must stay in the order in which the row loop pushes its cells: day, the crawlers
  // in the order of series, total, verified.
  std::vector<std::string> header = {"day"};
  for (const auto& entry : series) header.push_back(entry.first);
  header.push_back("total");
  header.push_back("verified");
  std::vector<std::vector<std::string>> rows;
  // With two crawlers at 5 and 3 visits, of which 2 and 1 are verified, the row reads: day, 5, 3,
  // 8, 3.
  for (size_t i = 0; i < days.size(); ++i) {
    std::vector<std::string> row = {days[i]};
    int64_t total = 0;
    for (const auto& entry : series) {
      row.push_back(std::to_string(entry.second[i]));
      total += entry.second[i];
    }
    // Summed over the entries of verified itself, so it does not matter whether both series list
    // the same crawlers.
    int64_t total_verified = 0;
    for (const auto& entry : verified) total_verified += entry.second[i];
    row.push_back(std::to_string(total));
    row.push_back(std::to_string(total_verified));
    rows.push_back(std::move(row));
  }
  PrintTable(out, header, rows);
  PrintHits(out, "Most crawled sites", ranking->most);
  PrintHits(out, "Least crawled sites", ranking->least);
  // The section is left out when there are no rows, while the JSON keeps an empty push list.
  if (!push->empty()) {
    out << "\nNew pages pushed to the engines\n";
    std::vector<std::vector<std::string>> table;
    for (const PushStatus& p : *push) {
      table.push_back({p.domain, p.engine, PushTime(p.last_sent_ms), std::to_string(p.today), p.last_error});
    }
    PrintTable(out, {"site", "engine", "last sent", "today", "last error"}, table);
  }
  out << "\n" << CertificateCountsText(certificate_counts) << "\n";
  out << "\nKeywords: " << *keyword_count << "\n";
  if (a.Has("keywords")) {
    for (const std::string& w : *keywords) out << w << "\n";
  }
  return kExitOk;
}

}  // namespace manager::cli
