/*
 * Splits listen text at its last colon into a host and a port checked digit by digit, and answers
 * bad text with an Invalid status that quotes it.
 */
#include "common/net/listen_address.h"

#include "common/text.h"

namespace net {

namespace {
constexpr size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;
}  // namespace

common::Result<ListenAddress> ParseListenAddress(std::string_view text) {
  text = common::TrimWhitespace(text);
  // The last colon, so "[::1]:0" splits into "[::1]" and "0".
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return common::Status::Invalid("listen address \"" + std::string(text) + "\": expected host:port");
  }
  std::string_view host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string_view port = text.substr(colon + 1);
  unsigned value = 0;
  // A port of more than five digits is already refused here, so it does not matter if value wraps
  // below.
  bool ok = !port.empty() && port.size() <= kMaxPortDigits;
  for (char c : port) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!ok || value > kMaxPort) {
    return common::Status::Invalid("listen address \"" + std::string(text) + "\": bad port \"" + std::string(port) +
                                   "\"");
  }
  return ListenAddress{std::string(host), static_cast<uint16_t>(value)};
}

}  // namespace net
