// What a pool entry may hold. Installations place pool entries as links in
// their articles, so the pool must never carry what no site should link to:
// the link is an absolute http:// or https:// address without credentials,
// blanks or control characters, and the title is plain text. Both ends use
// these rules: the service refuses an entry that breaks them, and the
// manager does not send one.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/status.h"

namespace cloud {

// Longest title and link an entry may carry, in characters (an
// installation's local `sea` holds no more).
inline constexpr size_t kMaxTitleChars = 512;
inline constexpr size_t kMaxUrlChars = 1024;

// Ok, or Invalid with a text saying which rule the link breaks.
common::Status CheckPoolLink(std::string_view url);
// Ok, or Invalid with a text saying which rule the title breaks.
common::Status CheckPoolTitle(std::string_view title);

}  // namespace cloud
