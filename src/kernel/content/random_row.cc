/*
 * Binds draws of the process's generator to the pick statements and returns what the server finds.
 * The single-row functions run the caller's statement with one draw, while RandomColumnValues
 * builds its own statements and splits a count over them. A failed query and an empty table look
 * alike to callers.
 */
#include "kernel/content/random_row.h"

#include "common/random.h"

#include <iterator>
#include <string_view>

namespace quillon {

namespace {

std::optional<db::Row> FirstRow(common::Result<db::ResultSet> r) {
  if (!r.ok() || r->rows.empty()) return std::nullopt;
  return std::move(r->rows.front());
}

// Sizes must fall and end in 1, since each is used while it fits and 1 takes the rest. GroupSql
// builds one statement per entry by index, so a new size needs a new entry there too.
constexpr int64_t kPickGroups[] = {16, 4, 1};

// Each subquery holds one placeholder, so the statement takes `picks` parameters and gives one row
// of `picks` columns. With `id`s 10 to 13 and a draw of 2^30, the point is 10 + FLOOR(4 * 0.5) =
// 12; the largest draw still gives 13, never past MAX.
std::string PickSql(std::string_view column, std::string_view table, int64_t picks) {
  const std::string t = "`" + std::string(table) + "`";
  const std::string one = "(SELECT `" + std::string(column) + "` FROM " + t + " WHERE `id` >= (SELECT MIN(`id`) FROM " +
                          t + ") + FLOOR(((SELECT MAX(`id`) FROM " + t + ") - (SELECT MIN(`id`) FROM " + t +
                          ") + 1) * ? / 2147483648) ORDER BY `id` LIMIT 1)";
  std::string sql = "SELECT " + one;
  for (int64_t i = 1; i < picks; ++i) sql += "," + one;
  return sql;
}

const std::string& GroupSql(RandomColumn column, size_t group) {
  static const std::string juzi[] = {PickSql("juzi", "juzidb", kPickGroups[0]), PickSql("juzi", "juzidb", kPickGroups[1]),
                                     PickSql("juzi", "juzidb", kPickGroups[2])};
  static const std::string word[] = {PickSql("word", "words", kPickGroups[0]), PickSql("word", "words", kPickGroups[1]),
                                     PickSql("word", "words", kPickGroups[2])};
  return column == RandomColumn::kJuzi ? juzi[group] : word[group];
}

}  // namespace

std::vector<std::optional<std::string>> RandomColumnValues(ContentDb& db, RandomColumn column, int64_t count) {
  std::vector<std::optional<std::string>> out;
  if (count <= 0) return out;
  out.reserve(static_cast<size_t>(count));
  for (size_t g = 0; g < std::size(kPickGroups); ++g) {
    const int64_t size = kPickGroups[g];
    // A count of 21 runs one statement of each size, 16 + 4 + 1. Both branches below add an entry
    // per pick, so the loop ends even when every query fails.
    while (count - static_cast<int64_t>(out.size()) >= size) {
      db::Params params;
      params.reserve(static_cast<size_t>(size));
      for (int64_t i = 0; i < size; ++i) params.emplace_back(common::RandomBelow(kRandomRowScale));
      auto r = db.Query(GroupSql(column, g), params);
      for (int64_t i = 0; i < size; ++i) {
        if (r.ok() && !r->rows.empty()) {
          // The outer SELECT has no FROM, so an empty table still gives a row, with NULL in every
          // column.
          out.push_back(r->rows[0][static_cast<size_t>(i)]);
        } else {
          out.emplace_back();
        }
      }
    }
  }
  return out;
}

std::optional<db::Row> RandomTableRow(ContentDb& db, const char* sql) {
  const int64_t k = common::RandomBelow(kRandomRowScale);
  return FirstRow(db.Query(sql, {k}));
}

std::optional<db::Row> RandomDomainRow(ContentDb& db, const char* sql, int64_t domain_id) {
  const int64_t k = common::RandomBelow(kRandomRowScale);
  // The order follows the placeholders: the domain id for the outer filter and the three MIN/MAX
  // subqueries, then the draw.
  return FirstRow(db.Query(sql, {domain_id, domain_id, domain_id, domain_id, k}));
}

}  // namespace quillon
