#include "kernel/core/crawler_visits.h"

#include <array>
#include <ctime>
#include <vector>

#include "common/console.h"
#include "common/text.h"
#include "kernel/core/kernel_counters.h"

namespace quillon {

namespace {

// Tokens are lower case; an entry's second token may be empty. The domains
// are each engine's published rule for verifying its crawler by DNS (the
// reverse name must lie below one of them); an engine that publishes none
// (only address lists, or nothing) has none, and its visits are never
// counted as verified.
constexpr std::array<CrawlerSignature, 9> kCrawlers = {{
    // developers.google.com/search/docs/crawling-indexing/verifying-googlebot
    {"googlebot", {"googlebot", ""}, {"googlebot.com", "google.com", ""}},
    // bing.com/webmasters/help/how-to-verify-bingbot
    {"bingbot", {"bingbot", ""}, {"search.msn.com", "", ""}},
    // Baidu's help: names end in .baidu.com or .baidu.jp (crawl.baidu.com, ...)
    {"baiduspider", {"baiduspider", ""}, {"baidu.com", "baidu.jp", ""}},
    // yandex.com/support/webmaster/robot-workings/check-yandex-robots.html
    {"yandexbot", {"yandexbot", ""}, {"yandex.ru", "yandex.net", "yandex.com"}},
    // "Sogou web spider", "Sogou inst spider", ...; the Sogou browser is not
    // one. Its crawlers answer as *.crawl.sogou.com.
    {"sogou", {"sogou", "spider"}, {"crawl.sogou.com", "", ""}},
    {"360spider", {"360spider", ""}, {"", "", ""}},
    {"bytespider", {"bytespider", ""}, {"", "", ""}},
    // support.apple.com/en-us/119829: *.applebot.apple.com
    {"applebot", {"applebot", ""}, {"applebot.apple.com", "", ""}},
    // DuckDuckGo publishes addresses, not names.
    {"duckduckbot", {"duckduckbot", ""}, {"", "", ""}},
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

bool HostOfCrawler(size_t crawler, std::string_view host) {
  if (crawler >= kCrawlers.size()) return false;
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  for (std::string_view domain : kCrawlers[crawler].domains) {
    if (domain.empty() || host.size() < domain.size() + 2) continue;
    const std::string_view tail = host.substr(host.size() - domain.size());
    if (host[host.size() - domain.size() - 1] == '.' && common::EqualsNoCase(tail, domain)) return true;
  }
  return false;
}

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
  common::MutexLock lock(mu_);
  ++counters_[key].hits;
}

void CrawlerVisits::AddVerified(size_t crawler, int64_t domain_id, int32_t day, uint64_t n) {
  if (crawler >= kCrawlers.size() || n == 0) return;
  const Key key{day, domain_id, static_cast<uint32_t>(crawler)};
  common::MutexLock lock(mu_);
  counters_[key].verified += n;
}

uint64_t CrawlerVisits::PendingHits() const {
  common::MutexLock lock(mu_);
  uint64_t n = 0;
  for (const auto& [k, c] : counters_) n += c.hits;
  return n;
}

uint64_t CrawlerVisits::PendingVerified() const {
  common::MutexLock lock(mu_);
  uint64_t n = 0;
  for (const auto& [k, c] : counters_) n += c.verified;
  return n;
}

common::Status CrawlerVisits::Write(db::Pool& pool, const Counters& counters) {
  // Every value is the kernel's own: a date it formatted, an integer key and
  // a name from the table above; none comes from the request.
  std::string sql = "INSERT INTO `crawler_visits` (`day`,`domain_id`,`crawler`,`hits`,`verified`) VALUES ";
  bool first = true;
  for (const auto& [k, c] : counters) {
    if (!first) sql += ',';
    first = false;
    sql += "('" + DayText(k.day) + "'," + std::to_string(k.domain_id) + ",'" + std::string(kCrawlers[k.crawler].name) +
           "'," + std::to_string(c.hits) + "," + std::to_string(c.verified) + ")";
  }
  // A row from before verification has NULL there: not checked, not 0.
  sql +=
      " ON DUPLICATE KEY UPDATE `hits`=`hits`+VALUES(`hits`),"
      "`verified`=IFNULL(`verified`,0)+VALUES(`verified`)";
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
    common::MutexLock lock(mu_);
    taken.swap(counters_);
  }
  if (taken.empty()) return common::Status::Ok();
  std::vector<Counters> batches(1);
  for (auto& [k, c] : taken) {
    if (batches.back().size() == kFlushBatchRows) batches.emplace_back();
    batches.back().emplace(k, c);
  }
  for (size_t b = 0; b < batches.size(); ++b) {
    const common::Status s = Write(pool, batches[b]);
    if (s.ok()) continue;
    // Put back what was not written; visits counted meanwhile add up.
    common::MutexLock lock(mu_);
    for (size_t rest = b; rest < batches.size(); ++rest) {
      for (const auto& [k, c] : batches[rest]) {
        counters_[k].hits += c.hits;
        counters_[k].verified += c.verified;
      }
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
