// Where the cloud service answers. The operator stores the address in
// `config`.`cloud_host` as a host, host:port, or an http(s):// address (for a
// service behind a TLS proxy); this turns it into the full address of the
// service's context path.
//
//   cloud.example            → http://cloud.example:8080/datasnap/
//   10.0.0.5:9000            → http://10.0.0.5:9000/datasnap/
//   https://proxy.example    → https://proxy.example/datasnap/
//   https://proxy.example/q  → https://proxy.example/q/datasnap/
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace manager {

// The service's port when the address names none and has no scheme.
inline constexpr std::string_view kCloudDefaultPort = "8080";

common::Result<std::string> CloudServiceUrl(std::string_view cloud_host);

}  // namespace manager
