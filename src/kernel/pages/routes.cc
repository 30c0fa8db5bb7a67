#include "kernel/pages/routes.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <string_view>

#include "common/article_paths.h"
#include "common/console.h"
#include "common/domain_name.h"
#include "common/text.h"
#include "kernel/core/indexnow_key.h"
#include "kernel/http/page_server.h"
#include "kernel/pages/canonical.h"
#include "kernel/pages/page_cache_layer.h"
#include "kernel/pages/page_data.h"
#include "kernel/pages/robots_sitemap.h"

namespace quillon {

namespace {

// Methods HTTP defines that the pages do not take: 405 on a known route.
// Any other method is unknown to the server: 501.
constexpr std::array<std::string_view, 7> kOtherKnownMethods = {
    "POST", "PUT", "DELETE", "PATCH", "OPTIONS", "TRACE", "CONNECT",
};

// What a client is told to wait when the kernel has not read its domains
// yet (the first scan runs at start and takes seconds).
constexpr int kRetryAfterStartSeconds = 30;

using Rendered = PageCache::Rendered;

// A page that could not be made: 404 when what the request names does not
// exist (no such article or category), 500 for a real failure. Empty body
// either way.
Rendered Failed(const common::Status& s) { return Rendered{http::Response::Status(s.IsNotFound() ? 404 : 500), {}}; }
Rendered BadRequest() { return Rendered{http::Response::Status(400), {}}; }

// The database could not be asked: the page is not wrong, only not
// available now, so the client (or the load balancer) may try again soon.
Rendered Unavailable() {
  http::Response r = http::Response::Status(503);
  r.headers.emplace_back("Retry-After", std::to_string(kRetryAfterSeconds));
  return Rendered{std::move(r), {}};
}

// A failed read: the database's failure, or the request's (a row that is
// not there, a value that does not fit).
Rendered ReadFailed(const common::Status& s) {
  const bool database = s.code() == common::StatusCode::kUnavailable || s.code() == common::StatusCode::kIoError;
  return database ? Unavailable() : Failed(s);
}

// Renders `template_name` with `data`; 500 when the template is missing or
// fails.
http::Response Render(const SiteView& site, const std::string& template_name, const tmpl::Value& data) {
  if (!site.templates) return http::Response::Status(500);
  std::string out;
  out.reserve(32 * 1024);
  const common::Status s = site.templates->Execute(template_name, data, &out);
  if (!s.ok()) return http::Response::Status(500);
  return http::Response::Html(std::move(out));
}

// The host as the console shows it, on a line of its own. Printed as the
// request is taken, so host lines keep request order and come before
// anything printed while the page is assembled; the server's log line
// follows when the answer is ready.
void PrintHost(const RequestSite& where, const SiteView& site) {
  if (!site.print_hosts) return;
  std::string note;
  note.reserve(where.host.size() + 1);
  // The host is client text: control bytes would reach the terminal raw.
  for (char c : where.host) note.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  note.push_back('\n');
  common::ConsoleWrite(note);
}

int64_t IdOf(const domainConfig& domain) { return common::IntOr(std::string_view(domain.id)); }

// The three pages read from the database, each with the domains whose rows
// it shows.
Rendered RenderHome(const http::Request&, const SiteView& site, const RequestSite& where) {
  const domainConfig& domain = *where.domain;
  if (domain.index_list_model != 12 && domain.index_list_model != 13 && domain.index_list_model != 21) {
    // A layout code the pages do not know renders nothing at all.
    return Rendered{http::Response::Status(200), {IdOf(domain)}};
  }
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return Unavailable();
  auto data = HomeData(**lease, domain, site.rows);
  if (!data.ok()) return ReadFailed(data.status());
  const std::string canonical = HomeCanonical(RequestOrigin(where, site));
  return Rendered{Render(site, domain.index_tem, WithKey(*data, "canonical", canonical)), {IdOf(domain)}};
}

Rendered RenderList(const http::Request& request, const SiteView& site, const RequestSite& where) {
  const domainConfig& domain = *where.domain;
  const auto q = ParseListQuery(request);
  if (!q) return BadRequest();
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return Unavailable();
  auto data = ListData(**lease, domain, *q, site.rows);
  if (!data.ok()) return ReadFailed(data.status());
  // Pages below 1 show page 1 and share its cache entry, so they name it.
  const std::string canonical = ListCanonical(RequestOrigin(where, site), q->w, q->d, std::max<int64_t>(q->page, 1));
  return Rendered{Render(site, domain.list_tem, WithKey(*data, "canonical", canonical)), {IdOf(domain), q->d}};
}

Rendered RenderArticle(const http::Request& request, const SiteView& site, const RequestSite& where) {
  const domainConfig& domain = *where.domain;
  const auto id = common::ParseDecimal(request.Query("id").value_or(""));
  if (!id) return BadRequest();
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return Unavailable();
  int64_t article_domain = 0;
  auto data = ArticleData(**lease, domain, *id, &article_domain, site.rows);
  if (!data.ok()) return ReadFailed(data.status());
  const std::string canonical = ArticleCanonical(domain, RequestOrigin(where, site), *id);
  return Rendered{Render(site, domain.content_tem, WithKey(*data, "canonical", canonical)),
                  {IdOf(domain), article_domain}};
}

using RenderFn = Rendered (*)(const http::Request&, const SiteView&, const RequestSite&);

// One page for the host's domain: from the site's cache when it has one,
// else straight from the database.
http::Response Serve(PageKind kind, RenderFn render, const http::Request& request, const SiteView& site,
                     const RequestSite& where) {
  PrintHost(where, site);
  if (!where.domain) {
    // Not a site of the group: nothing will ever be here. Before the first
    // scan no host is known yet: 503 asks the client to come back, where a
    // 404 would make crawlers drop every page at each start.
    const bool filled = site.domains && site.domains->Filled();
    http::Response r = http::Response::Status(filled ? 404 : 503);
    if (!filled) r.headers.emplace_back("Retry-After", std::to_string(kRetryAfterStartSeconds));
    return r;
  }
  if (site.cache) {
    // The page names its canonical address, which depends on the name the
    // host was asked by when the group serves both names: part of the key.
    return ServeCached(*site.cache, kind, request, *where.domain, RequestOrigin(where, site),
                       [&] { return render(request, site, where); });
  }
  return render(request, site, where).response;
}

// ":8080" when the Host header ends in a numeric port, else "".
std::string PortSuffix(std::string_view host_header) {
  const size_t colon = host_header.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == host_header.size()) return {};
  for (char c : host_header.substr(colon + 1)) {
    if (c < '0' || c > '9') return {};
  }
  return std::string(host_header.substr(colon));
}

// The host's IndexNow key, as text, at /<key>.txt.
http::Response IndexNowKeyFile(const http::Request& request, const SiteView&, const RequestSite& where) {
  const std::string_view key = IndexNowKeyOfPath(request.path);
  if (!where.domain || where.domain->indexnow_key != key) return http::Response::NotFound();
  http::Response r = http::Response::Status(200);
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::string(key);
  return r;
}

// The page a path names, when it names one of the three.
std::optional<PageKind> PageKindOf(std::string_view path) {
  if (path == "/" || path == "/index.html") return PageKind::kHome;
  if (path == "/list") return PageKind::kList;
  if (common::IsArticlePath(path)) return PageKind::kArticle;
  return std::nullopt;
}

// Whether a fake crawler's request is refused (the group's setting).
bool RefusesFake(CrawlerVerdict verdict, const SiteView& site) {
  return verdict == CrawlerVerdict::kFake && site.domains && site.domains->Group()->refuse_fake_crawlers;
}

// The group's HTTPS mode as this kernel serves it: off without HTTPS set up.
HttpsMode HttpsModeOf(const SiteView& site) {
  return site.https && site.domains ? site.domains->Group()->https : HttpsMode::kOff;
}

// The 301 of a plain request to the same https:// address, for a served host
// with a valid certificate in mode 2; nullopt otherwise. A request that named
// a port is sent to the HTTPS listener's port.
std::optional<http::Response> HttpsRedirect(const http::Request& request, const SiteView& site,
                                            const RequestSite& where) {
  if (request.secure || !where.domain || HttpsModeOf(site) != HttpsMode::kRedirect) return std::nullopt;
  if (!site.https->HasCertificate(where.host)) return std::nullopt;
  std::string location = "https://" + where.host;
  if (!where.port.empty()) location += ":" + std::to_string(site.https_port);
  location += request.target.starts_with('/') ? std::string_view(request.target) : std::string_view("/");
  http::Response r = http::Response::Status(301);
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

}  // namespace

std::optional<ListQuery> ParseListQuery(const http::Request& request) {
  ListQuery q;
  q.w_text = request.Query("w").value_or("");
  q.d_text = request.Query("d").value_or("");
  const auto w = common::ParseDecimal(q.w_text);
  const auto d = common::ParseDecimal(q.d_text);
  if (!w || !d) return std::nullopt;
  q.w = *w;
  q.d = *d;
  const std::string page = request.Query("page").value_or("");
  if (page.empty()) {
    q.page = 1;
  } else {
    const auto n = common::ParseDecimal(page);
    if (!n) return std::nullopt;
    q.page = *n;
  }
  return q;
}

bool WellFormedHost(std::string_view host) {
  // No Host at all names no site: HTTP/1.0 clients and load balancers'
  // health checks send none, and still get the folders.
  if (host.empty()) return true;
  std::string_view name = host;
  std::string_view port;
  if (name.front() == '[') {
    // An IPv6 literal: hex digits, colons and dots between the brackets.
    const size_t close = name.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view rest = name.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    if (!rest.empty()) port = rest.substr(1);
    for (char c : name.substr(1, close - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
    }
    return close > 1 && port.size() <= 5 &&
           std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
  } else if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    port = name.substr(colon + 1);
    name = name.substr(0, colon);
  }
  if (name.empty() || name.size() > kMaxHostBytes || port.size() > 5) return false;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
  }
  // Letters, digits, "-", "." and "_" (seen in the wild), and names in
  // UTF-8 as some clients send them before converting them; nothing else.
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '.' || c == '_') continue;
    return false;
  }
  return common::IsValidUtf8(name);
}

