/*
 * Decodes the parts of an HTTP request that handlers read, and manages the file descriptor and
 * ready-made answers of a response. Request::Query parses the raw query anew on each call through
 * ParseQuery, which decodes keys and values with PercentDecode. AcceptsGzip walks the header's
 * list and leaves each matching element's parameters to QualityAboveZero. These list parsers cut
 * their view from the front until nothing is left.
 */
#include "common/net/message.h"

#include <unistd.h>

#include <cctype>

#include "common/text.h"

namespace net {

namespace {

// Returns -1 for anything but a hex digit; callers must check for it before combining two digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Quality of one list element's parameters ("q=0.5"); 1 when absent. Any q
// made only of zeros ("0", "0.0", "0.000") is zero.
bool QualityAboveZero(std::string_view params) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    std::string_view p = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string_view q = Trim(p.substr(2));
      for (char c : q) {
        // One non-zero digit settles it, so "0.001" counts as above zero without parsing the
        // number.
        if (c >= '1' && c <= '9') return true;
      }
      return false;
    }
  }
  return true;
}

}  // namespace

bool AcceptsGzip(std::string_view header) {
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t semi = item.find(';');
    std::string_view coding = Trim(item.substr(0, semi));
    std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
    if (common::EqualsNoCase(coding, "gzip") || common::EqualsNoCase(coding, "x-gzip") || coding == "*") {
      if (QualityAboveZero(params)) return true;
    }
  }
  return false;
}

std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text: for "%4", i + 2 is 2 and the size is 2, so it fails.
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexDigit(s[i + 1]);
      const int lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Together with the loop's own step this passes the whole escape, so its result is not
      // decoded again: "%2541" becomes "%41".
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw_query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!raw_query.empty()) {
    const size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // The split comes before decoding, so an escaped "&" or "=" stays part of its key or value.
    // Without "=" the whole pair is the key and the value is empty.
    const size_t eq = pair.find('=');
    std::string_view key = pair.substr(0, eq);
    std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto k = PercentDecode(key, true);
    auto v = PercentDecode(value, true);
    if (!k || !v) continue;
    out.emplace_back(std::move(*k), std::move(*v));
  }
  return out;
}

std::optional<std::string> Request::Query(std::string_view name) const {
  for (auto& [k, v] : ParseQuery(raw_query)) {
    if (k == name) return v;
  }
  return std::nullopt;
}

FileBody& FileBody::operator=(FileBody&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far is closed first, or it would leak. The self-check above keeps an
    // object from closing the file it is about to keep.
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    // The source must forget the descriptor, or its destructor would close the file under the new
    // owner.
    o.fd_ = -1;
  }
  return *this;
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

Response Response::NotFound() {
  Response r;
  r.status = 404;
  r.content_type = "text/plain; charset=utf-8";
  r.body = "404 page not found";
  return r;
}

Response Response::Html(std::string body) {
  Response r;
  r.status = 200;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

}  // namespace net
