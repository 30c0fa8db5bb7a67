// tillerdesk status: one look at whether all is well (manager/core/site_status.h).
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <ostream>

#include "manager/cli/args.h"
#include "manager/cli/commands.h"
#include "manager/core/site_status.h"

namespace manager::cli {

namespace {

// Picks the two or three largest units: 83 gives "1m23s", 3600 gives "1h00m" and 93784 gives "1d
// 02h03m". Seconds are dropped from one hour on. A negative value stands for a time that is not
// known.
std::string Duration(int64_t seconds) {
  if (seconds < 0) return "unknown";
  char buf[64];
  if (seconds >= 86400) {
    // int64_t is not long long on every platform, so the casts keep the arguments in step with
    // %lld.
    std::snprintf(buf, sizeof buf, "%lldd %02lldh%02lldm", static_cast<long long>(seconds / 86400),
                  static_cast<long long>(seconds % 86400 / 3600), static_cast<long long>(seconds % 3600 / 60));
  } else if (seconds >= 3600) {
    std::snprintf(buf, sizeof buf, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds % 3600 / 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lldm%02llds", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  }
  return buf;
}

// "2026-12-16 09:12:01" in local time.
std::string LocalTime(int64_t ms) {
  // strftime has no field for milliseconds, so they are cut off.
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string GiB(std::optional<uint64_t> bytes) {
  if (!bytes) return "unknown";
  char buf[32];
  // Dividing as double keeps the decimal: 1610612736 bytes print as "1.5 GiB".
  std::snprintf(buf, sizeof buf, "%.1f GiB", static_cast<double>(*bytes) / (1 << 30));
  return buf;
}

// Joins the problems with "; " and puts no separator at either end. The result is empty when there
// are none.
std::string Reason(const SiteStatus& st) {
  std::string line;
  for (const std::string& p : st.problems) line += (line.empty() ? "" : "; ") + p;
  return line;
}

// Turns a missing figure into null, so a script can tell "not known" from a real 0.
template <class T>
nlohmann::json Maybe(const std::optional<T>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// The keys stay the same in every state and unknown values become null, so a script need not test
// whether a key exists. "ok" uses the same test as the exit code.
nlohmann::json Json(const SiteStatus& st) {
  nlohmann::json j;
  j["ok"] = st.problems.empty();
  j["problems"] = st.problems;
  j["kernel"] = {
      {"running", st.pid > 0},
      {"pid", st.pid > 0 ? nlohmann::json(st.pid) : nlohmann::json(nullptr)},
      {"uptime_seconds", st.uptime_seconds >= 0 ? nlohmann::json(st.uptime_seconds) : nlohmann::json(nullptr)}};
  j["database"] = {{"reachable", st.database_reachable},
                   {"error", st.database_error},
                   {"version", st.database_version},
                   {"data_dir", st.database_data_dir},
                   {"free_bytes", Maybe(st.database_free_bytes)}};
  j["lease"] = {{"holder", st.lease_holder}, {"expires_ms", st.lease_expires_ms}, {"live", st.lease_live}};
  // pass_ended_ms decides for the whole group: without it the other pass fields say nothing, and
  // null replaces the object.
  j["last_writer_pass"] = st.pass_ended_ms ? nlohmann::json{{"ended_ms", *st.pass_ended_ms},
                                                            {"duration_ms", st.pass_duration_ms},
                                                            {"pages", st.pass_pages},
                                                            {"holder", st.pass_holder}}
                                           : nlohmann::json(nullptr);
  j["metrics"] = {{"address", st.metrics_address},
                  {"error", st.metrics_error},
                  {"requests_last_minute", Maybe(st.requests_last_minute)},
                  {"cache_hit_ratio", Maybe(st.cache_hit_ratio)}};
  j["newest_console_error"] = st.newest_console_error;
  j["site_folder_free_bytes"] = Maybe(st.site_free_bytes);
  return j;
}

// The labels are padded to 15 columns. The status tests look for these lines with their exact
// spacing, so a change here has to be made there too.
void Print(const SiteStatus& st, std::ostream& out) {
  if (st.pid > 0) {
    out << "kernel:        running, pid " << st.pid << ", up " << Duration(st.uptime_seconds) << "\n";
  } else {
    out << "kernel:        not running\n";
  }
  if (st.database_reachable) {
    out << "database:      " << st.database_version << "\n";
  } else {
    out << "database:      unreachable: " << st.database_error << "\n";
  }
  // Without a database the lease and the last pass are not known. Printing "nobody" or "none
  // recorded" would be a false statement, so both lines are left out.
  if (st.database_reachable) {
    out << "writer lease:  "
        << (st.lease_holder.empty() ? std::string("nobody") : st.lease_holder + (st.lease_live ? "" : " (expired)"))
        << "\n";
    if (st.pass_ended_ms) {
      out << "writer pass:   ended " << LocalTime(*st.pass_ended_ms) << ", took "
          << Duration(st.pass_duration_ms / 1000) << ", " << st.pass_pages << " page(s)\n";
    } else {
      out << "writer pass:   none recorded\n";
    }
  }
  // The order matters: without an address there was nothing to ask, and with an error the figures
  // below would be meaningless.
  if (st.metrics_address.empty()) {
    out << "metrics:       not set (QUILLON_METRICS_LISTEN)\n";
  } else if (!st.metrics_error.empty()) {
    out << "metrics:       " << st.metrics_address << ": " << st.metrics_error << "\n";
  } else {
    // The text stays "unknown" unless there is a ratio to overwrite it. A ratio of 0.75 prints as
    // "75.0%".
    char ratio[32] = "unknown";
    if (st.cache_hit_ratio) std::snprintf(ratio, sizeof ratio, "%.1f%%", *st.cache_hit_ratio * 100);
    // A missing request count shows as 0 here, while the JSON gives null for it.
    out << "last minute:   " << static_cast<long long>(st.requests_last_minute.value_or(0))
        << " request(s), page cache hits " << ratio << "\n";
  }
  out << "console error: " << (st.newest_console_error.empty() ? "none" : st.newest_console_error) << "\n";
  out << "disk free:     site folder " << GiB(st.site_free_bytes) << ", database data " << GiB(st.database_free_bytes)
      << "\n";
}

}  // namespace

// Reads the status once, so the output, the reason line and the exit code agree. Problems give
// kExitFailure with --json as well.
int SiteStatusCommand(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"json", false}, {"metrics", true}}, 0, 0, ctx, &a)) return kExitUsage;
  StatusSources sources;
  sources.link = ctx.link;
  sources.watch = KernelWatch{ctx.site_folder, ctx.kernel_name};
  // Empty without --metrics. The address can then come from the running kernel's environment,
  // which the status test relies on.
  sources.metrics_address = a.Value("metrics").value_or("");
  const SiteStatus st = ReadSiteStatus(sources);
  if (a.Has("json")) {
    *ctx.out << Json(st).dump(2) << "\n";
  } else {
    Print(st, *ctx.out);
    *ctx.out << (st.problems.empty() ? "status: ok" : "status: needs attention: " + Reason(st)) << "\n";
  }
  return st.problems.empty() ? kExitOk : kExitFailure;
}

}  // namespace manager::cli