bool IsKnownRoute(std::string_view path, const SiteView& site) {
  if (path == "/" || path == "/index.html" || path == "/list" || path == "/robots.txt") return true;
  if (common::IsArticlePath(path) || SitemapPart(path)) return true;
  return (site.static_folder && site.static_folder->Matches(path)) ||
         (site.templates_folder && site.templates_folder->Matches(path));
}

RequestSite ResolveSite(const http::Request& request, const SiteView& site) {
  RequestSite where;
  where.host = common::NormalizeHostHeader(request.host);
  where.port = PortSuffix(request.host);
  if (site.domains) where.domain = site.domains->Lookup(where.host);
  if (request.secure) {
    where.scheme = "https";
  } else if (HttpsModeOf(site) != HttpsMode::kOff) {
    where.scheme = "http";
  }
  return where;
}

http::Response HomePage(const http::Request& request, const SiteView& site, const RequestSite& where) {
  return Serve(PageKind::kHome, RenderHome, request, site, where);
}

http::Response ListPage(const http::Request& request, const SiteView& site, const RequestSite& where) {
  return Serve(PageKind::kList, RenderList, request, site, where);
}

http::Response ArticlePage(const http::Request& request, const SiteView& site, const RequestSite& where) {
  return Serve(PageKind::kArticle, RenderArticle, request, site, where);
}

