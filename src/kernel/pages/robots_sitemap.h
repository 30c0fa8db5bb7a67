// robots.txt and the sitemaps of every served host.
//
//   /robots.txt       the group's robots text, then "Sitemap: <origin>/sitemap.xml"
//   /sitemap.xml      the host's home page, its category lists and its articles
//                     (sitemaps.org 0.9), or, when they do not fit in one file,
//                     a sitemap index of the numbered parts
//   /sitemap-N.xml    part N (from 1) when there is an index; 404 otherwise
//
// A file holds at most kMaxSitemapUrls addresses and kMaxSitemapBytes bytes;
// the number of addresses per part is fixed in advance from the longest
// address the domain can produce, so a part never needs to be measured or
// cut after it is written. Addresses: the home page, "/list?w=…&d=…" for each
// category in order of creation, and the articles in ascending id, each the
// domain's `url` followed by its id, all under the host's canonical origin.
// `lastmod` is the date of the newest article of the home page and of each
// category, and each article's own date.
//
// Articles are read off the (`domain_id`, `id`, `date`, …) index in chunks of
// kSitemapChunkRows, each appended to the answer as it arrives: a part costs
// its own rows, never the whole table. The server gzips the answer when the
// client asks for it. Unknown hosts get 404 (a crawler reads 404 robots as
// "allow everything", where 500 would make it stop crawling).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/db.h"
#include "common/status.h"
#include "kernel/core/domain_map.h"
#include "kernel/http/request.h"
#include "kernel/pages/routes.h"

namespace quillon {

inline constexpr int64_t kMaxSitemapUrls = 50000;
inline constexpr int64_t kMaxSitemapBytes = 50LL * 1024 * 1024;
inline constexpr int64_t kSitemapChunkRows = 10000;
inline constexpr std::string_view kXmlContentType = "application/xml; charset=utf-8";
inline constexpr std::string_view kRobotsContentType = "text/plain; charset=utf-8";

http::Response RobotsTxt(const http::Request& request, const SiteView& site, const RequestSite& where);
http::Response SitemapPage(const http::Request& request, const SiteView& site, const RequestSite& where);

// 0 for "/sitemap.xml", N for "/sitemap-N.xml" (N from 1, no leading zero),
// nullopt for any other path.
std::optional<int64_t> SitemapPart(std::string_view path);

// How many addresses fit in one file when the longest one takes
// `longest_loc_bytes` (XML-escaped): at most kMaxSitemapUrls, and few enough
// that the file stays within kMaxSitemapBytes.
int64_t UrlsPerPart(size_t longest_loc_bytes);

// An address as a sitemap carries it: bytes a URI may not hold
// percent-encoded, then XML-escaped.
std::string SitemapLoc(std::string_view url);

// The sitemap file `part` (0: /sitemap.xml) of `domain` under `origin`.
// NotFound when the part does not exist. `per_part` overrides UrlsPerPart
// (tests use small parts; 0 means computed).
common::Result<std::string> BuildSitemap(db::Connection& conn, const domainConfig& domain, std::string_view origin,
                                         int64_t part, int64_t per_part = 0);

}  // namespace quillon
