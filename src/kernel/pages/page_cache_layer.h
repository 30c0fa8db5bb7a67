// The pages' side of the page cache: what a page's key is made of, and how
// a stored page answers a request.
//
// A key holds what the page reads of the request and nothing else: the
// host's domain by its id (so the bare name and "www." share pages), and
//   home:    nothing more ("/" and "/index.html" are one page);
//   list:    w and d as sent (the page shows them) and the page number,
//            every page below 1 counting as 1 (they show the same);
//   article: the id as a number (the ten article paths are one page).
// Other query parameters do not split pages. `origin` (the scheme and host
// the page names as its canonical address) is part of the key too: with both
// names served, each name's pages name themselves. The domain record the page
// was rendered with is part of its validity through a fingerprint, so a
// refreshed domain map entry with new templates or layout is not answered
// with pages of the old one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/net/server.h"
#include "kernel/cache/page_cache.h"
#include "kernel/core/domain_map.h"
#include "kernel/http/request.h"

namespace quillon {

enum class PageKind { kHome, kList, kArticle };

// nullopt when the request cannot make a page (w, d or id not a number).
std::optional<std::string> PageKey(PageKind kind, const http::Request& request, const domainConfig& domain,
                                   std::string_view origin = {});

// A number that changes with every field of the record a page uses.
uint64_t DomainFingerprint(const domainConfig& domain);

// A stored page as the answer to `request`: the gzip form when the client
// takes it, 304 without a body when the client's copy is current; ETag and
// Last-Modified either way.
http::Response AnswerFromPage(const CachedPage& page, const http::Request& request);

// The answer of a stored page: the gzip form or the plain one, 304 or the
// page; ETag and Last-Modified either way.
http::Response PageAnswer(const CachedPage& page, bool gzip, bool not_modified);

// The heads of a page's answers as the kernel's server writes them: the
// page cache's Prepare.
void PreparePageHeads(CachedPage& page);

// A stored page as the answer to `request` written from its prepared head,
// the same answer AnswerFromPage gives; nullopt when the page has no
// prepared heads.
std::optional<net::PreparedAnswer> PreparedFromPage(std::shared_ptr<const CachedPage> page,
                                                    const http::Request& request);

// The page for `request` through `cache`, rendered by `render` on a miss; a
// stale answer (the database not answering) carries an Age header.
http::Response ServeCached(PageCache& cache, PageKind kind, const http::Request& request, const domainConfig& domain,
                           std::string_view origin, const std::function<PageCache::Rendered()>& render);

}  // namespace quillon
