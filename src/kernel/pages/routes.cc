#include "kernel/pages/routes.h"

#include <array>
#include <optional>
#include <string_view>

#include "common/console.h"
#include "common/text.h"
#include "kernel/pages/page_data.h"

namespace quillon {

namespace {

constexpr std::array<std::string_view, 10> kArticlePaths = {
    "/news", "/info", "/read", "/thread", "/topic", "/view", "/book", "/tid", "/link", "/articles",
};

http::Response Error500(std::string note) {
  http::Response r = http::Response::Status(500);
  r.console_note = std::move(note);
  return r;
}

// Renders `template_name` with `data`; 500 when the template is missing or
// fails.
http::Response Render(const SiteView& site, const std::string& template_name, const tmpl::Value& data,
                      std::string note) {
  if (!site.templates) return Error500(std::move(note));
  std::string out;
  out.reserve(32 * 1024);
  const common::Status s = site.templates->Execute(template_name, data, &out);
  if (!s.ok()) return Error500(std::move(note));
  http::Response r = http::Response::Html(std::move(out));
  r.console_note = std::move(note);
  return r;
}

// The page's host as the console shows it, and its domain record.
struct Site {
  std::string note;  // the host without its port, on a line of its own
  std::shared_ptr<const domainConfig> domain;
};

Site FindSite(const http::Request& request, const SiteView& site) {
  const std::string_view host = format_host(request.host);
  Site s;
  s.note.reserve(host.size() + 1);
  // The host is client text: control bytes would reach the terminal raw.
  for (char c : host) s.note.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  s.note.push_back('\n');
  // Printed now, as the request is taken, so host lines keep request order
  // and come before anything printed while the page is assembled; the
  // server's log line follows when the answer is ready.
  common::ConsoleWrite(s.note);
  s.note.clear();
  if (site.domains) s.domain = site.domains->Lookup(host);
  return s;
}

}  // namespace

bool IsArticlePath(std::string_view path) {
  for (std::string_view p : kArticlePaths) {
    if (p == path) return true;
  }
  return false;
}

http::Response HomePage(const http::Request& request, const SiteView& site) {
  Site s = FindSite(request, site);
  if (!s.domain) return Error500(std::move(s.note));
  const domainConfig& domain = *s.domain;
  if (domain.index_list_model != 12 && domain.index_list_model != 13 && domain.index_list_model != 21) {
    // A layout code the pages do not know renders nothing at all.
    http::Response r = http::Response::Status(200);
    r.console_note = std::move(s.note);
    return r;
  }
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return Error500(std::move(s.note));
  auto data = HomeData(**lease, domain);
  if (!data.ok()) return Error500(std::move(s.note));
  return Render(site, domain.index_tem, *data, std::move(s.note));
}

http::Response ListPage(const http::Request& request, const SiteView& site) {
  Site s = FindSite(request, site);
  if (!s.domain) return Error500(std::move(s.note));
  ListQuery q;
  q.w_text = request.Query("w").value_or("");
  q.d_text = request.Query("d").value_or("");
  const auto w = common::ParseDecimal(q.w_text);
  const auto d = common::ParseDecimal(q.d_text);
  if (!w || !d) return Error500(std::move(s.note));
  q.w = *w;
  q.d = *d;
  const std::string page = request.Query("page").value_or("");
  q.page = page.empty() ? 1 : common::ParseDecimal(page).value_or(0);
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return Error500(std::move(s.note));
  auto data = ListData(**lease, *s.domain, q);
  if (!data.ok()) return Error500(std::move(s.note));
  return Render(site, s.domain->list_tem, *data, std::move(s.note));
}

http::Response ArticlePage(const http::Request& request, const SiteView& site) {
  Site s = FindSite(request, site);
  if (!s.domain) return Error500(std::move(s.note));
  const auto id = common::ParseDecimal(request.Query("id").value_or(""));
  if (!id) return Error500(std::move(s.note));
  auto lease = site.pool->Acquire();
  if (!lease.ok()) return Error500(std::move(s.note));
  auto data = ArticleData(**lease, *s.domain, *id);
  if (!data.ok()) return Error500(std::move(s.note));
  return Render(site, s.domain->content_tem, *data, std::move(s.note));
}

http::Response Route(const http::Request& request, const SiteView& site) {
  const std::string& path = request.path;
  if (site.static_folder && site.static_folder->Matches(path)) return site.static_folder->Serve(request);
  if (site.templates_folder && site.templates_folder->Matches(path)) return site.templates_folder->Serve(request);
  if (request.method != "GET") return http::Response::NotFound();
  if (path == "/" || path == "/index.html") return HomePage(request, site);
  if (path == "/list") return ListPage(request, site);
  if (IsArticlePath(path)) return ArticlePage(request, site);
  return http::Response::NotFound();
}

}  // namespace quillon
