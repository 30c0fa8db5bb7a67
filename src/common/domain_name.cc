/*
 * Turns a pasted or requested domain name into one ASCII spelling and judges whether that spelling
 * may be stored. NormalizeDomainName strips what surrounds the host, converts non-ASCII names with
 * libidn2 and hands the result to CheckDomainName for the verdict. The order of the strips
 * matters, because later steps rely on earlier ones having removed their part. NormalizeHostHeader
 * follows a shorter path without that check, and DomainNameForDisplay goes the other way, back to
 * Unicode.
 */
#include "common/domain_name.h"

#include <idn2.h>

#include <memory>

#include "common/text.h"

namespace common {

namespace {

constexpr std::string_view kWww = "www.";

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

bool HasNonAscii(std::string_view s) {
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up are negative, so without the cast the comparison
    // would never be true.
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLdh(char c) { return (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-'; }

// Blanks around a line: ASCII white space, the ideographic space U+3000
// (common in Chinese text) and a byte-order mark U+FEFF.
std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  // Different blanks can be interleaved, and removing one may uncover another, so passes repeat
  // until one leaves the length unchanged.
  while (true) {
    const size_t before = s.size();
    s = TrimWhitespace(s);
    for (std::string_view b : {kIdeographicSpace, kBom}) {
      if (s.starts_with(b)) s.remove_prefix(b.size());
      if (s.ends_with(b)) s.remove_suffix(b.size());
    }
    if (s.size() == before) return s;
  }
}

void LowerAscii(std::string* s) {
  for (char& c : *s) c = AsciiLower(c);
}

// `s` in ASCII by IDNA 2008 with the UTS #46 mapping (which lower-cases and
// maps full-width letters and the ideographic full stop).
DomainNameProblem ToAscii(std::string* s) {
  char* out = nullptr;
  const int rc = idn2_to_ascii_8z(s->c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Takes ownership before any return, so the library's buffer is released on every path.
  Idn2String owned(out);
  if (rc == IDN2_TOO_BIG_DOMAIN || rc == IDN2_TOO_BIG_LABEL) return DomainNameProblem::kTooLong;
  if (rc != IDN2_OK || !out) return DomainNameProblem::kInvalid;
  *s = out;
  return DomainNameProblem::kNone;
}

}  // namespace

DomainNameProblem CheckDomainName(std::string_view ascii) {
  if (ascii.empty()) return DomainNameProblem::kInvalid;
  // Length is only noted at first, so that a bad character, an empty label or the like is reported
  // as kInvalid even in an overlong name.
  bool too_long = ascii.size() > kMaxDomainNameChars;
  bool punycode = false;
  size_t labels = 0;
  std::string_view last;
  size_t start = 0;
  // The bound includes the size itself so that a trailing dot yields one more, empty label: for
  // "a.test." (7 characters) start reaches 7 and the name is refused, while for "a.test" it ends
  // at 7, past the size of 6.
  while (start <= ascii.size()) {
    size_t end = ascii.find('.', start);
    if (end == std::string_view::npos) end = ascii.size();
    const std::string_view label = ascii.substr(start, end - start);
    if (label.empty() || label.front() == '-' || label.back() == '-') return DomainNameProblem::kInvalid;
    for (char c : label) {
      if (!IsLdh(c)) return DomainNameProblem::kInvalid;
    }
    if (label.size() > kMaxLabelChars) too_long = true;
    if (label.starts_with("xn--")) punycode = true;
    ++labels;
    last = label;
    start = end + 1;
  }
  if (labels < 2) return DomainNameProblem::kInvalid;
  // No top-level domain is all digits: such a name is an IPv4 address.
  bool numeric = true;
  for (char c : last) numeric = numeric && IsDigit(c);
  if (numeric) return DomainNameProblem::kInvalid;
  if (too_long) return DomainNameProblem::kTooLong;
  if (punycode) {
    // The conversion checks A-labels strictly (decoding alone does not).
    std::string copy(ascii);
    // Only the verdict counts; the converted copy is thrown away.
    if (ToAscii(&copy) != DomainNameProblem::kNone) return DomainNameProblem::kInvalid;
  }
  return DomainNameProblem::kNone;
}

NormalizedDomain NormalizeDomainName(std::string_view input) {
  std::string_view s = TrimBlanks(input);
  // A scheme: letters (and "+-.") before "://".
  if (const size_t p = s.find("://"); p != std::string_view::npos) {
    bool scheme = p > 0;
    for (char c : s.substr(0, p)) {
      const char l = AsciiLower(c);
      scheme = scheme && ((l >= 'a' && l <= 'z') || IsDigit(l) || l == '+' || l == '-' || l == '.');
    }
    if (scheme) s.remove_prefix(p + 3);
  }
  if (const size_t end = s.find_first_of("/?#"); end != std::string_view::npos) s = s.substr(0, end);
  // A numeric port; any other ":" stays and makes the name invalid.
  if (const size_t colon = s.rfind(':'); colon != std::string_view::npos) {
    // Nothing after the colon counts as digits too, so "a.test:" becomes "a.test".
    bool digits = true;
    for (char c : s.substr(colon + 1)) digits = digits && IsDigit(c);
    if (digits) s = s.substr(0, colon);
  }
  if (s.ends_with('.')) s.remove_suffix(1);

  NormalizedDomain d;
  d.name = std::string(s);
  LowerAscii(&d.name);
  if (HasNonAscii(d.name)) {
    d.problem = ToAscii(&d.name);
    if (!d.ok()) return d;
    // A trailing full stop written as "。" maps to "." only now.
    if (d.name.ends_with('.')) d.name.pop_back();
  }
  if (d.name.starts_with(kWww)) d.name.erase(0, kWww.size());
  d.problem = CheckDomainName(d.name);
  return d;
}

std::string DomainNameForDisplay(std::string_view ascii) {
  if (ascii.find("xn--") == std::string_view::npos) return std::string(ascii);
  char* out = nullptr;
  const int rc = idn2_to_unicode_8z8z(std::string(ascii).c_str(), &out, 0);
  Idn2String owned(out);
  if (rc != IDN2_OK || !out) return std::string(ascii);
  return std::string(out);
}

std::string NormalizeHostHeader(std::string_view host) {
  if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (host.ends_with('.')) host.remove_suffix(1);
  std::string name(host);
  LowerAscii(&name);
  if (HasNonAscii(name)) {
    std::string ascii = name;
    if (ToAscii(&ascii) == DomainNameProblem::kNone) return ascii;
  }
  return name;
}

std::string_view DomainNameProblemText(DomainNameProblem problem) {
  switch (problem) {
    case DomainNameProblem::kNone:
      return "";
    case DomainNameProblem::kInvalid:
      return "invalid";
    case DomainNameProblem::kTooLong:
      return "too long";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

}  // namespace common
