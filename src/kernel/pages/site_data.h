// The reads behind the three pages. Each takes the one connection the page
// holds for its whole assembly, so a page costs one pool hand-out and a few
// statements, each prepared once per connection (constant texts, every value
// a bound parameter).
//
// Statements per page:
//   home:    PageCommon, get_sorts, ReadHomeArticles (layouts.h: the 30
//            newest and each category's 10 newest in one statement)
//   list:    ListCommon, get_sorts, sortlist, NewestArticles(20)
// (With the shared rows of pages/shared_rows.h, a page that misses the page
// cache reads only what is not kept there: a list page its sortlist, deep
// pages from the category's anchors; an article page get_txt.)
//   article: PageCommon, get_sorts, get_txt, NewestArticles(20)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/db.h"
#include "common/status.h"
#include "kernel/pages/records.h"

namespace quillon {

inline constexpr int64_t kContentListSize = 20;  // contentList: newest articles beside a list or article
inline constexpr int64_t kPerPage = 30;          // sortlist: articles per list page

// What every page shows besides its own content: the domain's title and
// footer, the common footer code and the ads, read in one statement. The
// list page's variant also reads the chosen category's article count
// (get_total) and name (get_now_sortname).
struct PageCommon {
  std::string title;   // domains.title; empty when the row is gone
  std::string footer;  // domains.footer
  std::string footercode;
  ads ad;               // the ad row with the highest id: the one a full read returns last
  int64_t total = 0;    // list page only
  std::string nowsort;  // list page only
  // List page only: whether the domain has the category (a `sorts` row).
  bool category_exists = false;
};

common::Result<PageCommon> ReadPageCommon(db::Connection& conn, int64_t domain_id);
common::Result<PageCommon> ReadListCommon(db::Connection& conn, int64_t domain_id, int64_t w, int64_t d);

// The domain's categories by ascending sorts.id; Domainid is `domain_id_text`.
common::Result<std::vector<sortsa>> get_sorts(db::Connection& conn, int64_t domain_id,
                                              const std::string& domain_id_text);

// infos.Keywords: the category names newest first, joined with ",".
std::string KeywordsOf(const std::vector<sortsa>& sorts);

// The `limit` articles of the domain with the highest id, highest first
// (contentList with 20).
common::Result<std::vector<List>> NewestArticles(db::Connection& conn, int64_t domain_id, int64_t limit);

// One page of the category (w, d), 30 per page, highest id first; `page`
// below 1 counts as 1, and a page beyond any possible offset is empty.
common::Result<std::vector<List>> sortlist(db::Connection& conn, int64_t page, int64_t w, int64_t d);

// Deep pages of a large category. `sortlist` skips (page-1)*30 index
// entries, millions deep into a large category. Anchors bound the skip: the
// ids of the category's rows 0, K, 2K, ... counted from the newest (K =
// `every`), so the rows from offset o on are the ones from anchor o/K on,
// skipping o mod K. Anchors are read from the last one known down, up to a
// hundred per statement (the ids below it, every K-th kept), so the anchors
// of a category cost one pass over its index entries, made once and kept
// until the category changes (pages/shared_rows.h), and only as far down as
// a page was asked for.

// Appends anchors to `anchors` (those from the newest row on, already
// correct) until it holds index `upto` or the category ends; returns false
// when it ended before `upto`.
common::Result<bool> ExtendCategoryAnchors(db::Connection& conn, int64_t w, int64_t d, int64_t every, size_t upto,
                                           std::vector<int64_t>* anchors);

// The 30 rows of category (w, d) from the one `skip` rows below the row
// `anchor` (an id of the category) down.
common::Result<std::vector<List>> sortlist_from(db::Connection& conn, int64_t w, int64_t d, int64_t anchor,
                                                int64_t skip);

// The page `page` of category (w, d) as `sortlist` reads it, seeking from
// the anchor at or above its first row: `anchors` is the category's anchor
// list made with `every`, extended here as far as the page needs.
common::Result<std::vector<List>> sortlist_anchored(db::Connection& conn, int64_t page, int64_t w, int64_t d,
                                                    int64_t every, std::vector<int64_t>* anchors);

// Article `id`, whatever its domain, with the category name and neighbours
// taken from the host's domain; nullopt when no article has that id.
// `article_domain`, when given, receives the article's own domain_id.
common::Result<std::optional<txt>> get_txt(db::Connection& conn, int64_t id, int64_t domain_id,
                                           const std::string& domain_id_text, int64_t* article_domain = nullptr);

}  // namespace quillon
