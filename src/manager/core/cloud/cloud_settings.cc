/*
 * Loads and stores the cloud address and key in `config` row 1, opening a database connection for
 * each call. Writing checks both values before it connects, so a refused value never reaches the
 * table.
 */
#include "manager/core/cloud/cloud_settings.h"

#include <algorithm>

#include "common/db.h"
#include "common/text.h"
#include "manager/core/cloud/cloud_address.h"

namespace manager {

common::Result<CloudSettings> ReadCloudSettings(const Dblink& site) {
  auto conn = db::Connection::Open(site.ToConnectionParams());
  if (!conn.ok()) return conn.status();
  auto rs = (*conn)->Query("select `cloud_host`,`cloud_key` from `config` where `id`=1");
  if (!rs.ok()) return rs.status();
  CloudSettings settings;
  // Without row 1 both settings stay empty and the read still succeeds.
  if (!rs->rows.empty()) {
    settings.host = rs->rows[0].Text(0);
    settings.key = rs->rows[0].Text(1);
  }
  return settings;
}

common::Status WriteCloudSettings(const Dblink& site, const CloudSettings& settings) {
  // The trimmed host is what gets checked and stored; the key is not trimmed, so a blank around it
  // is refused below.
  const std::string host(common::TrimWhitespace(settings.host));
  if (!host.empty()) {
    if (auto url = CloudServiceUrl(host); !url.ok()) return url.status();
  }
  if (settings.key.size() > kMaxCloudKeyLength) return common::Status::Invalid("the cloud key is too long");
  // Space (0x20), DEL (0x7f) and bytes above it fail whether char is signed or not. An empty key
  // passes.
  if (!std::all_of(settings.key.begin(), settings.key.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
    return common::Status::Invalid("the cloud key may hold only letters, digits and marks, without blanks");
  }
  auto conn = db::Connection::Open(site.ToConnectionParams());
  if (!conn.ok()) return conn.status();
  auto r = (*conn)->Execute("update `config` set `cloud_host`=?,`cloud_key`=? where `id`=1", {host, settings.key});
  return r.ok() ? common::Status::Ok() : r.status();
}

std::string MaskedKey(std::string_view key) {
  constexpr size_t kMaxDots = 32;
  std::string out;
  for (size_t i = 0; i < std::min(key.size(), kMaxDots); ++i) out += "\u25CF";
  return out;
}

}  // namespace manager
