/*
 * Builds the SQL texts for random row picks and draws the fraction they take as a parameter. The
 * single-pick statement is also the building block of the grouped ones.
 */
#include "common/random_row.h"

#include "common/random.h"

namespace common {

namespace {

// One pick as a subquery: one column of one whole table.
std::string PickSql(std::string_view column, std::string_view table, int64_t picks) {
  // As a scalar subquery, a pick from an empty table yields NULL, so the outer SELECT still
  // returns its one row.
  const std::string one = "(" + RandomRowSql("`" + std::string(column) + "`", table) + ")";
  std::string sql = "SELECT " + one;
  for (int64_t i = 1; i < picks; ++i) sql += "," + one;
  return sql;
}

}  // namespace

std::string RandomRowSql(std::string_view columns, std::string_view table, std::string_view filter) {
  const std::string from = " FROM `" + std::string(table) + "`";
  const std::string where = filter.empty() ? std::string() : " WHERE " + std::string(filter);
  const std::string min = "(SELECT MIN(`id`)" + from + where + ")";
  const std::string max = "(SELECT MAX(`id`)" + from + where + ")";
  // With ids 1, 2, 3 and 10 the span is 10: k = 2^30 gives 1 + FLOOR(5) = 6, so row 10 is picked.
  // The largest k gives 1 + 9 = 10, never past MAX. The fraction's placeholder follows all four
  // copies of the filter, which keeps it the last parameter.
  return "SELECT " + std::string(columns) + from + " WHERE " + (filter.empty() ? "" : std::string(filter) + " AND ") +
         "`id` >= " + min + " + FLOOR((" + max + " - " + min + " + 1) * ? / " + std::to_string(kRandomRowScale) +
         ") ORDER BY `id` LIMIT 1";
}

int64_t RandomRowPoint() { return RandomBelow(kRandomRowScale); }

// `group` is not range-checked and must be below 3. The texts are built once, on the first call
// for either column, and the returned reference stays valid.
const std::string& RandomPickGroupSql(RandomColumn column, size_t group) {
  static const std::string juzi[] = {PickSql("juzi", "juzidb", kRandomPickGroups[0]),
                                     PickSql("juzi", "juzidb", kRandomPickGroups[1]),
                                     PickSql("juzi", "juzidb", kRandomPickGroups[2])};
  static const std::string word[] = {PickSql("word", "words", kRandomPickGroups[0]),
                                     PickSql("word", "words", kRandomPickGroups[1]),
                                     PickSql("word", "words", kRandomPickGroups[2])};
  return column == RandomColumn::kJuzi ? juzi[group] : word[group];
}

}  // namespace common
