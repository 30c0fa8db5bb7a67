/*
 * Converts between time_t and HTTP date text in UTC, writing one fixed form from its own English
 * names and trying each accepted form in turn when reading.
 */
#include "common/net/http_date.h"

#include <cstdio>
#include <cstring>

namespace net {

namespace {
// Indexed by tm_wday, where 0 is Sunday.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The fixed forms, tried in this order; strptime's %a/%A and %b accept
// the names in either length.
constexpr const char* kForms[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"};
}  // namespace

std::string FormatHttpDate(std::time_t t) {
  std::tm g{};
  gmtime_r(&t, &g);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[g.tm_wday], g.tm_mday, kMonths[g.tm_mon],
                g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  const std::string s(text);
  for (const char* form : kForms) {
    std::tm g{};
    const char* end = strptime(s.c_str(), form, &g);
    // The form must use up the whole text, so trailing characters fail; timegm reads the fields as
    // UTC whatever the local zone.
    if (end && *end == '\0') return timegm(&g);
  }
  return std::nullopt;
}

}  // namespace net
