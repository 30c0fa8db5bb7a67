// The kernel's route table: which page or folder answers a request.
//
//   "/", "/index.html"                       home page (the domain's index_tem)
//   "/list?w=&d=&page="                      category list (list_tem)
//   "/news", "/info", "/read", "/thread",
//   "/topic", "/view", "/book", "/tid",
//   "/link", "/articles" with "?id="         article page (content_tem)
//   "/robots.txt", "/sitemap.xml",
//   "/sitemap-N.xml"                         for crawlers (robots_sitemap.h)
//   "/static/...", "/templates/..."          files of those folders
//   anything else                            404
//
// Before anything else, a GET or HEAD on a served host's other name is sent
// to the canonical one with a 301 when the group asks for it (canonical.h).
// Each page answer to a known crawler is counted (crawler_visits.h); the
// pages hand templates their canonical address under the key `canonical`.
//
// Pages answer GET only, folders GET and HEAD. A request's site is worked
// out once, where the route begins (ResolveSite): the Host header in the
// domain map's form (lower case, no port, no trailing dot, ASCII) looked up
// in the map; every step after takes that result. An unknown host,
// a bad parameter, a failed read or a failed render answer 500 with an empty
// body. Handlers see only the request and the SiteView, never a socket, and
// leave their one console line (the host) in the response for the server to
// print.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/db.h"
#include "kernel/cache/page_cache.h"
#include "kernel/core/crawler_visits.h"
#include "kernel/core/domain_map.h"
#include "kernel/http/request.h"
#include "kernel/http/static_files.h"
#include "kernel/pages/page_data.h"
#include "kernel/template/template_set.h"

namespace quillon {

// What the handlers read: all of it is shared by every request and safe to
// use from many threads.
struct SiteView {
  // Rendered pages kept between requests (kernel/cache); null: every page
  // is read from the database.
  PageCache* cache = nullptr;
  // Rows many pages share, kept under the same freshness rule; null: each
  // page reads them.
  SharedRows* rows = nullptr;
  const DomainMap* domains = nullptr;
  db::Pool* pool = nullptr;
  std::shared_ptr<const tmpl::TemplateSet> templates;
  const http::StaticFolder* static_folder = nullptr;
  const http::StaticFolder* templates_folder = nullptr;
  // Counts page answers to crawlers; none: nothing is counted.
  CrawlerVisits* visits = nullptr;
};

// A request's site: its host as the domain map is keyed, the numeric port
// it was sent with, and the domain the host names (null: none).
struct RequestSite {
  std::string host;  // common::NormalizeHostHeader of the Host header
  std::string port;  // ":8080" when the header ends in a numeric port, else ""
  std::shared_ptr<const domainConfig> domain;
};

RequestSite ResolveSite(const http::Request& request, const SiteView& site);

http::Response Route(const http::Request& request, const SiteView& site);

// The three pages, for a request already routed to them.
http::Response HomePage(const http::Request& request, const SiteView& site, const RequestSite& where);
http::Response ListPage(const http::Request& request, const SiteView& site, const RequestSite& where);
http::Response ArticlePage(const http::Request& request, const SiteView& site, const RequestSite& where);

// The list page's query (w, d, page), nullopt when w or d is not a decimal
// integer.
std::optional<ListQuery> ParseListQuery(const http::Request& request);

// True for the ten article paths.
bool IsArticlePath(std::string_view path);

// Counts the request when its user agent is a known crawler's and its host
// a served domain. Every page answer passes here, whatever produces it.
void NoteCrawlerVisit(const http::Request& request, const SiteView& site, const RequestSite& where);

}  // namespace quillon