std::string ClientOf(const http::Request& request, const SiteView& site) {
  return site.proxies ? http::ClientAddress(request.client, request.forwarded_for, *site.proxies) : request.client;
}

CrawlerVerdict NoteCrawlerVisit(const http::Request& request, const SiteView& site, const RequestSite& where) {
  if (!site.visits || !where.domain) return CrawlerVerdict::kUnknown;
  const auto crawler = RecognizeCrawler(request.user_agent);
  if (!crawler) return CrawlerVerdict::kUnknown;
  const int64_t domain_id = common::IntOr(std::string_view(where.domain->id));
  site.visits->Add(*crawler, domain_id);
  if (!site.verifier) return CrawlerVerdict::kUnknown;
  return site.verifier->Check(*crawler, ClientOf(request, site), domain_id, site.visits->Today());
}

namespace {

// The route of a request, before the headers every answer gets.
http::Response RouteRequest(const http::Request& request, const SiteView& site) {
  if (!WellFormedHost(request.host)) return http::Response::Status(400);
  const bool reads = request.method == "GET" || request.method == "HEAD";
  if (!reads) {
    const bool known =
        std::find(kOtherKnownMethods.begin(), kOtherKnownMethods.end(), request.method) != kOtherKnownMethods.end();
    if (!known) return http::Response::Status(501);
    if (!IsKnownRoute(request.path, site)) return http::Response::NotFound();
    http::Response r = http::Response::Status(405);
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  if (HttpsModeOf(site) != HttpsMode::kOff) {
    // The CA's check comes before any redirect: it follows none to https://.
    if (auto answer = site.https->AnswerChallenge(request.path)) return std::move(*answer);
  }
  const RequestSite where = ResolveSite(request, site);
  if (auto redirect = HttpsRedirect(request, site, where)) return std::move(*redirect);
  if (auto redirect = CanonicalRedirect(request, site, where)) return std::move(*redirect);
  const std::string& path = request.path;
  if (site.static_folder && site.static_folder->Matches(path)) return site.static_folder->Serve(request);
  if (site.templates_folder && site.templates_folder->Matches(path)) return site.templates_folder->Serve(request);
  using Page = http::Response (*)(const http::Request&, const SiteView&, const RequestSite&);
  Page page = nullptr;
  if (const auto kind = PageKindOf(path)) {
    page = *kind == PageKind::kHome ? HomePage : *kind == PageKind::kList ? ListPage : ArticlePage;
  } else if (path == "/robots.txt") {
    page = RobotsTxt;
  } else if (SitemapPart(path)) {
    page = SitemapPage;
  } else if (!IndexNowKeyOfPath(path).empty()) {
    page = IndexNowKeyFile;
  }
  if (!page) return http::Response::NotFound();
  if (RefusesFake(NoteCrawlerVisit(request, site, where), site)) return http::Response::Status(403);
  return page(request, site, where);
}

}  // namespace

http::Response Route(const http::Request& request, const SiteView& site) {
  http::Response r = RouteRequest(request, site);
  if (request.secure && site.hsts_seconds > 0 && HttpsModeOf(site) == HttpsMode::kRedirect) {
    r.headers.emplace_back("Strict-Transport-Security", "max-age=" + std::to_string(site.hsts_seconds));
  }
  return r;
}

std::optional<net::PreparedAnswer> AnswerInline(const http::Request& request, const SiteView& site) {
  // Every check Route makes on the way to a page, none with a side effect;
  // any other answer is Route's.
  if (!site.cache || (request.method != "GET" && request.method != "HEAD")) return std::nullopt;
  const std::string& path = request.path;
  const auto kind = PageKindOf(path);
  if (!kind || !WellFormedHost(request.host)) return std::nullopt;
  // In HTTPS mode 2 a plain request may be sent to https://, which asks the
  // certificate cache (a database read when it is cold): Route decides.
  const HttpsMode https = HttpsModeOf(site);
  if (https == HttpsMode::kRedirect && !request.secure) return std::nullopt;
  if ((site.static_folder && site.static_folder->Matches(path)) ||
      (site.templates_folder && site.templates_folder->Matches(path))) {
    return std::nullopt;
  }
  const RequestSite where = ResolveSite(request, site);
  if (!where.domain || CanonicalRedirect(request, site, where)) return std::nullopt;
  const auto key = PageKey(*kind, request, *where.domain, RequestOrigin(where, site));
  if (!key) return std::nullopt;
  std::shared_ptr<const CachedPage> page = site.cache->Peek(*key, DomainFingerprint(*where.domain));
  if (!page || page->head(PreparedKind::kPlain).empty()) return std::nullopt;
  // Answered here from now on, with what Route does on the way.
  std::optional<net::PreparedAnswer> answer;
  if (RefusesFake(NoteCrawlerVisit(request, site, where), site)) {
    static const std::string forbidden = http::KernelHead(http::Response::Status(403));
    answer = net::PreparedAnswer{403, forbidden, {}, nullptr, {}};
  } else {
    PrintHost(where, site);
    answer = PreparedFromPage(std::move(page), request);
  }
  if (answer && request.secure && site.hsts_seconds > 0 && https == HttpsMode::kRedirect) {
    answer->extra_headers = "Strict-Transport-Security: max-age=" + std::to_string(site.hsts_seconds) + "\r\n";
  }
  return answer;
}

}  // namespace quillon
