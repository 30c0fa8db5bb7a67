/*
 * Gathers one snapshot of the site's health from the kernel process, the database, the metrics
 * endpoint, the console log and the free disk space. ReadSiteStatus runs these steps in turn on a
 * single SiteStatus; a step that cannot reach its source leaves its fields unset and the next ones
 * still run, with troubles collected as sentences in problems. The order matters: the pid decides
 * whether metrics are scraped and can supply their address, and the database names the data folder
 * whose free space is measured.
 */
#include "manager/core/site_status.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>

#include "common/db.h"
#include "common/net/http_client.h"
#include "manager/core/console_log.h"
#include "manager/core/site_folder.h"

namespace manager {

namespace {

constexpr std::chrono::seconds kScrapeTimeout{3};
// The console lines searched for the newest error.
constexpr size_t kConsoleLines = 2000;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers judge
// by the content.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Seconds since process `pid` started, -1 when unknown.
int64_t Uptime(pid_t pid) {
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  // Counting starts after the last ")" because the process name may itself hold spaces or
  // parentheses; the first field there is field 3.
  for (int field = 3; field <= 22 && fields >> f; ++field) {
    if (field != 22) continue;
    std::istringstream up(ReadWhole("/proc/uptime"));
    double since_boot = 0;
    up >> since_boot;
    // Field 22 is the start time in clock ticks after boot. At 100 ticks a second, 50000 means 500
    // s, so with an uptime of 620.5 s the result is 120. The lower bound of 0 absorbs small
    // differences between the two readings.
    const double started = std::stod(f) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<int64_t>(std::max(0.0, since_boot - started));
  }
  return -1;
}

std::optional<uint64_t> FreeBytes(const std::string& path) {
  struct statvfs s {};
  if (path.empty() || statvfs(path.c_str(), &s) != 0) return std::nullopt;
  // f_bavail leaves out the blocks reserved for root and counts in units of f_frsize: 1000 blocks
  // of 4096 give 4096000 bytes.
  return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

bool OnThisMachine(const std::string& host) {
  return host.empty() || host == "localhost" || host == "127.0.0.1" || host == "::1";
}

void ReadDatabase(const StatusSources& src, SiteStatus* st) {
  auto conn = db::Connection::Open(src.link.ToConnectionParams());
  if (!conn.ok()) {
    st->database_error = conn.status().message();
    st->problems.push_back("the database cannot be reached: " + st->database_error);
    return;
  }
  st->database_reachable = true;
  if (auto r = (*conn)->Query("SELECT VERSION(), @@datadir"); r.ok() && !r->rows.empty()) {
    st->database_version = r->rows[0].Text(0);
    st->database_data_dir = r->rows[0].Text(1);
  }
  if (auto r = (*conn)->Query("SELECT `holder`, `expires_ms` FROM `writer_lease` WHERE `id` = 1");
      r.ok() && !r->rows.empty()) {
    st->lease_holder = r->rows[0].Text(0);
    // The leading "0" makes an empty text parse as 0 where stoll would throw; "1700" becomes
    // "01700", still 1700 in base 10.
    st->lease_expires_ms = std::stoll("0" + r->rows[0].Text(1));
    st->lease_live = !st->lease_holder.empty() && st->lease_expires_ms > src.now_ms;
  }
  if (auto r = (*conn)->Query("SELECT `holder`, `ended_ms`, `duration_ms`, `pages` FROM `writer_pass` WHERE `id` = 1");
      r.ok() && !r->rows.empty()) {
    st->pass_holder = r->rows[0].Text(0);
    st->pass_ended_ms = std::stoll("0" + r->rows[0].Text(1));
    st->pass_duration_ms = std::stoll("0" + r->rows[0].Text(2));
    st->pass_pages = std::stoll("0" + r->rows[0].Text(3));
  }
  // The data folder is a path on the database server's machine, so it can be measured here only
  // when the server is local.
  if (OnThisMachine(src.link.address)) st->database_free_bytes = FreeBytes(st->database_data_dir);
}

void ReadMetrics(SiteStatus* st) {
  net::ClientOptions options;
  options.connect_timeout = kScrapeTimeout;
  options.request_timeout = kScrapeTimeout;
  options.reuse_connections = false;
  net::HttpClient client(options);
  auto r = client.Send({.url = "http://" + st->metrics_address + "/metrics"});
  if (!r.ok()) {
    st->metrics_error = r.status().message();
  } else if (r->status != 200) {
    st->metrics_error = "answered " + std::to_string(r->status);
  } else {
    const ScrapedFigures f = ParseScrape(r->body);
    st->requests_last_minute = f.requests_last_minute;
    st->cache_hit_ratio = f.cache_hit_ratio;
    // Success leaves here; both failure branches fall through to the shared problem line with
    // metrics_error set.
    return;
  }
  st->problems.push_back("the metrics endpoint " + st->metrics_address + " does not answer: " + st->metrics_error);
}

}  // namespace

std::string LocalAddressFor(const std::string& listen) {
  const size_t colon = listen.rfind(':');
  if (colon == std::string::npos) return listen;
  std::string host = listen.substr(0, colon);
  const std::string port = listen.substr(colon + 1);
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  if (host == "[::]") host = "[::1]";
  return host + ":" + port;
}

// Entries are separated by NUL bytes and compared from their start with the "=" included, so
// "PORT" does not match "PORTS=1". An unreadable environment gives nullopt just like an absent
// variable, while a variable set to nothing gives an empty string.
std::optional<std::string> ProcessEnvironment(pid_t pid, const std::string& name) {
  const std::string env = ReadWhole("/proc/" + std::to_string(pid) + "/environ");
  const std::string prefix = name + "=";
  size_t at = 0;
  while (at < env.size()) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    if (env.compare(at, prefix.size(), prefix) == 0) return env.substr(at + prefix.size(), end - at - prefix.size());
    at = end + 1;
  }
  return std::nullopt;
}

ScrapedFigures ParseScrape(const std::string& text) {
  ScrapedFigures f;
  std::optional<double> hits, misses;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    if (space == std::string::npos) continue;
    // Labels remain part of the name, so a labelled series does not equal the bare names below.
    const std::string name = line.substr(0, space);
    double value = 0;
    try {
      value = std::stod(line.substr(space + 1));
    } catch (...) {
      continue;
    }
    if (name == "quillon_http_requests_last_minute") f.requests_last_minute = value;
    if (name == "quillon_page_cache_hits_total") hits = value;
    if (name == "quillon_page_cache_misses_total") misses = value;
  }
  // 30 hits and 10 misses give 0.75. With a counter absent, or both at zero, the ratio stays unset
  // instead of dividing by zero.
  if (hits && misses && *hits + *misses > 0) f.cache_hit_ratio = *hits / (*hits + *misses);
  return f;
}

