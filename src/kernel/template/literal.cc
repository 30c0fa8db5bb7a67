/*
 * Turns the source text of literal tokens into values. The lexer only finds where a literal ends
 * and lets bad escapes and odd numbers through, so it is the false returned here that refuses
 * them. Unquote and ParseNumber share no state and do not depend on each other.
 */
#include "kernel/template/literal.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "common/text.h"

namespace tmpl {

// Needs both quotes present, since it reads q[0] and cuts one byte off each end. On false, *out
// may hold the part decoded so far.
bool Unquote(std::string_view q, std::string* out) {
  out->clear();
  char quote = q[0];
  if (quote == '`') {
    out->assign(q.substr(1, q.size() - 2));
    // Raw strings drop carriage returns, as Go source does.
    std::string clean;
    for (char c : *out)
      if (c != '\r') clean.push_back(c);
    *out = clean;
    return true;
  }
  std::string_view s = q.substr(1, q.size() - 2);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    c = s[i];
    // Reads n digits and leaves i on the last one, as the outer loop steps past it: \x41 gives 4 *
    // 16 + 1 = 65, 'A'.
    auto hex = [&](int n, uint32_t* v) {
      *v = 0;
      for (int k = 0; k < n; ++k) {
        if (++i >= s.size() || !isxdigit(static_cast<unsigned char>(s[i]))) return false;
        char h = s[i];
        *v = *v * 16 + static_cast<uint32_t>(common::IsAsciiDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      return true;
    };
    uint32_t v;
    switch (c) {
      case 'a':
        out->push_back('\a');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'v':
        out->push_back('\v');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '\'':
        if (quote != '\'') return false;
        out->push_back('\'');
        break;
      case '"':
        if (quote != '"') return false;
        out->push_back('"');
        break;
      case 'x':
        if (!hex(2, &v)) return false;
        out->push_back(static_cast<char>(v));
        break;
      case 'u':
        if (!hex(4, &v)) return false;
        common::AppendUtf8(v, out);
        break;
      case 'U':
        if (!hex(8, &v) || v > 0x10FFFF) return false;
        common::AppendUtf8(v, out);
        break;
      default:
        // Exactly three octal digits are needed. The loop ends one past the third, hence the step
        // back. \101 gives 65; \400 is 256 and does not fit a byte.
        if (c >= '0' && c <= '7') {
          v = 0;
          for (int k = 0; k < 3; ++k, ++i) {
            if (i >= s.size() || s[i] < '0' || s[i] > '7') return false;
            v = v * 8 + static_cast<uint32_t>(s[i] - '0');
          }
          --i;
          if (v > 255) return false;
          out->push_back(static_cast<char>(v));
          break;
        }
        return false;
    }
  }
  return true;
}

bool ParseNumber(std::string_view text, Value* out) {
  std::string s;
  for (char c : text)
    if (c != '_') s.push_back(c);
  if (s.empty() || s.back() == 'i') return false;
  bool neg = false;
  std::string_view b = s;
  if (b[0] == '+' || b[0] == '-') {
    neg = b[0] == '-';
    b.remove_prefix(1);
  }
  int base = 10;
  bool is_float = false;
  if (b.size() > 1 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
    base = 16;
    b.remove_prefix(2);
    is_float = b.find_first_of(".pP") != std::string_view::npos;
  } else if (b.size() > 1 && b[0] == '0' && (b[1] == 'o' || b[1] == 'O')) {
    base = 8;
    b.remove_prefix(2);
  } else if (b.size() > 1 && b[0] == '0' && (b[1] == 'b' || b[1] == 'B')) {
    base = 2;
    b.remove_prefix(2);
  } else if (b.find_first_of(".eE") != std::string_view::npos) {
    is_float = true;
  } else if (b.size() > 1 && b[0] == '0') {
    // 010 is 8 and 09 fails. The float test comes first, so 0.5 stays decimal, as does a lone 0.
    base = 8;
    b.remove_prefix(1);
  }
  // Catches a lone sign and a prefix without digits, such as 0x.
  if (b.empty()) return false;
  if (is_float) {
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return false;
    *out = Value(d);
    return true;
  }
  uint64_t u = 0;
  auto r = std::from_chars(b.data(), b.data() + b.size(), u, base);
  if (r.ptr != b.data() + b.size()) return false;
  // The digits are read without their sign, so the limit is 2^63 for negatives and 2^63 - 1
  // otherwise. On overflow from_chars leaves u at 0, so its error code is needed too.
  // 9223372036854775808 becomes a float; a hex number of that size is refused.
  if (r.ec == std::errc::result_out_of_range || u > (neg ? (uint64_t{1} << 63) : uint64_t{INT64_MAX})) {
    if (base != 10) return false;
    *out = Value(std::strtod(s.c_str(), nullptr));
    return true;
  }
  *out = Value(neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u));
  return true;
}

}  // namespace tmpl
