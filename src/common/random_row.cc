#include "common/random_row.h"

#include "common/random.h"

namespace common {

namespace {

std::string PickSql(std::string_view column, std::string_view table, int64_t picks) {
  const std::string t = "`" + std::string(table) + "`";
  const std::string one = "(SELECT `" + std::string(column) + "` FROM " + t + " WHERE `id` >= (SELECT MIN(`id`) FROM " +
                          t + ") + FLOOR(((SELECT MAX(`id`) FROM " + t + ") - (SELECT MIN(`id`) FROM " + t +
                          ") + 1) * ? / 2147483648) ORDER BY `id` LIMIT 1)";
  std::string sql = "SELECT " + one;
  for (int64_t i = 1; i < picks; ++i) sql += "," + one;
  return sql;
}

}  // namespace

int64_t RandomRowPoint() { return RandomBelow(kRandomRowScale); }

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
