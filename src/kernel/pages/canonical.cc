/*
 * Works out the single address each page should be known by and the redirect that leads there.
 * CanonicalRedirect filters requests and leaves the host comparison to CanonicalLocation, which
 * builds its result on SiteOrigin. Pages take the same origin from RequestOrigin and pass it to
 * the Home, List and Article functions, so redirects and page addresses agree. Everything is
 * computed from the arguments, and the mode is read from the site's current group.
 */
#include "kernel/pages/canonical.h"

#include <cctype>
#include <utility>
#include <vector>

#include "common/text.h"

namespace quillon {

namespace {

constexpr std::string_view kWww = "www.";

std::string_view Scheme(const domainConfig& domain) {
  return domain.url.size() >= 8 && common::EqualsNoCase(std::string_view(domain.url).substr(0, 8), "https://") ? "https"
                                                                                                               : "http";
}

// The host name (no port) requests on `name` belong to.
std::string CanonicalName(std::string_view name, const domainConfig& domain, CanonicalHost mode) {
  switch (mode) {
    case CanonicalHost::kWww:
      return std::string(kWww) + domain.domain;
    case CanonicalHost::kBare:
      return domain.domain;
    case CanonicalHost::kBoth:
      // Both names are valid in this mode, so the name asked for is returned unchanged below.
      break;
  }
  return std::string(name);
}

}  // namespace

std::string SiteOrigin(const RequestSite& where, const domainConfig& domain, CanonicalHost mode) {
  // The request's own scheme wins, and the stored url is consulted only when that is empty.
  std::string origin(where.scheme.empty() ? Scheme(domain) : std::string_view(where.scheme));
  origin += "://";
  origin += CanonicalName(where.host, domain, mode);
  // Nothing is put before the port, so it has to bring its own colon or be empty.
  origin += where.port;
  return origin;
}

std::optional<std::string> CanonicalLocation(const RequestSite& where, std::string_view target,
                                             const domainConfig& domain, CanonicalHost mode) {
  if (mode == CanonicalHost::kBoth) return std::nullopt;
  const std::string_view name = where.host;
  const bool bare = name == domain.domain;
  const bool www = !bare && name.size() == kWww.size() + domain.domain.size() && name.starts_with(kWww) &&
                   name.substr(kWww.size()) == domain.domain;
  if (!bare && !www) return std::nullopt;  // not one of this record's names
  if ((mode == CanonicalHost::kWww && www) || (mode == CanonicalHost::kBare && bare)) return std::nullopt;
  std::string location = SiteOrigin(where, domain, mode);
  // The target as sent; anything but an origin-form path goes to "/".
  location += target.starts_with('/') ? target : std::string_view("/");
  return location;
}

std::optional<http::Response> CanonicalRedirect(const http::Request& request, const SiteView& site,
                                                const RequestSite& where) {
  // Other methods are left alone because clients may repeat a redirected POST as a GET and lose
  // its body. The domain check also guards the dereference below.
  if (!site.domains || !where.domain || (request.method != "GET" && request.method != "HEAD")) return std::nullopt;
  // Kept in a local so that the test and the call below use the same group.
  const auto group = site.domains->Group();
  if (group->canonical == CanonicalHost::kBoth) return std::nullopt;
  auto location = CanonicalLocation(where, request.target, *where.domain, group->canonical);
  if (!location) return std::nullopt;
  http::Response r = http::Response::Status(301);
  r.headers.emplace_back("Location", std::move(*location));
  return r;
}

std::string ArticlePrefix(const domainConfig& domain, std::string_view origin) {
  const std::string_view url = domain.url;
  const size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return domain.url;
  const size_t host_start = scheme_end + 3;
  // The host ends at the first path, query or fragment sign, or at the end of the url.
  size_t host_end = url.find_first_of("/?#", host_start);
  if (host_end == std::string_view::npos) host_end = url.size();
  std::string_view name = url.substr(host_start, host_end - host_start);
  // The stored port plays no part in the comparison and is not carried over: the origin's port, if
  // there is one, takes its place.
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) name = name.substr(0, colon);
  const bool ours =
      common::EqualsNoCase(name, domain.domain) ||
      (name.size() == kWww.size() + domain.domain.size() && common::EqualsNoCase(name.substr(0, kWww.size()), kWww) &&
       common::EqualsNoCase(name.substr(kWww.size()), domain.domain));
  if (!ours) return domain.url;
  std::string prefix(origin);
  prefix += url.substr(host_end);
  return prefix;
}

std::string HomeCanonical(std::string_view origin) { return std::string(origin) + "/"; }

std::string ListCanonical(std::string_view origin, int64_t w, int64_t d, int64_t page) {
  std::string out(origin);
  out += "/list?w=" + std::to_string(w) + "&d=" + std::to_string(d);
  // Page 1 and anything lower leave the parameter out, so the first page has a single address.
  if (page > 1) out += "&page=" + std::to_string(page);
  return out;
}

std::string ArticleCanonical(const domainConfig& domain, std::string_view origin, int64_t id) {
  // The id follows the prefix directly, so the stored url must already end in whatever comes
  // before the id, such as "?id=".
  return ArticlePrefix(domain, origin) + std::to_string(id);
}

std::string RequestOrigin(const RequestSite& where, const SiteView& site) {
  // Without a domain map the mode falls back to kBoth, which keeps the host as requested.
  const CanonicalHost mode = site.domains ? site.domains->Group()->canonical : CanonicalHost::kBoth;
  return SiteOrigin(where, *where.domain, mode);
}

// Works on a copy of the fields and leaves `data` as it was. A value that is not a map counts as
// empty, and an existing field with the same key is not replaced: the new one is added after it.
tmpl::Value WithKey(const tmpl::Value& data, std::string key, tmpl::Value value) {
  std::vector<tmpl::Value::Field> fields;
  if (data.kind() == tmpl::Kind::kMap) fields = data.fields();
  fields.emplace_back(std::move(key), std::move(value));
  return tmpl::Value::Map(std::move(fields));
}

}  // namespace quillon
