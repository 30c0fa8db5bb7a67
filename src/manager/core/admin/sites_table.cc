/*
 * Builds one in-memory row per domain by joining five result sets, and orders such rows by a
 * chosen column. ReadSitesTable reads the domains and template sets, then has ReadFigures run
 * three grouped statements and index their rows by domain id, so joining a domain costs only
 * lookups. A failed statement ends the read with its status, and no partial table is returned.
 * ParseSiteColumn turns a typed column name into the value SortSites takes.
 */
#include "manager/core/admin/sites_table.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "common/text.h"
#include "manager/core/data_module.h"

namespace manager {
namespace {

// id → figure of one grouped statement "SELECT `domain_id`, figure...".
common::Status ReadFigures(TDataModule1& dm, const std::string& sql, const db::Params& params,
                           std::unordered_map<int64_t, const db::Row*>* out, db::ResultSet* keep) {
  auto rs = dm.Query(sql, params);
  if (!rs.ok()) return rs.status();
  *keep = std::move(*rs);
  // The rows are indexed only after they have moved into *keep, because *out stores pointers to
  // them. The caller must leave *keep alive and unchanged for as long as it uses the map.
  out->reserve(keep->rows.size());
  for (const db::Row& row : keep->rows) out->emplace(common::IntOr(row[0]), &row);
  return common::Status::Ok();
}

}  // namespace

const std::vector<SiteColumnName>& SiteColumns() {
  static const std::vector<SiteColumnName> kColumns = {
      {SiteColumn::kDomain, "domain"},        {SiteColumn::kGroup, "group"},
      {SiteColumn::kTemplateSet, "template"}, {SiteColumn::kArticles, "articles"},
      {SiteColumn::kNewestArticle, "newest"}, {SiteColumn::kCategories, "categories"},
      {SiteColumn::kCrawlerVisits, "visits"},
  };
  return kColumns;
}

std::optional<SiteColumn> ParseSiteColumn(std::string_view name) {
  for (const SiteColumnName& c : SiteColumns()) {
    // The match is exact and case-sensitive: "articles" is found, "Articles" is not.
    if (c.name == name) return c.column;
  }
  return std::nullopt;
}

common::Result<std::vector<SiteRow>> ReadSitesTable(const Dblink& site, const std::string& today) {
  TDataModule1 dm(site);
  auto domains =
      dm.Query("SELECT `id`,`team`,`domain`,`index_tem`,`list_tem`,`content_tem` FROM `domains` ORDER BY `team`,`id`");
  if (!domains.ok()) return domains.status();
  auto sets = dm.Query("SELECT `id`,`index_tem`,`list_tem`,`content_tem` FROM `templates` ORDER BY `id`");
  if (!sets.ok()) return sets.status();
  std::map<std::tuple<std::string, std::string, std::string>, std::string> set_ids;
  // emplace keeps the first entry of a key and the sets arrive by id, so if sets 3 and 8 name the
  // same three templates, the domain shows 3.
  for (const db::Row& r : sets->rows) set_ids.emplace(std::make_tuple(r.Text(1), r.Text(2), r.Text(3)), r.Text(0));

  // These own the rows the maps below point to, so they stay in scope until the join is done.
  db::ResultSet articles_rs, sorts_rs, visits_rs;
  std::unordered_map<int64_t, const db::Row*> articles, sorts, visits;
  if (auto s = ReadFigures(dm,
                           "SELECT `domain_id`,count(*),DATE_FORMAT(max(`date`),'%Y-%m-%d') FROM `article` "
                           "GROUP BY `domain_id`",
                           {}, &articles, &articles_rs);
      !s.ok()) {
    return s;
  }
  if (auto s = ReadFigures(dm, "SELECT `domain_id`,count(*) FROM `sorts` GROUP BY `domain_id`", {}, &sorts, &sorts_rs);
      !s.ok()) {
    return s;
  }
  // The lower bound is exclusive: with today the 10th and 7 days, DATE_SUB gives the 3rd, and the
  // 4th to the 10th count. `today` is bound once for each placeholder.
  if (auto s = ReadFigures(dm,
                           "SELECT `domain_id`,sum(`hits`) FROM `crawler_visits` WHERE `day` > DATE_SUB(?, INTERVAL " +
                               std::to_string(kSiteVisitDays) + " DAY) AND `day` <= ? GROUP BY `domain_id`",
                           {today, today}, &visits, &visits_rs);
      !s.ok()) {
    return s;
  }

  std::vector<SiteRow> rows;
  rows.reserve(domains->rows.size());
  for (const db::Row& r : domains->rows) {
    SiteRow row;
    row.id = common::IntOr(r[0]);
    // A NULL `team` stays nullopt, which keeps a domain without a group apart from one in group 0.
    if (r[1]) row.team = common::IntOr(r[1]);
    row.domain = r.Text(2);
    auto set = set_ids.find(std::make_tuple(r.Text(3), r.Text(4), r.Text(5)));
    row.template_set = set != set_ids.end() ? set->second : r.Text(3);
    // GROUP BY yields no row for a domain without articles, so a missed lookup leaves the count at
    // 0 and the date empty.
    if (auto a = articles.find(row.id); a != articles.end()) {
      row.articles = common::IntOr((*a->second)[1]);
      row.newest_article = a->second->Text(2);
    }
    if (auto c = sorts.find(row.id); c != sorts.end()) row.categories = common::IntOr((*c->second)[1]);
    if (auto v = visits.find(row.id); v != visits.end()) row.crawler_visits = common::IntOr((*v->second)[1]);
    rows.push_back(std::move(row));
  }
  return rows;
}

void SortSites(std::vector<SiteRow>* rows, SiteColumn column) {
  auto by = [column](const SiteRow& a, const SiteRow& b) {
    switch (column) {
      case SiteColumn::kDomain:
        return std::tie(a.domain, a.id) < std::tie(b.domain, b.id);
      case SiteColumn::kGroup:
        // nullopt compares below every number, so domains without a group come first.
        return std::tie(a.team, a.id) < std::tie(b.team, b.id);
      case SiteColumn::kTemplateSet:
        // Set ids are compared as text here, so "10" sorts before "9".
        return std::tie(a.template_set, a.id) < std::tie(b.template_set, b.id);
      case SiteColumn::kArticles:
        return a.articles != b.articles ? a.articles > b.articles : a.id < b.id;
      case SiteColumn::kNewestArticle:
        // YYYY-MM-DD text compares in date order, and an empty string is below any date, so
        // domains without articles go last.
        return a.newest_article != b.newest_article ? a.newest_article > b.newest_article : a.id < b.id;
      case SiteColumn::kCategories:
        return a.categories != b.categories ? a.categories > b.categories : a.id < b.id;
      case SiteColumn::kCrawlerVisits:
        return a.crawler_visits != b.crawler_visits ? a.crawler_visits > b.crawler_visits : a.id < b.id;
    }
    return a.id < b.id;
  };
  std::stable_sort(rows->begin(), rows->end(), by);
}

}  // namespace manager
