#include "kernel/content/random_row.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "common/random.h"
#include "support/test_db.h"

namespace quillon {
namespace {

class RandomRowTest : public testing_support::DbTest {};

TEST_F(RandomRowTest, EveryRowCanBePickedAndEmptyTablesGiveNothing) {
  ContentDb db(&pool());
  common::SeedRandom(5);
  // Empty tables: nothing, for single and grouped picks.
  EXPECT_FALSE(RandomTableRow(db, kRandomSeaSql));
  EXPECT_FALSE(RandomDomainRow(db, kRandomSortSql, 1));
  auto none = RandomColumnValues(db, RandomColumn::kJuzi, 21);
  ASSERT_EQ(none.size(), 21u);
  for (const auto& v : none) EXPECT_FALSE(v);

  // Two rows each: the oldest and the newest both come up, so a domain with
  // two categories does not always write under the same one.
  database().Exec(
      "INSERT INTO `juzidb` (`juzi`) VALUES ('a'),('b');\n"
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (1,1,'x'),(9,2,'other'),(2,1,'y')");
  std::map<std::string, int> sentences, categories;
  for (const auto& v : RandomColumnValues(db, RandomColumn::kJuzi, 64)) {
    ASSERT_TRUE(v);
    ++sentences[*v];
  }
  for (int i = 0; i < 40; ++i) {
    auto row = RandomDomainRow(db, kRandomSortSql, 1);
    ASSERT_TRUE(row);
    ++categories[row->Text(2)];
  }
  EXPECT_EQ(sentences.size(), 2u);
  EXPECT_EQ(categories.size(), 2u);  // only domain 1's rows, both of them
  EXPECT_EQ(categories.count("other"), 0u);
  EXPECT_EQ(db.failures(), 0u) << db.last_error();
}

}  // namespace
}  // namespace quillon
