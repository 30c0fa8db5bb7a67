// HTTP dates ("Tue, 15 Dec 2026 13:20:08 GMT"): the Date and Last-Modified
// headers, and If-Modified-Since read back.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace net {

// The IMF-fixdate form of a time (always GMT).
std::string FormatHttpDate(std::time_t t);

// The three forms a client may send: IMF-fixdate, RFC 850
// ("Tuesday, 15-Dec-26 13:20:08 GMT") and asctime ("Tue Dec 15 13:20:08
// 2026"); nullopt for anything else.
std::optional<std::time_t> ParseHttpDate(std::string_view text);

}  // namespace net
