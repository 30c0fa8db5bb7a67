// Reading and writing the JSON bodies of the cloud exchange with the one JSON
// library the project uses (nlohmann-json). The reader turns the library's
// parse errors into a Status and refuses nesting deeper than kMaxJsonDepth,
// so no body a peer sends can make a reader walk an unbounded tree; the
// writer never throws: bytes that are not UTF-8 go out as U+FFFD.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/status.h"

namespace exchange {

// The exchange's bodies are two levels deep; anything far deeper is refused.
inline constexpr int kMaxJsonDepth = 16;

// The whole text must be one value (white space around it allowed).
common::Result<nlohmann::json> ParseJsonDocument(std::string_view text);

// Compact text of `value`, strings as UTF-8.
std::string JsonText(const nlohmann::json& value);

}  // namespace exchange
