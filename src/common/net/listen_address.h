// Where a server listens: "host:port", "[v6]:port" or ":port" (every
// address). Both the kernel and the cloud service read their listen setting
// with this one parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/status.h"

namespace net {

struct ListenAddress {
  std::string host;  // "" listens on every address
  uint16_t port = 0;
};

// "127.0.0.1:8090", "[::1]:8090", ":80"; a port of 0 picks a free one. Fails
// when there is no ":" or the port is not a number from 0 to 65535 (no sign,
// at most five digits). Blanks around the whole text are ignored.
common::Result<ListenAddress> ParseListenAddress(std::string_view text);

}  // namespace net
