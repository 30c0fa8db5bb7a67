// Reading the text files operators drop into the import folders.
//
// The files come from Windows editors: a byte-order mark selects UTF-8 or
// UTF-16 (either order); without one, text that is valid UTF-8 is taken as
// UTF-8 and anything else as GB18030, the code page of Chinese Windows
// (a superset of GBK and GB2312). The result is always UTF-8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace manager {

// Limit on one import file; a larger one is refused rather than read whole.
inline constexpr size_t kMaxTextFileBytes = 256u << 20;

// The bytes of a file as UTF-8 text by the rules above.
common::Result<std::string> DecodeText(std::string_view bytes);

// Splits text into lines: a line ends at CR, LF or CR LF; a final line break
// does not start another (empty) line.
std::vector<std::string> SplitLines(std::string_view text);

// Reads a file and returns its lines, decoded.
common::Result<std::vector<std::string>> ReadTextLines(const std::string& path);

// Reads a whole file as bytes.
common::Result<std::string> ReadFileBytes(const std::string& path, size_t max_bytes = kMaxTextFileBytes);

}  // namespace manager
