/*
 * Decides from a request's validators whether its copy is current. NotModified asks
 * EtagListMatches when If-None-Match is present and compares dates otherwise; the helpers narrow
 * views of the text without copying it.
 */
#include "kernel/cache/conditional.h"

#include "common/net/http_date.h"

namespace quillon {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view Opaque(std::string_view tag) {
  tag = Trim(tag);
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  return tag;
}

}  // namespace

bool EtagListMatches(std::string_view list, std::string_view etag) {
  const std::string_view want = Opaque(etag);
  while (!list.empty()) {
    // Tags are quoted and hold no comma, so a plain split is exact.
    const size_t comma = list.find(',');
    const std::string_view item = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // Empty items are skipped, so ",," matches nothing. The quotes are compared too, so a bare abc
    // does not match "abc".
    if (item == "*" || (!item.empty() && Opaque(item) == want)) return true;
  }
  return false;
}

bool NotModified(const http::Request& request, std::string_view etag, std::time_t modified) {
  if (!request.if_none_match.empty()) return EtagListMatches(request.if_none_match, etag);
  if (request.if_modified_since.empty()) return false;
  const auto since = net::ParseHttpDate(request.if_modified_since);
  // An unreadable date gives false, and so a full answer.
  return since && modified <= *since;
}

}  // namespace quillon
