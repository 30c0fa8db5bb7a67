// Time of the cloud service's random pick as the pool grows: 10,000, 100,000
// and 1,000,000 entries of 10 accounts, one in five taken, the caller's own
// entries one in ten. For each size: the pick (mean, median, 99th
// percentile), and for comparison the scan the pick replaced (the bounds of
// the other accounts' free entries read by a range scan, then the first
// entry at the point).
//
//   cloud_pick_bench [--sizes 10000,100000,1000000] [--picks 2000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cloud/server/pool_pick.h"
#include "common/text.h"
#include "support/test_db.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCaller = "1";

std::string FlagText(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

// Grows the pool from `from` to `to` entries in one statement.
bool Grow(db::Pool& pool, int64_t from, int64_t to) {
  const std::string sql =
      "INSERT INTO `sea` (`from_mac`, `title`, `url`, `done`, `level`) "
      "SELECT CAST(`seq` % 10 + 1 AS CHAR), CONCAT('标题 ', `seq`), CONCAT('http://www.site', `seq` % 97, "
      "'.example/news?id=', `seq`), `seq` % 5 = 0, 1 FROM `seq_" +
      std::to_string(from + 1) + "_to_" + std::to_string(to) + "`";
  auto r = pool.Execute(sql);
  if (!r.ok()) std::fprintf(stderr, "generate: %s\n", r.status().message().c_str());
  return r.ok();
}

// The pick as the service made it before: the bounds by a range scan over
// the other accounts' free entries.
bool ScanPick(db::Pool& pool, std::mt19937_64& gen) {
  auto b = pool.Query("SELECT MIN(`id`), MAX(`id`) FROM `sea` WHERE `from_mac` <> ? AND `done` <> 1", {kCaller});
  if (!b.ok() || !b->rows[0][0]) return false;
  const int64_t point =
      std::uniform_int_distribution<int64_t>(common::IntOr(b->rows[0][0]), common::IntOr(b->rows[0][1]))(gen);
  auto r = pool.Query(
      "SELECT `id`, `from_mac`, `title`, `url`, `done`, `level` FROM `sea` WHERE `id` >= ? AND `from_mac` <> ? AND "
      "`done` <> 1 ORDER BY `id` LIMIT 1",
      {static_cast<long long>(point), kCaller});
  return r.ok() && !r->rows.empty();
}

struct Figures {
  double mean_us = 0, p50_us = 0, p99_us = 0;
};

template <class Fn>
Figures Time(int n, Fn&& fn) {
  std::vector<double> us;
  us.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    if (!fn()) {
      std::fprintf(stderr, "a pick failed\n");
      std::exit(1);
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(us.begin(), us.end());
  Figures f;
  for (double v : us) f.mean_us += v;
  f.mean_us /= static_cast<double>(us.size());
  f.p50_us = us[us.size() / 2];
  f.p99_us = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int64_t> sizes;
  for (const std::string& s : common::SplitAny(FlagText(argc, argv, "--sizes", "10000,100000,1000000"), {","})) {
    sizes.push_back(common::IntOr(std::string_view(s)));
  }
  const int picks = static_cast<int>(common::IntOr(std::string_view(FlagText(argc, argv, "--picks", "2000"))));
  const int scans = std::max(5, picks / 100);

  testing_support::TestDatabase scratch("schema/cloud.sql");
  if (!scratch.ok()) {
    std::fprintf(stderr, "no scratch database: %s (is scripts/db start done?)\n", scratch.error().c_str());
    return 1;
  }
  db::Pool& pool = scratch.pool();
  std::mt19937_64 gen(20261215);
  cloud::PickOptions options;
  options.uniform = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(gen); };

  std::printf("%10s %10s %12s %12s %12s %14s\n", "entries", "fill s", "pick mean", "pick p50", "pick p99",
              "old scan mean");
  int64_t have = 0;
  for (const int64_t size : sizes) {
    const auto fill_start = Clock::now();
    if (size > have && !Grow(pool, have, size)) return 1;
    have = std::max(have, size);
    (void)pool.Execute("ANALYZE TABLE `sea`");
    const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
    const Figures pick = Time(picks, [&] {
      auto r = cloud::PickFreeEntry(pool, kCaller, options);
      return r.ok() && r->rows.size() == 1 && r->rows[0].Text(1) != kCaller && r->rows[0].Text(4) == "0";
    });
    const Figures scan = Time(scans, [&] { return ScanPick(pool, gen); });
    std::printf("%10lld %10.1f %9.0f µs %9.0f µs %9.0f µs %11.0f µs\n", static_cast<long long>(size), fill_s,
                pick.mean_us, pick.p50_us, pick.p99_us, scan.mean_us);
    std::fflush(stdout);
  }
  return 0;
}
