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
// With HTTPS on (the group's `https` 1 or 2 and a SecureSites given), a CA's
// GET /.well-known/acme-challenge/<token> is answered first, on either
// scheme; in mode 2 a GET or HEAD over plain HTTP for a host that holds a
// valid certificate is sent to the same https:// address with a 301 (a host
// without one keeps being served over HTTP), and answers over HTTPS carry
// Strict-Transport-Security when a max-age is set. Pages name addresses in
// the scheme they were served over.
//
// Before anything else, a GET or HEAD on a served host's other name is sent
// to the canonical one with a 301 when the group asks for it (canonical.h).
// Each page answer to a known crawler is counted (crawler_visits.h) and its
// claim verified off the request path (crawler_verifier.h); with the group's
// `fake_crawler_403` set, a claim already known to be fake gets 403. The
// pages hand templates their canonical address under the key `canonical`.
//
// Every route answers GET and HEAD alike (the server drops HEAD's body and
// keeps its headers). Another method HTTP defines gets 405 with
// "Allow: GET, HEAD" on a known route and 404 elsewhere; a method HTTP does
// not define gets 501. A Host header that is no host name (bad characters,
// an oversize name, a port that is not a number) gets 400.
//
// A request's site is worked out once, where the route begins
// (ResolveSite): the Host header in the domain map's form (lower case, no
// port, no trailing dot, ASCII) looked up in the map; every step after takes
// that result. Status codes say what happened, with empty bodies: a host not
// in the map, an article id that names no article and a list of a category
// that does not exist answer 404 (a crawler drops the address); an id, w, d
// or page that is not a decimal integer answers 400; before the first scan
// of the domains every page answers 503 with Retry-After; a database that
// cannot be reached (or fails a read) answers 503 with Retry-After; a failed
// render answers 500 (a crawler comes back). With the page cache, a stored
// page is served (with an Age header) while the database does not answer, up
// to the cache's stale bound. Handlers see only the
// request and the SiteView, never a socket, and leave their one console
// line (the host) in the response for the server to print.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/db.h"
#include "common/net/server.h"
#include "kernel/cache/page_cache.h"
#include "kernel/core/crawler_verifier.h"
#include "kernel/core/crawler_visits.h"
#include "kernel/core/domain_map.h"
#include "kernel/http/client_address.h"
#include "kernel/http/request.h"
#include "kernel/http/static_files.h"
#include "kernel/pages/page_data.h"
#include "kernel/template/template_set.h"

namespace quillon {

// Seconds a 503 (the database not answering) asks the client to wait.
inline constexpr int kRetryAfterSeconds = 5;

// The kernel's HTTPS as the routes see it (kernel/tls behind it).
class SecureSites {
 public:
  virtual ~SecureSites() = default;
  // The answer to a CA's request for `path`; nullopt when `path` is not an
  // ACME challenge path.
  virtual std::optional<http::Response> AnswerChallenge(std::string_view path) = 0;
  // Whether the host (as the domain map keys it) holds a certificate valid
  // now, its own or an imported wildcard.
  virtual bool HasCertificate(std::string_view host) = 0;
};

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
  // Verifies crawlers' claims by DNS; none: no visit is verified.
  CrawlerCheck* verifier = nullptr;
  // Whose X-Forwarded-For is believed; none: the peer is the client.
  const http::TrustedProxies* proxies = nullptr;
  // The console line with the host of each page request (off with the
  // request lines, QUILLON_REQUEST_LINES=0).
  bool print_hosts = true;
  // HTTPS (kernel/app/https_service.h); none: plain HTTP only, whatever the
  // group's `https` says.
  SecureSites* https = nullptr;
  // The port of the HTTPS listener, for redirects of requests that named a
  // port; and the Strict-Transport-Security max-age (0: none).
  uint16_t https_port = 443;
  int64_t hsts_seconds = 0;
};

// A request's site: its host as the domain map is keyed, the numeric port
// it was sent with, and the domain the host names (null: none).
struct RequestSite {
  std::string host;  // common::NormalizeHostHeader of the Host header
  std::string port;  // ":8080" when the header ends in a numeric port, else ""
  std::shared_ptr<const domainConfig> domain;
  // The scheme addresses are named in: "https" for a request over TLS, "http"
  // over plain HTTP while the group serves HTTPS; empty with HTTPS off (the
  // domain's `url` decides, as a proxy in front may speak TLS).
  std::string scheme;
};

RequestSite ResolveSite(const http::Request& request, const SiteView& site);

http::Response Route(const http::Request& request, const SiteView& site);

// The answer Route would give, when it is a page the cache holds fresh now,
// from the page's prepared bytes: for the server's I/O thread, so it never
// blocks (no database, no rendering, no file). It counts the crawler visit
// and prints the host as Route does. nullopt: anything else, for Route.
std::optional<net::PreparedAnswer> AnswerInline(const http::Request& request, const SiteView& site);

// The three pages, for a request already routed to them.
http::Response HomePage(const http::Request& request, const SiteView& site, const RequestSite& where);
http::Response ListPage(const http::Request& request, const SiteView& site, const RequestSite& where);
http::Response ArticlePage(const http::Request& request, const SiteView& site, const RequestSite& where);

// The longest host name taken, without the port: a DNS name has at most 253
// characters; the rest leaves room for a trailing dot.
inline constexpr size_t kMaxHostBytes = 255;

// The list page's query (w, d, page), nullopt when w or d is not a decimal
// integer, or page is given and is not one. An empty page counts as 1.
std::optional<ListQuery> ParseListQuery(const http::Request& request);

// Whether a Host header is a host name with an optional port: letters,
// digits, "-", "." and "_" or UTF-8, up to kMaxHostBytes, or an IPv6
// literal in brackets; the port, when given, digits only. An absent (empty)
// Host is well formed and names no site.
bool WellFormedHost(std::string_view host);

// True for every path some route serves with GET (whatever the host).
bool IsKnownRoute(std::string_view path, const SiteView& site);

// Counts the request when its user agent is a known crawler's and its host
// a served domain, and asks the verifier about its client address. Every
// page answer passes here, whatever produces it. The verdict known now:
// kUnknown when the request claims no crawler or nothing verifies.
CrawlerVerdict NoteCrawlerVisit(const http::Request& request, const SiteView& site, const RequestSite& where);

// The request's client: the peer, or behind a trusted proxy the address it
// forwarded (client_address.h).
std::string ClientOf(const http::Request& request, const SiteView& site);

}  // namespace quillon
