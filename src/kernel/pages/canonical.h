// One address per page: which of a domain's two names (bare or "www.") is
// canonical, the 301 that sends the other name there, and the page's
// absolute canonical address handed to templates under the key `canonical`.
//
// The mode is the group's `config`.`canonical_host` (GroupSettings), read
// with the domain map. A host is classified against its own domain record
// (the name as stored, or "www." before it), so the target of a redirect is
// always the record's other key and never redirects again; hosts that are
// not in the domain map are never redirected. A port sent with the host is
// kept when it is a number, so redirects work on any listening port. The
// host is taken as ResolveSite normalised it (routes.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kernel/core/domain_map.h"
#include "kernel/core/group_settings.h"
#include "kernel/http/request.h"
#include "kernel/pages/routes.h"
#include "kernel/template/value.h"

namespace quillon {

// The scheme and canonical host of a request's site, "http://www.a.test" or
// "http://a.test:8080": the scheme the request was served over while the
// group serves HTTPS (RequestSite::scheme), else the domain's `url` decides;
// the host is the form the mode asks for, or the (normalised) name asked
// for in mode kBoth; the port as sent.
std::string SiteOrigin(const RequestSite& where, const domainConfig& domain, CanonicalHost mode);

// The address of a request that arrived on the other name, or nullopt when
// the host is already the canonical one. `target` is the request's path and
// query as sent.
std::optional<std::string> CanonicalLocation(const RequestSite& where, std::string_view target,
                                             const domainConfig& domain, CanonicalHost mode);

// The 301 for a GET or HEAD on a served host that is not canonical; nullopt
// when the request stays (any other method, unknown host, right name).
std::optional<http::Response> CanonicalRedirect(const http::Request& request, const SiteView& site,
                                                const RequestSite& where);

// The domain's article-address prefix (`url`) with its host replaced by
// `origin` when that host is one of the domain's two names; other prefixes
// stay as stored.
std::string ArticlePrefix(const domainConfig& domain, std::string_view origin);

// The canonical addresses of the three pages.
std::string HomeCanonical(std::string_view origin);
std::string ListCanonical(std::string_view origin, int64_t w, int64_t d, int64_t page);
std::string ArticleCanonical(const domainConfig& domain, std::string_view origin, int64_t id);

// The origin of a request on its domain (where.domain, not null) under the
// group's current mode.
std::string RequestOrigin(const RequestSite& where, const SiteView& site);

// `data` (a map) with one more key.
tmpl::Value WithKey(const tmpl::Value& data, std::string key, tmpl::Value value);

}  // namespace quillon
