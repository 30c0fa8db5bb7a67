#include "common/exchange/pool_entry.h"

#include <strings.h>

#include "common/text.h"

namespace cloud {
namespace {

using common::Status;

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ::strncasecmp(s.data(), prefix.data(), prefix.size()) == 0;
}

// A code point no text shown on a page should carry: C0 and C1 controls,
// DEL, and the line and paragraph separators.
bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x2028 || cp == 0x2029; }

// Ok when `s` is valid UTF-8 without control characters.
Status CheckPlainText(std::string_view s, std::string_view what) {
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const char32_t cp = common::Utf8Next(s, &pos);
    if (cp == 0xFFFD && pos - start == 1) return Status::Invalid(std::string(what) + " is not valid UTF-8");
    if (IsControl(cp)) return Status::Invalid(std::string(what) + " holds a control character");
  }
  return Status::Ok();
}

}  // namespace

Status CheckPoolLink(std::string_view url) {
  if (url.empty()) return Status::Invalid("the link is empty");
  if (common::Utf8Length(url) > kMaxUrlChars) return Status::Invalid("the link is too long");
  if (Status s = CheckPlainText(url, "the link"); !s.ok()) return s;
  if (url.find(' ') != std::string_view::npos) return Status::Invalid("the link holds a blank");
  std::string_view rest;
  if (StartsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else if (StartsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else {
    return Status::Invalid("the link must be an absolute http:// or https:// address");
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return Status::Invalid("the link names no host");
  // "user:pass@host" would show the host a visitor does not go to; a
  // backslash is read as a slash by browsers, which moves the host.
  if (authority.find('@') != std::string_view::npos) return Status::Invalid("the link may not carry credentials");
  if (authority.find('\\') != std::string_view::npos) return Status::Invalid("the link's host holds a backslash");
  if (authority.front() == ':' || authority.front() == '.') return Status::Invalid("the link names no host");
  return Status::Ok();
}

Status CheckPoolTitle(std::string_view title) {
  if (common::TrimWhitespace(title).empty()) return Status::Invalid("the title is empty");
  if (common::Utf8Length(title) > kMaxTitleChars) return Status::Invalid("the title is too long");
  return CheckPlainText(title, "the title");
}

}  // namespace cloud
