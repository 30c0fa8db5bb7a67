#include "manager/core/func.h"

#include "common/connection_string.h"

namespace manager {
namespace {

// Takes the part of *s before the first `sep`, leaving *s after it. Without
// `sep` the field is empty and *s stays as it was.
std::string TakeUntil(std::string_view* s, char sep) {
  const size_t at = s->find(sep);
  if (at == std::string_view::npos) return std::string();
  std::string field(s->substr(0, at));
  s->remove_prefix(at + 1);
  return field;
}

void Drop(std::string_view* s, size_t n) { s->remove_prefix(std::min(n, s->size())); }

}  // namespace

std::string BuildConnectionString(std::string_view address, std::string_view port, std::string_view db,
                                  std::string_view user, std::string_view pass) {
  common::ConnectionParams p;
  p.host = address;
  p.port = port;
  p.database = db;
  p.user = user;
  p.password = pass;
  return common::BuildConnectionString(p);
}

Dblink ParseConnectionString(std::string_view text) {
  auto parsed = common::ParseConnectionString(text);
  if (parsed.ok()) return Dblink::FromConnectionParams(parsed.value());

  std::string_view s = text;
  Dblink link;
  link.user = TakeUntil(&s, ':');
  link.pass = TakeUntil(&s, '@');
  Drop(&s, 4);  // "tcp("
  link.address = TakeUntil(&s, ':');
  link.port = TakeUntil(&s, ')');
  Drop(&s, 1);  // "/"
  link.db = TakeUntil(&s, '?');
  return link;
}

std::string EscapeSqlText(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    if (c == '\\' || c == '&' || c == '\'' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace manager
