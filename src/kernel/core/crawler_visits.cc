#include "kernel/core/crawler_visits.h"

#include <array>
#include <ctime>
#include <vector>

#include "common/console.h"
#include "common/text.h"
#include "kernel/core/kernel_counters.h"

namespace quillon {

namespace {

// Tokens are lower case; an entry's second token may be empty.
constexpr std::array<CrawlerSignature, 9> kCrawlers = {{
    {"googlebot", {"googlebot", ""}},
    {"bingbot", {"bingbot", ""}},
    {"baiduspider", {"baiduspider", ""}},
    {"yandexbot", {"yandexbot", ""}},
    // "Sogou web spider", "Sogou inst spider", ...; the Sogou browser is not one.
    {"sogou", {"sogou", "spider"}},
    {"360spider", {"360spider", ""}},
    {"bytespider", {"bytespider", ""}},
    {"applebot", {"applebot", ""}},
    {"duckduckbot", {"duckduckbot", ""}},
}};

// Longer user agents are cut here before the scan: every known token sits
// well inside the first few hundred bytes.
constexpr size_t kMaxScannedBytes = 512;

std::string DayText(int32_t day) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", day / 10000, day / 100 % 100, day % 100);
  return buf;
}

}  // namespace

std::span<const CrawlerSignature> KnownCrawlers() { return kCrawlers; }

std::optional<size_t> RecognizeCrawler(std::string_view user_agent) {
  if (user_agent.size() > kMaxScannedBytes) user_agent = user_agent.substr(0, kMaxScannedBytes);
  // A lower-case copy on the stack and a few finds: well under a
  // microsecond per request.
  char buf[kMaxScannedBytes];
  for (size_t i = 0; i < user_agent.size(); ++i) {
    buf[i] = common::AsciiLower(user_agent[i]);
  }
  const std::string_view lower(buf, user_agent.size());
  for (size_t i = 0; i < kCrawlers.size(); ++i) {
    bool all = true;
    for (std::string_view t : kCrawlers[i].tokens) {
      if (!t.empty() && lower.find(t) == std::string_view::npos) {
        all = false;
        break;
      }
    }
    if (all) return i;
  }
  return std::nullopt;
}

CrawlerVisits::CrawlerVisits(const common::Clock& clock) : clock_(clock) {}

int32_t CrawlerVisits::Today() const {
  const std::time_t t = clock_.WallSeconds();
  std::tm local{};
  localtime_r(&t, &local);
  return (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
}

void CrawlerVisits::Add(size_t crawler, int64_t domain_id) {
  if (crawler < KernelCounters::kMaxCrawlers) quillon::Counters().crawler_visits_claimed[crawler].Add();
  if (crawler >= kCrawlers.size()) return;
  const Key key{Today(), domain_id, static_cast<uint32_t>(crawler)};
  std::lock_guard<std::mutex> lock(mu_);
  ++counters_[key];
}

uint64_t CrawlerVisits::PendingHits() const {
  std::lock_guard<std::mutex> lock(mu_);
  uint64_t n = 0;
  for (const auto& [k, hits] : counters_) n += hits;
  return n;
}

common::Status CrawlerVisits::Write(db::Pool& pool, const Counters& counters) {
  // Every value is the kernel's own: a date it formatted, an integer key and
  // a name from the table above; none comes from the request.
  std::string sql = "INSERT INTO `crawler_visits` (`day`,`domain_id`,`crawler`,`hits`) VALUES ";
  bool first = true;
  for (const auto& [k, hits] : counters) {
    if (!first) sql += ',';
    first = false;
    sql += "('" + DayText(k.day) + "'," + std::to_string(k.domain_id) + ",'" + std::string(kCrawlers[k.crawler].name) +
           "'," + std::to_string(hits) + ")";
  }
  sql += " ON DUPLICATE KEY UPDATE `hits`=`hits`+VALUES(`hits`)";
  auto lease = pool.Acquire();
  if (!lease.ok()) return lease.status().WithContext("crawler visits: connect");
  // The text protocol: statements of varying length are not worth keeping
  // prepared on the connection.
  auto r = (*lease)->QueryText(sql);
  if (!r.ok()) return r.status().WithContext("crawler visits: write");
  return common::Status::Ok();
}

common::Status CrawlerVisits::Flush(db::Pool& pool) {
  Counters taken;
  {
    std::lock_guard<std::mutex> lock(mu_);
    taken.swap(counters_);
  }
  if (taken.empty()) return common::Status::Ok();
  std::vector<Counters> batches(1);
  for (auto& [k, hits] : taken) {
    if (batches.back().size() == kFlushBatchRows) batches.emplace_back();
    batches.back().emplace(k, hits);
  }
  for (size_t b = 0; b < batches.size(); ++b) {
    const common::Status s = Write(pool, batches[b]);
    if (s.ok()) continue;
    // Put back what was not written; visits counted meanwhile add up.
    std::lock_guard<std::mutex> lock(mu_);
    for (size_t rest = b; rest < batches.size(); ++rest) {
      for (const auto& [k, hits] : batches[rest]) counters_[k] += hits;
    }
    return s;
  }
  return common::Status::Ok();
}

void CrawlerFlushLoop(KernelState& state, CrawlerVisits& visits) {
  auto flush = [&] {
    if (const common::Status s = visits.Flush(*state.pool); !s.ok()) common::ConsoleWrite(s.message() + "\n");
  };
  while (state.SleepFor(CrawlerVisits::kFlushPause)) flush();
  flush();
}

}  // namespace quillon
