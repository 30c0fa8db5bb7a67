/*
 * Connects page requests to the page cache and turns a cached page into an answer: plain or gzip,
 * in full or as a 304. ServeCached derives a key, lets the cache find or render the page, and
 * builds a response from the result. PreparePageHeads runs the same PageAnswer ahead of time for
 * each form a page has, so that PreparedFromPage only has to pick a finished head and a body. Both
 * paths choose the form by the same tests, which must stay in step.
 */
#include "kernel/pages/page_cache_layer.h"

#include <algorithm>

#include "common/net/http_date.h"
#include "common/text.h"
#include "kernel/cache/conditional.h"
#include "kernel/http/page_server.h"

namespace quillon {

namespace {

// A field of a key, length first, so no text can run into the next field.
void AddField(std::string* key, std::string_view field) {
  *key += std::to_string(field.size());
  *key += ':';
  *key += field;
}

// The key of the page itself, without the origin.
std::optional<std::string> KindKey(PageKind kind, const http::Request& request, const domainConfig& domain) {
  std::string key;
  switch (kind) {
    case PageKind::kHome:
      key = "home|";
      AddField(&key, domain.id);
      return key;
    case PageKind::kList: {
      const std::string w = request.Query("w").value_or("");
      const std::string d = request.Query("d").value_or("");
      // Without two numbers there is no key, and ServeCached renders the page uncached. The key
      // takes `w` and `d` as written, not as parsed, so different spellings of a number get
      // separate entries.
      if (!common::ParseDecimal(w) || !common::ParseDecimal(d)) return std::nullopt;
      const std::string page = request.Query("page").value_or("");
      // An absent page counts as 1, and one that does not parse becomes 0, which the max below
      // lifts to 1; these requests share one entry.
      const int64_t n = page.empty() ? 1 : common::ParseDecimal(page).value_or(0);
      key = "list|";
      AddField(&key, domain.id);
      AddField(&key, w);
      AddField(&key, d);
      AddField(&key, std::to_string(std::max<int64_t>(n, 1)));
      return key;
    }
    case PageKind::kArticle: {
      const auto id = common::ParseDecimal(request.Query("id").value_or(""));
      if (!id) return std::nullopt;
      key = "article|";
      AddField(&key, domain.id);
      // Written back from the parsed number, so every accepted spelling of an id leads to the same
      // entry.
      AddField(&key, std::to_string(*id));
      return key;
    }
  }
  return std::nullopt;
}

// Which of a page's prepared answers a request gets.
PreparedKind KindOf(bool gzip, bool not_modified) {
  if (gzip) return not_modified ? PreparedKind::kGzipNotModified : PreparedKind::kGzip;
  return not_modified ? PreparedKind::kPlainNotModified : PreparedKind::kPlain;
}

}  // namespace

std::optional<std::string> PageKey(PageKind kind, const http::Request& request, const domainConfig& domain,
                                   std::string_view origin) {
  std::optional<std::string> key = KindKey(kind, request, domain);
  if (key) AddField(&*key, origin);
  return key;
}

// Condenses the domain settings listed here into one number that goes to the cache beside the key.
// The mixing depends on order, so two templates trading places also alter it. std::hash promises
// equal results only within one run of the program, so the value must not be stored or shared
// between processes.
uint64_t DomainFingerprint(const domainConfig& domain) {
  uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::string_view s) {
    h ^= std::hash<std::string_view>()(s) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  };
  for (const std::string* s :
       {&domain.id, &domain.domain, &domain.index_tem, &domain.list_tem, &domain.content_tem, &domain.url}) {
    mix(*s);
  }
  mix(std::to_string(domain.index_list_model));
  return h;
}

// Asking for gzip requires a page with a compressed body, which the callers check; nothing here
// falls back to the plain one.
http::Response PageAnswer(const CachedPage& page, bool gzip, bool not_modified) {
  const std::string& etag = gzip ? page.gzip_etag : page.etag;
  http::Response r;
  r.headers.emplace_back("ETag", etag);
  r.headers.emplace_back("Last-Modified", net::FormatHttpDate(page.modified));
  if (not_modified) {
    r.status = 304;
    if (!page.gzip.empty()) r.headers.emplace_back("Vary", "Accept-Encoding");
    return r;
  }
  r.status = 200;
  r.content_type = page.content_type;
  if (gzip) {
    r.body = page.gzip;
    r.content_encoding = "gzip";
  } else {
    r.body = page.body;
  }
  return r;
}

http::Response AnswerFromPage(const CachedPage& page, const http::Request& request) {
  const bool gzip = request.accepts_gzip && !page.gzip.empty();
  // The request's validators are compared with the ETag of the form it would receive, as each form
  // has its own.
  return PageAnswer(page, gzip, NotModified(request, gzip ? page.gzip_etag : page.etag, page.modified));
}

void PreparePageHeads(CachedPage& page) {
  for (const bool gzip : {false, true}) {
    // The gzip slots stay unfilled for a page without a compressed body; PreparedFromPage never
    // picks them then.
    if (gzip && page.gzip.empty()) continue;
    for (const bool not_modified : {false, true}) {
      page.heads[static_cast<size_t>(KindOf(gzip, not_modified))] =
          http::KernelHead(PageAnswer(page, gzip, not_modified));
    }
  }
}

std::optional<net::PreparedAnswer> PreparedFromPage(std::shared_ptr<const CachedPage> page,
                                                    const http::Request& request) {
  const bool gzip = request.accepts_gzip && !page->gzip.empty();
  const bool not_modified = NotModified(request, gzip ? page->gzip_etag : page->etag, page->modified);
  const std::string& head = page->head(KindOf(gzip, not_modified));
  // No head was prepared for this form, so the caller has to answer another way.
  if (head.empty()) return std::nullopt;
  net::PreparedAnswer answer;
  answer.status = not_modified ? 304 : 200;
  answer.head = head;
  if (!not_modified) answer.body = gzip ? page->gzip : page->body;
  // Moved in last because `page` is read up to this point; from here the answer shares ownership
  // and keeps the page alive.
  answer.owner = std::move(page);
  return answer;
}

http::Response ServeCached(PageCache& cache, PageKind kind, const http::Request& request, const domainConfig& domain,
                           std::string_view origin, const std::function<PageCache::Rendered()>& render) {
  const auto key = PageKey(kind, request, domain, origin);
  if (!key) return render().response;
  PageCache::Outcome out = cache.Get(*key, DomainFingerprint(domain), render);
  if (out.page) {
    http::Response r = AnswerFromPage(*out.page, request);
    // Age is added to this response alone, since it varies by request while the cached page is
    // shared.
    if (out.stale_age) r.headers.emplace_back("Age", std::to_string(out.stale_age->count()));
    return r;
  }
  // Relies on the cache setting `uncached` whenever it returns no page.
  return std::move(*out.uncached);
}

}  // namespace quillon
