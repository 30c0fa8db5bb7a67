// Random rows: the row with the smallest `id` at or above a point drawn
// between the smallest and the largest `id` of the rows in question. The
// kernel (categories, keywords, sentences, pool entries, repost candidates)
// and the manager (a new domain's template set, the automatic title's
// keyword) pick rows by this one rule.
//
// The point is drawn by the process's own generator (common::RandomBelow)
// and handed to the statement as a fraction k / 2^31; the server only turns
// it into an `id` between MIN and MAX, both read off the index. Two reasons:
//  - a RAND() inside the `id` subquery is evaluated again for every row the
//    server walks, so the statement scans the table from its first row and
//    stops at the first row that beats a fresh draw, which both reads
//    thousands of rows and favours the low `id`s heavily (a new template set
//    would practically never be given to a new domain);
//  - with the draw in the process, tests that seed the generator see the
//    same rows every run.
// The point covers MIN to MAX inclusive, so every row can be picked (a
// point strictly below MAX would never reach the newest row, and one
// strictly above MIN never the oldest: a domain with two categories would
// always write under the same one). A row after a gap in the `id`s is still
// picked more often, as intended.
//
// The functions take any database handle with
//   Result<db::ResultSet> Query(std::string_view sql, const db::Params&)
// (the kernel's writer connection, the manager's per-operation module, a
// db::Pool).
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db.h"
#include "common/status.h"

namespace common {

// The scale of the drawn fraction; the statements below divide by it.
inline constexpr int64_t kRandomRowScale = int64_t{1} << 31;

// The statement that reads `columns` of the row picked among the rows of
// `table` that match `filter` (an SQL condition; empty for every row). Its
// parameters: those of the filter once for each of its four uses, then the
// fraction.
std::string RandomRowSql(std::string_view columns, std::string_view table, std::string_view filter = {});

// The statements, each with the fraction as its last parameter.
// Whole tables: no other parameter.
inline const std::string kRandomWordSql = RandomRowSql("`word`", "words");
inline const std::string kRandomJuziSql = RandomRowSql("`juzi`", "juzidb");
inline const std::string kRandomSeaSql = RandomRowSql("`id`,`title`,`url`", "sea");
// A template set, columns in this order.
inline const std::string kRandomTemplateSql =
    RandomRowSql("`index_tem`,`list_tem`,`content_tem`,`index_list_model`", "templates");
// One domain's categories: the domain id four times, then the fraction.
inline const std::string kRandomSortSql = RandomRowSql("`id`,`word_id`,`word`", "sorts", "`domain_id`=?");
// One domain's own (not reposted) articles: as above.
inline const std::string kRandomOwnArticleSql =
    RandomRowSql("`id`,`title`,`txt`", "article", "`domain_id`=? AND `is_reprint`=0");

// One drawn point, 0 <= k < kRandomRowScale.
int64_t RandomRowPoint();

// Random sentences and random keywords come many to an article, so several
// picks share one statement: a SELECT of that many of the pick subqueries
// above, one column each, each with its own drawn fraction. Groups of 16, 4
// and 1 keep the statement texts (each prepared once per connection) few.
enum class RandomColumn { kJuzi, kWord };
inline constexpr int64_t kRandomPickGroups[] = {16, 4, 1};
// The statement of kRandomPickGroups[group] picks of `column`.
const std::string& RandomPickGroupSql(RandomColumn column, size_t group);

// `count` picks of one column, in draw order; nullopt where a pick found
// nothing (an empty table) or its statement failed.
template <typename Db>
std::vector<std::optional<std::string>> RandomColumnValues(Db& db, RandomColumn column, int64_t count) {
  std::vector<std::optional<std::string>> out;
  if (count <= 0) return out;
  out.reserve(static_cast<size_t>(count));
  for (size_t g = 0; g < std::size(kRandomPickGroups); ++g) {
    const int64_t size = kRandomPickGroups[g];
    while (count - static_cast<int64_t>(out.size()) >= size) {
      db::Params params;
      params.reserve(static_cast<size_t>(size));
      for (int64_t i = 0; i < size; ++i) params.emplace_back(RandomRowPoint());
      auto r = db.Query(RandomPickGroupSql(column, g), params);
      for (int64_t i = 0; i < size; ++i) {
        if (r.ok() && !r->rows.empty()) {
          out.push_back(r->rows[0][static_cast<size_t>(i)]);
        } else {
          out.emplace_back();
        }
      }
    }
  }
  return out;
}

// A random row of a whole table (kRandomWordSql, kRandomJuziSql,
// kRandomSeaSql, kRandomTemplateSql); nullopt for an empty table or a
// failed statement.
template <typename Db>
std::optional<db::Row> RandomTableRow(Db& db, const std::string& sql) {
  auto r = db.Query(sql, {RandomRowPoint()});
  if (!r.ok() || r->rows.empty()) return std::nullopt;
  return std::move(r->rows.front());
}

// As RandomTableRow, but a failed statement is an error, not "no row" (the
// manager reports database errors to the operator).
template <typename Db>
Result<std::optional<db::Row>> RandomTableRowOrError(Db& db, const std::string& sql) {
  auto r = db.Query(sql, {RandomRowPoint()});
  if (!r.ok()) return r.status();
  if (r->rows.empty()) return std::optional<db::Row>();
  return std::optional<db::Row>(std::move(r->rows.front()));
}

// A random row of one domain (kRandomSortSql, kRandomOwnArticleSql).
template <typename Db>
std::optional<db::Row> RandomDomainRow(Db& db, const std::string& sql, int64_t domain_id) {
  auto r = db.Query(sql, {domain_id, domain_id, domain_id, domain_id, RandomRowPoint()});
  if (!r.ok() || r->rows.empty()) return std::nullopt;
  return std::move(r->rows.front());
}

}  // namespace common
