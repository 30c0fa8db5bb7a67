#include "kernel/pages/routes.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "common/console.h"
#include "common/domain_name.h"
#include "common/text.h"
#include "kernel/pages/canonical.h"
#include "kernel/pages/page_cache_layer.h"
#include "kernel/pages/page_data.h"
#include "kernel/pages/robots_sitemap.h"

namespace quillon {

namespace {

constexpr std::array<std::string_view, 10> kArticlePaths = {
    "/news", "/info", "/read", "/thread", "/topic", "/view", "/book", "/tid", "/link", "/articles",
};

using Rendered = PageCache::Rendered;

Rendered Failed() { return Rendered{http::Response::Status(500), {}}; }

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
void PrintHost(const RequestSite& where) {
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
  if (!lease.ok()) return Failed();
  auto data = HomeData(**lease, domain, site.rows);
  if (!data.ok()) return Failed();
  const std::string canonical = HomeCanonical(RequestOrigin(where, site));
  return Rendered{Render(site, domain.index_tem, WithKey(*data, "canonical", canonical)), {IdOf(domain)}};
}

Rendered RenderList(const http::Request& request, const SiteView& site, const RequestSite& where) {
  const domainConfig& domain = *where.domain;
  const auto q = ParseListQuery(request);
  if (!q) return Failed();
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return Failed();
  auto data = ListData(**lease, domain, *q, site.rows);
  if (!data.ok()) return Failed();
  // Pages below 1 show page 1 and share its cache entry, so they name it.
  const std::string canonical = ListCanonical(RequestOrigin(where, site), q->w, q->d, std::max<int64_t>(q->page, 1));
  return Rendered{Render(site, domain.list_tem, WithKey(*data, "canonical", canonical)), {IdOf(domain), q->d}};
}

Rendered RenderArticle(const http::Request& request, const SiteView& site, const RequestSite& where) {
  const domainConfig& domain = *where.domain;
  const auto id = common::ParseDecimal(request.Query("id").value_or(""));
  if (!id) return Failed();
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return Failed();
  int64_t article_domain = 0;
  auto data = ArticleData(**lease, domain, *id, &article_domain, site.rows);
  if (!data.ok()) return Failed();
  const std::string canonical = ArticleCanonical(domain, RequestOrigin(where, site), *id);
  return Rendered{Render(site, domain.content_tem, WithKey(*data, "canonical", canonical)),
                  {IdOf(domain), article_domain}};
}

using RenderFn = Rendered (*)(const http::Request&, const SiteView&, const RequestSite&);

// One page for the host's domain: from the site's cache when it has one,
// else straight from the database.
http::Response Serve(PageKind kind, RenderFn render, const http::Request& request, const SiteView& site,
                     const RequestSite& where) {
  PrintHost(where);
  if (!where.domain) return http::Response::Status(500);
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
  q.page = page.empty() ? 1 : common::ParseDecimal(page).value_or(0);
  return q;
}

bool IsArticlePath(std::string_view path) {
  for (std::string_view p : kArticlePaths) {
    if (p == path) return true;
  }
  return false;
}

RequestSite ResolveSite(const http::Request& request, const SiteView& site) {
  RequestSite where;
  where.host = common::NormalizeHostHeader(request.host);
  where.port = PortSuffix(request.host);
  if (site.domains) where.domain = site.domains->Lookup(where.host);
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

void NoteCrawlerVisit(const http::Request& request, const SiteView& site, const RequestSite& where) {
  if (!site.visits || !where.domain) return;
  const auto crawler = RecognizeCrawler(request.user_agent);
  if (!crawler) return;
  site.visits->Add(*crawler, common::IntOr(std::string_view(where.domain->id)));
}

http::Response Route(const http::Request& request, const SiteView& site) {
  const RequestSite where = ResolveSite(request, site);
  if (auto redirect = CanonicalRedirect(request, site, where)) return std::move(*redirect);
  const std::string& path = request.path;
  if (site.static_folder && site.static_folder->Matches(path)) return site.static_folder->Serve(request);
  if (site.templates_folder && site.templates_folder->Matches(path)) return site.templates_folder->Serve(request);
  if (request.method != "GET") return http::Response::NotFound();
  using Page = http::Response (*)(const http::Request&, const SiteView&, const RequestSite&);
  Page page = nullptr;
  if (path == "/" || path == "/index.html") {
    page = HomePage;
  } else if (path == "/list") {
    page = ListPage;
  } else if (IsArticlePath(path)) {
    page = ArticlePage;
  } else if (path == "/robots.txt") {
    page = RobotsTxt;
  } else if (SitemapPart(path)) {
    page = SitemapPage;
  }
  if (!page) return http::Response::NotFound();
  NoteCrawlerVisit(request, site, where);
  return page(request, site, where);
}

}  // namespace quillon
