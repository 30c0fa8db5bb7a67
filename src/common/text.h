// The parsing conventions every program shares, and the UTF-8 helpers.
//
// Database values arrive as text (or NULL). Integers are signed decimal; NULL,
// empty or unparsable text counts as 0 unless a caller names another fallback.
// A flag is set only by exactly "1".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace common {

// Strict signed decimal: optional sign, then digits only, and it must fit in
// 64 bits. Anything else (blanks, "12abc", "", overflow) gives nullopt.
std::optional<int64_t> ParseDecimal(std::string_view text);

// NULL, empty or unparsable → `fallback`.
int64_t IntOr(const std::optional<std::string>& value, int64_t fallback = 0);
int64_t IntOr(std::string_view value, int64_t fallback = 0);

// Set only when the text is exactly "1".
bool IsFlagSet(const std::optional<std::string>& value);
inline bool IsFlagSet(std::string_view value) { return value == "1"; }

// UTF-8, counted in code points. Invalid bytes count as one character each,
// so no input can make these loop or read out of bounds.
size_t Utf8Length(std::string_view s);
// Characters [start, start + count) of `s`; clipped at the end.
std::string Utf8Substr(std::string_view s, size_t start, size_t count = std::string_view::npos);
// Splits `s` into its characters (each one a complete UTF-8 sequence or one
// invalid byte).
std::vector<std::string_view> Utf8Chars(std::string_view s);
// Decodes the code point at s[*pos] and advances *pos; invalid bytes give
// U+FFFD and advance by one.
char32_t Utf8Next(std::string_view s, size_t* pos);
// Appends the UTF-8 encoding of `cp`. A surrogate or a value past U+10FFFF has
// none, so U+FFFD stands for it (as Go's encoder does); the output is always
// well-formed.
void AppendUtf8(char32_t cp, std::string* out);
// Whether every byte of `s` belongs to a well-formed UTF-8 sequence (no
// overlong forms, surrogates or values past U+10FFFF).
bool IsValidUtf8(std::string_view s);

// Every occurrence of `from` (non-empty) replaced by `to`, left to right.
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// Removes leading and trailing ASCII spaces (only ' ').
std::string_view TrimSpaces(std::string_view s);
// Removes leading and trailing ASCII white space (space, tab, CR, LF, VT, FF).
std::string_view TrimWhitespace(std::string_view s);

// Splits on any of the given single-code-point separators (UTF-8 strings),
// keeping empty pieces.
std::vector<std::string> SplitAny(std::string_view s, const std::vector<std::string_view>& separators);

// ASCII character classes, whatever the process's locale (the <cctype>
// functions follow it, and take only values of unsigned char).
inline bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || IsAsciiDigit(c); }

// ASCII case folding, for protocol and markup names (header names, schemes,
// tag and attribute names); every other byte stays as it is, whatever the
// process's locale.
inline char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
// Whether `a` and `b` are equal but for the case of ASCII letters.
bool EqualsNoCase(std::string_view a, std::string_view b);

}  // namespace common
