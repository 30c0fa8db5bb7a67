// The installation's cloud settings, kept in its `config` row and edited in
// the control centre: the service's address (`cloud_host`: a host,
// host:port, or an http(s):// address) and the account key (`cloud_key`).
// The key is shown only masked and never printed.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

struct CloudSettings {
  std::string host;  // `config`.`cloud_host`
  std::string key;   // `config`.`cloud_key`
};

// The longest key the `config` column holds.
inline constexpr size_t kMaxCloudKeyLength = 255;

// Reads `cloud_host` and `cloud_key` of `config` row 1 (NULL as "").
common::Result<CloudSettings> ReadCloudSettings(const Dblink& site);

// Checks and stores both (bound parameters). The address must be one the
// client can reach; the key must be printable ASCII without blanks. An empty
// address or key is stored as it is (the exchange then fails at its next
// account read and says why).
common::Status WriteCloudSettings(const Dblink& site, const CloudSettings& settings);

// What the control centre shows for a key: one "●" per character, at most
// 32 of them.
std::string MaskedKey(std::string_view key);

}  // namespace manager
