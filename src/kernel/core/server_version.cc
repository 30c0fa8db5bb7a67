/*
 * Decides from a database server's version text whether the kernel can use that server.
 * CheckServer fetches the text over the pool and hands it to CheckServerVersion, which chooses the
 * MariaDB or the MySQL minimum and compares the leading two numbers. Nothing is kept between
 * calls.
 */
#include "kernel/core/server_version.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quillon {

namespace {

constexpr int kMariaDbMajor = 10;
constexpr int kMariaDbMinor = 6;
constexpr int kMySqlMajor = 8;
// The prefix some MariaDB servers put before their real version for old
// replication clients.
constexpr std::string_view kReplicationPrefix = "5.5.5-";

// The leading "major.minor" of `s`; false when it does not start so.
bool MajorMinor(std::string_view s, int* major, int* minor) {
  std::vector<int64_t> parts;
  size_t i = 0;
  while (parts.size() < 2) {
    // Digits stop being taken once n reaches 100000, so n is at most 999999 and fits the int casts
    // below; a longer major number then fails for want of a dot.
    int64_t n = 0;
    const size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 100000) n = n * 10 + (s[i++] - '0');
    if (i == start) return false;
    parts.push_back(n);
    if (parts.size() == 2) break;
    if (i >= s.size() || s[i] != '.') return false;
    ++i;
  }
  *major = static_cast<int>(parts[0]);
  *minor = static_cast<int>(parts[1]);
  return true;
}

}  // namespace

common::Status CheckServerVersion(std::string_view version) {
  const bool mariadb = version.find("MariaDB") != std::string_view::npos;
  std::string_view number = version;
  // Left in place, the prefix would make "5.5.5-10.6.12-MariaDB" read as 5.5 and be refused;
  // without it the numbers are 10 and 6.
  if (mariadb && number.substr(0, kReplicationPrefix.size()) == kReplicationPrefix) {
    number.remove_prefix(kReplicationPrefix.size());
  }
  int major = 0, minor = 0;
  if (!MajorMinor(number, &major, &minor)) {
    return common::Status::Invalid("database server version \"" + std::string(version) + "\" not understood");
  }
  // A higher MariaDB major passes whatever its minor (11.4), while 10.5 fails on the minor; for
  // MySQL the major alone decides.
  const bool new_enough =
      mariadb ? (major > kMariaDbMajor || (major == kMariaDbMajor && minor >= kMariaDbMinor)) : major >= kMySqlMajor;
  if (new_enough) return common::Status::Ok();
  return common::Status::Invalid("database server " + std::string(version) +
                                 " is too old: MariaDB 10.6 or MySQL 8.0 or later is needed");
}

common::Status CheckServer(db::Pool& pool) {
  auto r = pool.Query("SELECT VERSION()");
  if (!r.ok()) return r.status();
  if (r->rows.empty()) return common::Status::Internal("SELECT VERSION() gave no row");
  return CheckServerVersion(r->rows[0].Text(0));
}

}  // namespace quillon
