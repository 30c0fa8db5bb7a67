/*
 * Reads crawler hits and push results for the report. ReportDays turns `today` into the list of
 * days, oldest first; the visit queries take its ends as their range, and CrawlerSeries lays the
 * rows on the same list, so one `today` must go to all of them for the figures to agree.
 * ReadPushStatus works apart from that list: it derives its day from a millisecond clock in UTC,
 * while LocalToday uses the local time zone. Each reader opens its own data module and returns the
 * first query error.
 */
#include "manager/core/admin/crawler_report.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "common/text.h"
#include "manager/core/data_module.h"

namespace manager {

namespace {

// Text after the day is ignored, so `2027-01-15 08:00` gives 2027-01-15; a day that is not in the
// calendar, such as 2027-02-30, gives nullopt.
std::optional<std::chrono::sys_days> ParseDay(const std::string& text) {
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  if (std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd);
}

// The zero padding makes the texts sort in date order and lets CrawlerSeries match days by plain
// text.
std::string DayText(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buf;
}

// The first and last day of the report, for the statements.
std::pair<std::string, std::string> Span(const std::string& today) {
  const auto days = ReportDays(today);
  // An unreadable `today` becomes a range of that one text, which is only bound as a parameter.
  if (days.empty()) return {today, today};
  return {days.front(), days.back()};
}

std::vector<DomainHits> ToDomainHits(const db::ResultSet& rs) {
  std::vector<DomainHits> out;
  out.reserve(rs.rows.size());
  for (const db::Row& row : rs.rows) {
    out.push_back({common::IntOr(row[0]), row.Text(1), common::IntOr(row[2]), common::IntOr(row[3])});
  }
  return out;
}

}  // namespace

std::vector<std::string> ReportDays(const std::string& today) {
  const auto last = ParseDay(today);
  if (!last) return {};
  std::vector<std::string> days;
  days.reserve(kCrawlerReportDays);
  // Counts in whole days, so month ends need no care: with a count of 3, 2027-03-01 would give
  // 2027-02-27, 2027-02-28 and 2027-03-01.
  for (int i = kCrawlerReportDays - 1; i >= 0; --i) days.push_back(DayText(*last - std::chrono::days{i}));
  return days;
}

common::Result<std::vector<CrawlerDayHits>> ReadCrawlerDays(const Dblink& site, const std::string& today,
                                                            std::optional<int64_t> domain_id) {
  const auto [first, last] = Span(today);
  TDataModule1 dm(site);
  // Only days with visits come back; CrawlerSeries fills the gaps with zeros. A null `verified`
  // counts as 0.
  auto rs = domain_id ? dm.Query(
                            "select `day`,`crawler`,sum(`hits`),sum(coalesce(`verified`,0)) from `crawler_visits` "
                            "where `domain_id`=? and "
                            "`day` between ? and ? group by `day`,`crawler` order by `day`,`crawler`",
                            {*domain_id, first, last})
                      : dm.Query(
                            "select `day`,`crawler`,sum(`hits`),sum(coalesce(`verified`,0)) from `crawler_visits` "
                            "where `day` between ? "
                            "and ? group by `day`,`crawler` order by `day`,`crawler`",
                            {first, last});
  if (!rs.ok()) return rs.status();
  std::vector<CrawlerDayHits> out;
  out.reserve(rs->rows.size());
  for (const db::Row& row : rs->rows) {
    out.push_back({row.Text(0), row.Text(1), common::IntOr(row[2]), common::IntOr(row[3])});
  }
  return out;
}

std::map<std::string, std::vector<int64_t>> CrawlerSeries(const std::vector<CrawlerDayHits>& rows,
                                                          const std::string& today, bool verified) {
  const auto days = ReportDays(today);
  std::map<std::string, size_t> index;
  for (size_t i = 0; i < days.size(); ++i) index[days[i]] = i;
  std::map<std::string, std::vector<int64_t>> series;
  for (const CrawlerDayHits& r : rows) {
    const auto at = index.find(r.day);
    if (at == index.end()) continue;
    auto& s = series[r.crawler];
    // First row of this crawler: make one zero for every day of the report. `days` cannot be empty
    // here, as the day was just found in the index.
    if (s.empty()) s.assign(days.size(), 0);
    s[at->second] += verified ? r.verified : r.hits;
  }
  return series;
}

common::Result<CrawlRanking> ReadCrawlRanking(const Dblink& site, const std::string& today) {
  const auto [first, last] = Span(today);
  // The day range stands in the join condition: in a where clause it would drop domains without
  // visits, which the least-visited list has to show with 0 hits.
  constexpr const char* kSelect =
      "select d.`id`,d.`domain`,coalesce(sum(v.`hits`),0) as `h`,coalesce(sum(v.`verified`),0) from `domains` d "
      "left join `crawler_visits` v "
      "on v.`domain_id`=d.`id` and v.`day` between ? and ? group by d.`id`,d.`domain` ";
  TDataModule1 dm(site);
  // Same order as the placeholders: the two days in kSelect, then the limit. With few domains the
  // same one can appear in both lists.
  const db::Params span = {first, last, kCrawlerRankingRows};
  auto most = dm.Query(std::string(kSelect) + "order by `h` desc,d.`id` asc limit ?", span);
  if (!most.ok()) return most.status();
  auto least = dm.Query(std::string(kSelect) + "order by `h` asc,d.`id` asc limit ?", span);
  if (!least.ok()) return least.status();
  return CrawlRanking{ToDomainHits(*most), ToDomainHits(*least)};
}

common::Result<std::vector<DomainName>> ReadReportDomains(const Dblink& site) {
  TDataModule1 dm(site);
  auto rs = dm.Query("select `id`,`domain` from `domains` order by `id`");
  if (!rs.ok()) return rs.status();
  std::vector<DomainName> out;
  out.reserve(rs->rows.size());
  for (const db::Row& row : rs->rows) out.push_back({common::IntOr(row[0]), row.Text(1)});
  return out;
}

common::Result<std::vector<PushStatus>> ReadPushStatus(const Dblink& site, int64_t now_ms) {
  const std::chrono::year_month_day ymd(std::chrono::floor<std::chrono::days>(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(now_ms))));
  // 2027-01-15 becomes 20270115, the form compared with the stored day columns; a counter kept for
  // another day reads as 0.
  const int64_t day = static_cast<int>(ymd.year()) * 10000 +
                      static_cast<int64_t>(static_cast<unsigned>(ymd.month())) * 100 + static_cast<unsigned>(ymd.day());
  TDataModule1 dm(site);
  auto rs = dm.Query(
      "select d.`id`,d.`domain`,p.`indexnow_last_sent_ms`,if(p.`indexnow_day`=?,p.`indexnow_today`,0),"
      "p.`indexnow_last_error`,p.`baidu_last_sent_ms`,if(p.`baidu_day`=?,p.`baidu_today`,0),p.`baidu_last_error` "
      "from `push_hosts` p join `domains` d on d.`id`=p.`domain_id` order by d.`id`",
      {day, day});
  if (!rs.ok()) return rs.status();
  std::vector<PushStatus> out;
  for (const db::Row& row : rs->rows) {
    for (int e = 0; e < 2; ++e) {
      // Columns 2 to 4 hold indexnow and 5 to 7 baidu: `at` is 2, then 5, so each joined row gives
      // two entries.
      const size_t at = 2 + 3 * static_cast<size_t>(e);
      out.push_back({common::IntOr(row[0]), row.Text(1), e == 0 ? "indexnow" : "baidu", common::IntOr(row[at]),
                     common::IntOr(row[at + 1]), row.Text(at + 2)});
    }
  }
  return out;
}

std::string LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

}  // namespace manager
