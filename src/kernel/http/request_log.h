// The request log: one console line per request, written by the server
// after the response is ready:
//
//   [HTTP] 2026/12/15 - 13:20:08 | 200 |     1.234ms |       127.0.0.1 | GET     "/list?w=3&d=1"
//
// The target is quoted with control and non-ASCII bytes escaped, so a
// client cannot forge log lines or send terminal escapes to the console.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace http {

// The line, with its line break, for the given local time.
std::string FormatRequestLog(const std::tm& local_time, int status, std::chrono::nanoseconds duration,
                             std::string_view client, std::string_view method, std::string_view target);

// A duration the way the log shows it: "850µs", "1.234ms", "2.500s".
std::string FormatDuration(std::chrono::nanoseconds d);

// `s` in double quotes; '"', '\\', control bytes and bytes above 0x7e as
// escapes ("\x1b").
std::string QuoteForLog(std::string_view s);

}  // namespace http
