// The sites table: one row per domain with the figures operators ask for
// (group, template set, articles, newest article, categories, crawler
// visits of the last seven days), for the sites window and `tillerdesk
// domains list --long`.
//
// It costs one statement per column family, never one per domain: the
// domains, the template sets, the article counts, the category counts and
// the crawler visits are each read in one grouped statement and joined in
// memory, so ten thousand domains take five statements.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

// The days the visits column counts, today included.
inline constexpr int kSiteVisitDays = 7;

struct SiteRow {
  int64_t id = 0;
  std::optional<int64_t> team;
  std::string domain;  // as stored (ASCII)
  // The template set's id when the domain's three template names are those
  // of a set, else its home-page template's name.
  std::string template_set;
  int64_t articles = 0;
  std::string newest_article;  // YYYY-MM-DD, empty without articles
  int64_t categories = 0;
  int64_t crawler_visits = 0;  // of the last kSiteVisitDays days
  // Visits by crawlers whose address was verified: unknown until the kernel
  // tells verified crawlers apart (then read like crawler_visits).
  std::optional<int64_t> verified_visits;
};

enum class SiteColumn { kDomain, kGroup, kTemplateSet, kArticles, kNewestArticle, kCategories, kCrawlerVisits };

// The columns by their command-line names ("domain", "group", "template",
// "articles", "newest", "categories", "visits"), in table order.
struct SiteColumnName {
  SiteColumn column;
  std::string_view name;
};
const std::vector<SiteColumnName>& SiteColumns();
std::optional<SiteColumn> ParseSiteColumn(std::string_view name);

// Every domain's row, by group and id. `today` (YYYY-MM-DD) ends the visit
// days.
common::Result<std::vector<SiteRow>> ReadSitesTable(const Dblink& site, const std::string& today);

// Sorts by `column`: figures and dates largest first, texts in ascending
// order; ties by id. Stable for equal keys.
void SortSites(std::vector<SiteRow>* rows, SiteColumn column);

}  // namespace manager
