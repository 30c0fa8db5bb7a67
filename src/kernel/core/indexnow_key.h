// A host's IndexNow key: the engines fetch it at /<key>.txt on the host to
// check that whoever pushes the host's pages owns it. 8 to 128 characters
// of [a-zA-Z0-9-]; the kernel makes 32 of letters and digits.
#pragma once

#include <string>
#include <string_view>

namespace quillon {

inline constexpr size_t kIndexNowKeyLength = 32;

// A new key from the process's random source.
std::string MakeIndexNowKey();

// Whether `key` has the form the engines accept.
bool IsIndexNowKey(std::string_view key);

// The key a request path names ("/<key>.txt"), empty when it names none.
std::string_view IndexNowKeyOfPath(std::string_view path);

}  // namespace quillon
