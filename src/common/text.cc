/*
 * Parses text into integers and flags, and walks, slices, trims and splits strings, reporting bad
 * input through the return value rather than by throwing. The UTF-8 functions share one private
 * check, SequenceLength, which gives 1 to 4 for a well-formed sequence and 0 otherwise.
 * IsValidUtf8 stops at that 0; the functions that walk on turn it into a one-byte step, so they
 * agree on where characters begin. Results made of string_view point into the caller's buffer,
 * which must outlive them.
 */
#include "common/text.h"

#include <charconv>

namespace common {

// The digits are read as an unsigned magnitude and the sign is applied afterwards, because the
// negative range reaches one further than the positive one.
std::optional<int64_t> ParseDecimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  size_t i = 0;
  bool negative = false;
  if (text[0] == '+' || text[0] == '-') {
    negative = text[0] == '-';
    i = 1;
  }
  if (i == text.size()) return std::nullopt;
  uint64_t magnitude = 0;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(first, last, magnitude);
  // Overflow of 64 unsigned bits shows in ec; trailing text shows in ptr. "12abc" reads 12 and
  // stops at the "a", so ptr is short of last.
  if (ec != std::errc() || ptr != last) return std::nullopt;
  // from_chars accepts only digits for an unsigned type, so "+-1" and "1 " fail above.
  constexpr uint64_t kMaxPositive = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > kMaxPositive + 1) return std::nullopt;
    // The magnitude 9223372036854775808 does not fit in int64_t, so it cannot be cast and then
    // negated like the others.
    if (magnitude == kMaxPositive + 1) return INT64_MIN;
    return -static_cast<int64_t>(magnitude);
  }
  if (magnitude > kMaxPositive) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

int64_t IntOr(std::string_view value, int64_t fallback) {
  auto n = ParseDecimal(value);
  return n ? *n : fallback;
}

int64_t IntOr(const std::optional<std::string>& value, int64_t fallback) {
  if (!value) return fallback;
  return IntOr(std::string_view(*value), fallback);
}

bool IsFlagSet(const std::optional<std::string>& value) { return value && *value == "1"; }

namespace {

// Length of the well-formed UTF-8 sequence starting at s[pos], or 0 when the
// bytes there are not one.
size_t SequenceLength(std::string_view s, size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  size_t n;
  // The smallest code point that needs n bytes. A smaller result is an overlong form: C0 80
  // decodes to 0, below 0x80, and is refused.
  char32_t min;
  if (b0 < 0x80) return 1;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4;
    min = 0x10000;
  } else {
    return 0;
  }
  // This comes before the loop so that s[pos + k] stays in bounds for a sequence cut off at the
  // end.
  if (pos + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte. For E4 B8 AD, n is 3 and the mask 0x0F leaves 4; the
  // loop makes that 0x138, then 0x4E2D.
  char32_t cp = b0 & (0xFF >> (n + 1));
  for (size_t k = 1; k < n; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// *pos must be less than s.size(), since the lead byte is read without a check.
char32_t Utf8Next(std::string_view s, size_t* pos) {
  const size_t n = SequenceLength(s, *pos);
  if (n == 0) {
    ++*pos;
    return 0xFFFD;
  }
  const auto b0 = static_cast<unsigned char>(s[*pos]);
  // A single byte is taken whole: the mask for n = 1 would be 0x3F and turn "a" (0x61) into 0x21.
  char32_t cp = n == 1 ? b0 : (b0 & (0xFF >> (n + 1)));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[*pos + k]) & 0x3F);
  *pos += n;
  return cp;
}

void AppendUtf8(char32_t cp, std::string* out) {
  // Replaced before the width is chosen, so the substitute takes the three-byte branch.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool IsValidUtf8(std::string_view s) {
  for (size_t pos = 0; pos < s.size();) {
    const size_t n = SequenceLength(s, pos);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

size_t Utf8Length(std::string_view s) {
  size_t count = 0;
  for (size_t pos = 0; pos < s.size(); ++count) {
    const size_t n = SequenceLength(s, pos);
    pos += n == 0 ? 1 : n;
  }
  return count;
}

std::vector<std::string_view> Utf8Chars(std::string_view s) {
  std::vector<std::string_view> chars;
  // A character takes at least one byte, so the byte count is an upper bound and the vector does
  // not grow again.
  chars.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    size_t n = SequenceLength(s, pos);
    if (n == 0) n = 1;
    chars.push_back(s.substr(pos, n));
    pos += n;
  }
  return chars;
}

// Walks twice: over start characters to find pos, then over count more to find end. For "中文abc"
// with start 2 and count 3, pos is 6 and end is 9. A start past the end leaves both at s.size()
// and gives an empty string.
std::string Utf8Substr(std::string_view s, size_t start, size_t count) {
  size_t pos = 0;
  for (size_t i = 0; i < start && pos < s.size(); ++i) {
    const size_t n = SequenceLength(s, pos);
    pos += n == 0 ? 1 : n;
  }
  size_t end = pos;
  for (size_t i = 0; i < count && end < s.size(); ++i) {
    const size_t n = SequenceLength(s, end);
    end += n == 0 ? 1 : n;
  }
  return std::string(s.substr(pos, end - pos));
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position without moving pos, so the loop below would not
  // end.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  while (true) {
    const size_t hit = s.find(from, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s.substr(pos));
  return out;
}

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string_view TrimWhitespace(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// At each position the first separator in the list that matches wins, so order matters when one is
// a prefix of another. Empty input gives one empty piece.
std::vector<std::string> SplitAny(std::string_view s, const std::vector<std::string_view>& separators) {
  std::vector<std::string> pieces;
  std::string current;
  size_t pos = 0;
  while (pos < s.size()) {
    bool matched = false;
    for (std::string_view sep : separators) {
      if (!sep.empty() && s.substr(pos, sep.size()) == sep) {
        pieces.push_back(std::move(current));
        // A moved-from string has an unspecified value; clearing it makes the next piece start
        // empty.
        current.clear();
        pos += sep.size();
        matched = true;
        break;
      }
    }
    if (!matched) current.push_back(s[pos++]);
  }
  pieces.push_back(std::move(current));
  return pieces;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace common