std::string NewestConsoleError(const std::string& console_text) {
  std::istringstream lines(console_text);
  std::string line, newest;
  while (std::getline(lines, line)) {
    std::string lower = line;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("fail") != std::string::npos || lower.find("error") != std::string::npos ||
        line.find("出错") != std::string::npos) {
      // Later matches overwrite earlier ones, so the last matching line wins, in its original
      // letter case.
      newest = line;
    }
  }
  if (!newest.empty() && newest.back() == '\r') newest.pop_back();
  return newest;
}

SiteStatus ReadSiteStatus(const StatusSources& given) {
  StatusSources src = given;
  if (src.now_ms == 0) {
    src.now_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
  }
  SiteStatus st;
  st.pid = SupervisedKernel(src.watch);
  if (st.pid > 0) {
    st.uptime_seconds = Uptime(st.pid);
  } else {
    st.problems.push_back("the kernel is not running");
  }

  ReadDatabase(src, &st);
  // Without a database connection the lease is unknown, and that problem has already been
  // reported.
  if (st.database_reachable && !st.lease_live) st.problems.push_back("no kernel holds the writer lease");

  st.metrics_address = src.metrics_address;
  // A given address takes precedence; otherwise the running kernel's own environment tells where
  // it was asked to listen.
  if (st.metrics_address.empty() && st.pid > 0) {
    st.metrics_address = ProcessEnvironment(st.pid, "QUILLON_METRICS_LISTEN").value_or("");
  }
  if (!st.metrics_address.empty()) {
    st.metrics_address = LocalAddressFor(st.metrics_address);
    if (st.pid > 0) ReadMetrics(&st);
  }

  st.newest_console_error =
      NewestConsoleError(ConsoleLogTail(JoinPath(src.watch.site_folder, kKernelConsoleFileName), kConsoleLines));

  st.site_free_bytes = FreeBytes(src.watch.site_folder);
  if (st.site_free_bytes && *st.site_free_bytes < kMinFreeBytes) {
    st.problems.push_back("little disk space left under the site folder");
  }
  if (st.database_free_bytes && *st.database_free_bytes < kMinFreeBytes) {
    st.problems.push_back("little disk space left under the database's data folder");
  }
  return st;
}

}  // namespace manager
