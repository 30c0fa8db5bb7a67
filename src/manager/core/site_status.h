// What `tillerdesk status` reports: whether all is well with the kernel of
// a site folder, read in one go from the process table, the site database,
// the kernel's metrics endpoint (when it has one), its console file and the
// file systems. Each figure that cannot be read is left unknown and, where
// it matters, named among the problems; the caller prints and exits.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/console_tick.h"
#include "manager/core/dblink.h"

namespace manager {

// Less free space than this under the site folder or the database's data
// folder needs the operator.
inline constexpr uint64_t kMinFreeBytes = uint64_t{1} << 30;

struct StatusSources {
  Dblink link;
  KernelWatch watch;  // the site folder and the kernel's name
  // The metrics endpoint ("127.0.0.1:9464"); empty: the running kernel's
  // QUILLON_METRICS_LISTEN (read from /proc), else none.
  std::string metrics_address;
  int64_t now_ms = 0;  // milliseconds since 1970; 0: the system clock
};

struct SiteStatus {
  // The kernel process.
  pid_t pid = 0;  // 0: not running
  int64_t uptime_seconds = -1;

  // The database server.
  bool database_reachable = false;
  std::string database_error;
  std::string database_version;  // "10.11.6-MariaDB-0+deb12u1"
  std::string database_data_dir;

  // The writer lease: who holds it, until when (ms since 1970).
  std::string lease_holder;
  int64_t lease_expires_ms = 0;
  bool lease_live = false;

  // The last writer pass, when one was recorded.
  std::optional<int64_t> pass_ended_ms;
  int64_t pass_duration_ms = 0;
  int64_t pass_pages = 0;
  std::string pass_holder;

  // From the metrics endpoint, when there is one.
  std::string metrics_address;
  std::string metrics_error;  // empty when it answered
  std::optional<double> requests_last_minute;
  std::optional<double> cache_hit_ratio;  // unknown before the first cached page

  std::string newest_console_error;  // the last line of the console that tells of a failure

  std::optional<uint64_t> site_free_bytes;
  std::optional<uint64_t> database_free_bytes;  // only for a server on this machine

  // What needs the operator, each a short phrase; empty: all is well.
  std::vector<std::string> problems;
};

SiteStatus ReadSiteStatus(const StatusSources& sources);

// The figures the status takes from a metrics scrape (the text format).
struct ScrapedFigures {
  std::optional<double> requests_last_minute;
  std::optional<double> cache_hit_ratio;
};
ScrapedFigures ParseScrape(const std::string& text);

// The value of environment variable `name` in process `pid`, nullopt when
// unset or unreadable.
std::optional<std::string> ProcessEnvironment(pid_t pid, const std::string& name);

// The newest line of `console_text` that tells of a failure ("failed",
// "error", "出错"), without its line break; empty when none.
std::string NewestConsoleError(const std::string& console_text);

// The address a client uses for a listen address: ":9464" and
// "0.0.0.0:9464" become "127.0.0.1:9464", "[::]:9464" "[::1]:9464"; others
// stay as they are.
std::string LocalAddressFor(const std::string& listen);

}  // namespace manager
