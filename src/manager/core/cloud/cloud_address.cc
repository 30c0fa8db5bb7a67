/*
 * Turns a typed cloud address into the service URL, which ends in "datasnap/". An address with an
 * http or https scheme keeps its own port and path, and gets no default port. Anything else must
 * be a host, host with port or IPv6 literal, and is given http and, if it has no port, the default
 * one.
 */
#include "manager/core/cloud/cloud_address.h"

#include <strings.h>

#include <algorithm>

#include "common/text.h"

namespace manager {
namespace {

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  // The length test comes first because a string_view need not end in a zero byte, and strncasecmp
  // could read past it.
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

bool HasBlankOrControl(std::string_view s) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // control characters.
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

}  // namespace

common::Result<std::string> CloudServiceUrl(std::string_view cloud_host) {
  const std::string_view address = common::TrimWhitespace(cloud_host);
  if (address.empty()) return common::Status::Invalid("no cloud address is set");
  if (HasBlankOrControl(address)) return common::Status::Invalid("the cloud address holds blanks");

  for (const std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (!StartsWithNoCase(address, scheme)) continue;
    std::string_view rest = address.substr(scheme.size());
    const size_t slash = rest.find('/');
    // Without a slash, `slash` is npos and substr takes the whole rest.
    const std::string_view authority = rest.substr(0, slash);
    if (authority.empty()) return common::Status::Invalid("the cloud address names no host");
    if (rest.find_first_of("?#") != std::string_view::npos) {
      return common::Status::Invalid("the cloud address may not carry a query");
    }
    std::string url(address);
    if (url.back() != '/') url += '/';
    url += "datasnap/";
    return url;
  }
  // Both accepted schemes have returned by now, so "://" means another one. Testing it before the
  // single characters gives the more fitting message.
  if (address.find("://") != std::string_view::npos) {
    return common::Status::Invalid("the cloud address must be http:// or https://");
  }
  if (address.find_first_of("/?#@") != std::string_view::npos) {
    return common::Status::Invalid("the cloud address must be a host or host:port");
  }

  std::string host_port;
  const size_t colons = static_cast<size_t>(std::count(address.begin(), address.end(), ':'));
  if (address.front() == '[') {
    // [IPv6] or [IPv6]:port
    const size_t close = address.find(']');
    if (close == std::string_view::npos) return common::Status::Invalid("the cloud address has no closing \"]\"");
    host_port = std::string(address);
    if (close + 1 == address.size()) host_port += ":" + std::string(kCloudDefaultPort);
  } else if (colons > 1) {
    // Two or more colons mean the whole text is the IPv6 address: "::1" becomes "[::1]" plus the
    // default port. Giving a port of one's own takes the bracketed form.
    host_port = "[" + std::string(address) + "]:" + std::string(kCloudDefaultPort);  // bare IPv6
  } else if (colons == 1) {
    const std::string_view port = address.substr(address.find(':') + 1);
    const auto n = common::ParseDecimal(port);
    // `!n` has to come first: it catches the empty port of "host:" before front() would read a
    // missing character. The sign tests refuse "+80", which parses as 80.
    if (!n || *n <= 0 || *n > 65535 || port.front() == '+' || port.front() == '-') {
      return common::Status::Invalid("the cloud address has a bad port");
    }
    host_port = std::string(address);
  } else {
    host_port = std::string(address) + ":" + std::string(kCloudDefaultPort);
  }
  return "http://" + host_port + "/datasnap/";
}

}  // namespace manager
