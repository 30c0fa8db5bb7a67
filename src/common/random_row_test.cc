#include "common/random_row.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/random.h"
#include "support/test_db.h"

namespace common {
namespace {

class RandomRowTest : public testing_support::DbTest {};

TEST_F(RandomRowTest, EveryRowCanBePickedAndEmptyTablesGiveNothing) {
  db::Pool& db = pool();
  SeedRandom(5);
  // Empty tables: nothing, for single and grouped picks.
  EXPECT_FALSE(RandomTableRow(db, kRandomSeaSql));
  EXPECT_FALSE(RandomTableRow(db, kRandomTemplateSql));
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
}

// Over a seeded run of many picks every row gets its share of the `id`
// range: equal shares without gaps, and a row after a gap the share of the
// gap before it too (the rule both programs keep). A statement with RAND()
// in its subquery fails this: it gives the first rows nearly every pick.
TEST_F(RandomRowTest, PicksFollowTheIdRange) {
  struct Case {
    const char* name;
    std::vector<int> ids;
    std::vector<double> shares;  // of the picks, per id in order
  };
  const Case cases[] = {
      {"five rows without gaps", {1, 2, 3, 4, 5}, {0.2, 0.2, 0.2, 0.2, 0.2}},
      {"a row after a gap", {1, 2, 3, 10}, {0.1, 0.1, 0.1, 0.7}},
  };
  constexpr int kPicks = 2000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    database().Exec("DELETE FROM `words`;\nDELETE FROM `templates`");
    std::string words = "INSERT INTO `words` (`id`,`word`) VALUES ";
    std::string templates =
        "INSERT INTO `templates` (`id`,`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES ";
    for (size_t i = 0; i < c.ids.size(); ++i) {
      const std::string id = std::to_string(c.ids[i]);
      words += (i ? "," : "") + std::string("(") + id + ",'w" + id + "')";
      templates += (i ? "," : "") + std::string("(") + id + ",'i" + id + "','l','c',12)";
    }
    database().Exec(words + ";\n" + templates);

    SeedRandom(42);
    std::map<std::string, int> grouped, single;
    for (const auto& v : RandomColumnValues(pool(), RandomColumn::kWord, kPicks)) {
      ASSERT_TRUE(v);
      ++grouped[*v];
    }
    for (int i = 0; i < kPicks / 4; ++i) {
      auto row = RandomTableRow(pool(), kRandomTemplateSql);
      ASSERT_TRUE(row);
      ++single[row->Text(0)];
    }
    for (size_t i = 0; i < c.ids.size(); ++i) {
      const std::string id = std::to_string(c.ids[i]);
      // Within a quarter of the expected count (over five standard
      // deviations for these counts): a seeded run stays well inside.
      const double want = c.shares[i] * kPicks;
      EXPECT_NEAR(grouped["w" + id], want, want / 4) << "word " << id;
      EXPECT_NEAR(single["i" + id], want / 4, want / 16 + 8) << "template " << id;
    }
  }
}

}  // namespace
}  // namespace common
