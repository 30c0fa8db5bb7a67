#include "kernel/http/client_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/text.h"

namespace http {

namespace {

constexpr size_t kMaxAddressText = INET6_ADDRSTRLEN + 2;  // with brackets

// An entry of X-Forwarded-For without its port: "192.0.2.7:80" → "192.0.2.7",
// "[2001:db8::1]:443" → "2001:db8::1"; a bare IPv6 address stays whole.
std::string_view WithoutPort(std::string_view entry) {
  if (!entry.empty() && entry.front() == '[') {
    const size_t close = entry.find(']');
    // The brackets stay on, as ParseIp strips them. An unclosed bracket is passed on whole and
    // fails there.
    return close == std::string_view::npos ? entry : entry.substr(0, close + 1);
  }
  const size_t colon = entry.find(':');
  if (colon != std::string_view::npos && entry.find(':', colon + 1) == std::string_view::npos) {
    return entry.substr(0, colon);  // one colon: IPv4 with a port
  }
  return entry;
}

}  // namespace

std::optional<IpBytes> ParseIp(std::string_view text) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // The length check must precede the copy into the fixed buffer, which exists because inet_pton
  // needs a terminated string.
  if (text.empty() || text.size() > kMaxAddressText) return std::nullopt;
  char buf[kMaxAddressText + 1];
  std::memcpy(buf, text.data(), text.size());
  buf[text.size()] = '\0';
  IpBytes ip{};
  if (in_addr v4; inet_pton(AF_INET, buf, &v4) == 1) {
    ip[10] = 0xff;
    ip[11] = 0xff;
    std::memcpy(ip.data() + 12, &v4, 4);
    return ip;
  }
  if (in6_addr v6; inet_pton(AF_INET6, buf, &v6) == 1) {
    std::memcpy(ip.data(), &v6, 16);
    return ip;
  }
  return std::nullopt;
}

std::string FormatIp(const IpBytes& ip) {
  char buf[INET6_ADDRSTRLEN];
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.data(), kMapped, 12) == 0) {
    inet_ntop(AF_INET, ip.data() + 12, buf, sizeof buf);
  } else {
    inet_ntop(AF_INET6, ip.data(), buf, sizeof buf);
  }
  return buf;
}

common::Result<TrustedProxies> TrustedProxies::Parse(std::string_view list) {
  TrustedProxies out;
  for (const std::string& raw : common::SplitAny(list, {","})) {
    const std::string_view entry = common::TrimSpaces(raw);
    if (entry.empty()) continue;
    const size_t slash = entry.find('/');
    const auto ip = ParseIp(entry.substr(0, slash));
    if (!ip) return common::Status::Invalid(std::string(kTrustedProxiesSetting) + ": not an address: " + raw);
    // Judged by the spelling, not the bytes: an IPv4-mapped address written with colons counts its
    // prefix over 128 bits.
    const bool v4 = entry.substr(0, slash).find(':') == std::string_view::npos;
    Block b;
    b.base = *ip;
    b.prefix = 128;
    if (slash != std::string_view::npos) {
      const auto bits = common::ParseDecimal(entry.substr(slash + 1));
      const int64_t max = v4 ? 32 : 128;
      if (!bits || *bits < 0 || *bits > max) {
        return common::Status::Invalid(std::string(kTrustedProxiesSetting) + ": not a prefix length: " + raw);
      }
      b.prefix = static_cast<int>(*bits) + (v4 ? 96 : 0);
    }
    // The base with the host bits cleared, so matching compares whole bytes.
    for (int i = 0; i < 16; ++i) {
      // Number of leading bits of byte i inside the prefix. For 108, bytes 0 to 12 keep 8, byte 13
      // keeps 108 - 104 = 4 (mask 0xf0), and the last two keep none.
      const int keep = std::min(8, std::max(0, b.prefix - 8 * i));
      b.base[i] &= static_cast<uint8_t>(keep == 0 ? 0 : 0xff << (8 - keep));
    }
    out.blocks_.push_back(b);
  }
  return out;
}

common::Result<TrustedProxies> TrustedProxies::FromEnvironment() {
  const char* v = std::getenv(kTrustedProxiesSetting);
  return Parse(v ? v : "");
}

bool TrustedProxies::Contains(const IpBytes& ip) const {
  for (const Block& b : blocks_) {
    bool match = true;
    for (int i = 0; i < 16 && match; ++i) {
      const int keep = std::min(8, std::max(0, b.prefix - 8 * i));
      const auto mask = static_cast<uint8_t>(keep == 0 ? 0 : 0xff << (8 - keep));
      // Only the incoming byte is masked, since Parse has already masked the base. A prefix of 0
      // matches everything in the 16-byte form.
      match = (ip[i] & mask) == b.base[i];
    }
    if (match) return true;
  }
  return false;
}

bool TrustedProxies::Contains(std::string_view address) const {
  const auto ip = ParseIp(address);
  return ip && Contains(*ip);
}

std::string ClientAddress(std::string_view peer, std::string_view forwarded_for, const TrustedProxies& proxies) {
  const auto peer_ip = ParseIp(peer);
  // A peer that is no address, such as "-", is returned unchanged and the header is not looked at.
  if (!peer_ip) return std::string(peer);
  IpBytes client = *peer_ip;
  if (proxies.empty() || !proxies.Contains(client)) return FormatIp(client);
  // From the right: each entry was written by the hop to its right, which
  // is trusted as long as we go on.
  std::string_view rest = forwarded_for;
  while (!rest.empty()) {
    const size_t comma = rest.rfind(',');
    const std::string_view entry = common::TrimSpaces(comma == std::string_view::npos ? rest : rest.substr(comma + 1));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
    // Stray commas neither end the walk nor change the client found so far.
    if (entry.empty()) continue;
    const auto ip = ParseIp(WithoutPort(entry));
    if (!ip) break;
    // Set before the trust check, so the client is right however the loop ends: at the first
    // untrusted hop, at garbage (the hop before it stands) or at the left end.
    client = *ip;
    if (!proxies.Contains(client)) break;
  }
  return FormatIp(client);
}

}  // namespace http
