/*
 * Builds the console line for one finished request from plain values, with no state kept between
 * calls. FormatRequestLog assembles the line from left to right, taking the duration text from
 * FormatDuration and the quoted target from QuoteForLog. Columns are padded to a minimum width and
 * never cut, so an unusually long value shifts the rest of its line.
 */
#include "kernel/http/request_log.h"

#include <cstdio>

namespace http {

std::string FormatDuration(std::chrono::nanoseconds d) {
  // A negative duration is logged as zero.
  const long long ns = d.count() < 0 ? 0 : d.count();
  char buf[48];
  if (ns < 1000000) {
    // Integer division drops the remainder: 850000 ns gives "850µs" and 999 ns gives "0µs".
    std::snprintf(buf, sizeof buf, "%lldµs", ns / 1000);
  } else if (ns < 1000000000) {
    std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(ns) / 1e6);
  } else {
    std::snprintf(buf, sizeof buf, "%.3fs", static_cast<double>(ns) / 1e9);
  }
  return buf;
}

std::string QuoteForLog(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  // The byte must be unsigned: a negative char would make the shift below index outside kHex.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c > 0x7e) {
      out += "\\x";
      // High half first: 0x1b gives kHex[1] and kHex[11], written as "\x1b".
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string FormatRequestLog(const std::tm& t, int status, std::chrono::nanoseconds duration, std::string_view client,
                             std::string_view method, std::string_view target) {
  char head[96];
  std::snprintf(head, sizeof head, "[HTTP] %04d/%02d/%02d - %02d:%02d:%02d | %3d | ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, status);
  const std::string took = FormatDuration(duration);
  std::string line = head;
  // Right-aligned columns, as wide as the common values; "µ" is two bytes
  // but one column.
  const size_t took_cols = took.size() - (took.find("µ") != std::string::npos ? 1 : 0);
  // The test also keeps the unsigned subtraction from wrapping.
  if (took_cols < 12) line.append(12 - took_cols, ' ');
  line += took;
  line += " | ";
  if (client.size() < 15) line.append(15 - client.size(), ' ');
  line += client;
  line += " | ";
  // The method is client text too: only letters reach the console as sent.
  std::string m;
  for (char c : method.substr(0, 16)) m.push_back((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? c : '?');
  line += m;
  if (m.size() < 7) line.append(7 - m.size(), ' ');
  line += ' ';
  line += QuoteForLog(target);
  line += '\n';
  return line;
}

}  // namespace http
