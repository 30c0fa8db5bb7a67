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
// Pages answer GET only, folders GET and HEAD. A page request's site is the
// host name without its port, looked up in the domain map; an unknown host,
// a bad parameter, a missing row or a failed render answer 500 with an empty
// body; a database that cannot be reached (or fails a read) answers 503 with
// Retry-After. With the page cache, a stored page is served (with an Age
// header) while the database does not answer, up to the cache's stale bound. Handlers see only the request and the
// SiteView, never a socket, and leave their one console line (the host) in the response for the server to print.
#pragma once

#include <memory>
#include <optional>

#include "common/db.h"
#include "kernel/cache/page_cache.h"
#include "kernel/core/crawler_visits.h"
#include "kernel/core/domain_map.h"
#include "kernel/http/request.h"
#include "kernel/http/static_files.h"
#include "kernel/pages/page_data.h"
#include "kernel/template/template_set.h"

namespace quillon {

// Seconds a 503 (the database not answering) asks the client to wait.
inline constexpr int kRetryAfterSeconds = 5;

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

http::Response Route(const http::Request& request, const SiteView& site);

// The three pages, for a request already routed to them.
http::Response HomePage(const http::Request& request, const SiteView& site);
http::Response ListPage(const http::Request& request, const SiteView& site);
http::Response ArticlePage(const http::Request& request, const SiteView& site);

// The list page's query (w, d, page), nullopt when w or d is not a decimal
// integer.
std::optional<ListQuery> ParseListQuery(const http::Request& request);

// True for the ten article paths.
bool IsArticlePath(std::string_view path);

// Counts the request when its user agent is a known crawler's and its host
// a served domain. Every page answer passes here, whatever produces it.
void NoteCrawlerVisit(const http::Request& request, const SiteView& site);

}  // namespace quillon
