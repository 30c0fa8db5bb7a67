// The client's address behind a reverse proxy.
//
// The server sees the proxy's address as the peer; the proxy names the client
// in X-Forwarded-For, appending the address it got the request from to
// whatever list the request already carried. Only the proxies the operator
// trusts (QUILLON_TRUSTED_PROXIES, comma-separated addresses or CIDR blocks,
// empty by default) are believed: the header is read only when the peer is
// one of them, from the right, and the first address that is not itself a
// trusted proxy is the client. Entries further left were written by the
// client (or by proxies nobody vouches for) and are never taken.
//
// Addresses come back in their canonical text form ("2001:db8::1", an
// IPv4-mapped IPv6 address as plain IPv4), so they can be compared and used
// as keys. Thread-safe once made: a TrustedProxies is read-only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace http {

// The setting that names the trusted proxies.
inline constexpr const char* kTrustedProxiesSetting = "QUILLON_TRUSTED_PROXIES";

// An IPv4 or IPv6 address as 16 bytes (IPv4 as IPv4-mapped IPv6).
using IpBytes = std::array<uint8_t, 16>;

// Parses an address in text form ("192.0.2.7", "2001:db8::1", "[::1]");
// nullopt when it is none.
std::optional<IpBytes> ParseIp(std::string_view text);
// The canonical text of an address: IPv4-mapped ones as IPv4.
std::string FormatIp(const IpBytes& ip);

class TrustedProxies {
 public:
  TrustedProxies() = default;  // trusts nobody

  // "10.0.0.1, 10.1.0.0/16, fd00::/8": addresses and CIDR blocks separated
  // by commas (spaces around them are ignored). Invalid names the first
  // entry that is neither.
  static common::Result<TrustedProxies> Parse(std::string_view list);
  // The list in QUILLON_TRUSTED_PROXIES; empty when it is not set.
  static common::Result<TrustedProxies> FromEnvironment();

  bool empty() const { return blocks_.empty(); }
  bool Contains(const IpBytes& ip) const;
  bool Contains(std::string_view address) const;

 private:
  struct Block {
    IpBytes base{};
    int prefix = 128;  // bits, over the 16-byte form
  };
  std::vector<Block> blocks_;
};

// The client's address for a request from `peer` (the socket's address, as
// the server gives it) carrying `forwarded_for` (the X-Forwarded-For values,
// several headers joined by ","; empty when absent):
//   - `peer` itself unless it is a trusted proxy;
//   - else the right-most entry of `forwarded_for` that is not a trusted
//     proxy;
//   - when every entry is trusted, the left-most one;
//   - an entry that is no address (garbage, "unknown") ends the walk: the
//     trusted hop to its right is the client, since nothing it passed on
//     can be believed.
// Entries may carry a port ("192.0.2.7:51234", "[2001:db8::1]:443").
std::string ClientAddress(std::string_view peer, std::string_view forwarded_for, const TrustedProxies& proxies);

}  // namespace http
