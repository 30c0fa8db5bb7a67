// The site schema as a Galera cluster needs it, and its upgrade path: every
// table has a primary key, and loading schema/site.sql again over a
// database of the earlier version brings it up to date while loading it
// over a current one changes nothing.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "common/db.h"
#include "quillon/source_dir.h"
#include "support/test_db.h"

namespace db {
namespace {

using testing_support::DbTest;

std::string SiteSchema() {
  std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/schema/site.sql", std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

TEST_F(DbTest, EveryTableHasAPrimaryKey) {
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"), "24");
  EXPECT_EQ(
      database().Scalar(
          "SELECT IFNULL(GROUP_CONCAT(t.TABLE_NAME), 'none') FROM information_schema.TABLES t "
          "WHERE t.TABLE_SCHEMA = DATABASE() AND NOT EXISTS (SELECT 1 FROM information_schema.TABLE_CONSTRAINTS c "
          "WHERE c.TABLE_SCHEMA = t.TABLE_SCHEMA AND c.TABLE_NAME = t.TABLE_NAME "
          "AND c.CONSTRAINT_TYPE = 'PRIMARY KEY')"),
      "none");
}

TEST_F(DbTest, LoadingTheSchemaAgainUpgradesAndOtherwiseChangesNothing) {
  // A database of the version before the writer lease, with a row.
  database().Exec(
      "DROP TABLE `writer_lease`;\n"
      "DROP TABLE `writer_pass`;\n"
      "ALTER TABLE `domains` DROP COLUMN `written_at`;\n"
      "INSERT INTO `domains` (`domain`, `work`) VALUES ('a.example', 'yes');\n");
  auto conn = pool().Acquire();
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(testing_support::RunScript(**conn, SiteSchema()).ok());
  EXPECT_EQ(database().Scalar("SELECT CONCAT(`holder`, '|', `expires_ms`) FROM `writer_lease` WHERE `id` = 1"), "|0");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `writer_pass`"), "0");
  EXPECT_EQ(database().Scalar("SELECT CONCAT(`domain`, ',', IFNULL(`written_at`, 'NULL')) FROM `domains`"),
            "a.example,NULL");

  database().Exec("UPDATE `writer_lease` SET `holder` = 'k', `expires_ms` = 5;\n");
  const std::string before = database().Scalar(
      "SELECT GROUP_CONCAT(CONCAT(TABLE_NAME, '.', COLUMN_NAME, ' ', COLUMN_TYPE) "
      "ORDER BY TABLE_NAME, ORDINAL_POSITION) FROM information_schema.COLUMNS "
      "WHERE TABLE_SCHEMA = DATABASE()");
  ASSERT_TRUE(testing_support::RunScript(**conn, SiteSchema()).ok());
  EXPECT_EQ(database().Scalar("SELECT CONCAT(`holder`, '|', `expires_ms`) FROM `writer_lease`"), "k|5");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `config`"), "1");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `domains`"), "1");
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(CONCAT(TABLE_NAME, '.', COLUMN_NAME, ' ', COLUMN_TYPE) "
                              "ORDER BY TABLE_NAME, ORDINAL_POSITION) FROM information_schema.COLUMNS "
                              "WHERE TABLE_SCHEMA = DATABASE()"),
            before);
}

// A database made before `words` had its unique key may hold a keyword more
// than once. Loading the file again keeps the first row of each, moves the
// categories, articles and counters of the copies to it, and puts the key
// in place, so the next copy is refused.
TEST_F(DbTest, LoadingTheSchemaAgainMergesKeywordsStoredTwice) {
  database().Exec(
      "ALTER TABLE `words` DROP KEY `word_once`, ADD KEY `word` (`word`);\n"
      "INSERT INTO `words` (`id`, `word`, `num`) VALUES (1, 'a', 1), (2, 'b', 0), (3, 'a', 2), (4, 'A', 0), "
      "(5, 'a', 1), (6, NULL, 0), (7, NULL, 0);\n"
      "INSERT INTO `sorts` (`word_id`, `domain_id`, `word`) VALUES (3, 1, 'a'), (2, 1, 'b'), (5, 2, 'a');\n"
      "INSERT INTO `article` (`word_id`, `domain_id`, `title`) VALUES (5, 2, 'x'), (4, 1, 'y');\n");
  auto conn = pool().Acquire();
  ASSERT_TRUE(conn.ok());
  auto state = [this] {
    return database().Scalar(
               "SELECT GROUP_CONCAT(`id`, ':', IFNULL(`word`, 'NULL'), ':', `num` ORDER BY `id`) "
               "FROM `words`") +
           " | " + database().Scalar("SELECT GROUP_CONCAT(`word_id` ORDER BY `id`) FROM `sorts`") + " | " +
           database().Scalar("SELECT GROUP_CONCAT(`word_id` ORDER BY `id`) FROM `article`");
  };
  for (int load = 1; load <= 2; ++load) {
    SCOPED_TRACE(load);
    ASSERT_TRUE(testing_support::RunScript(**conn, SiteSchema()).ok());
    EXPECT_EQ(state(), "1:a:4,2:b:0,4:A:0,6:NULL:0,7:NULL:0 | 1,2,1 | 1,4");
  }
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(CONCAT(`INDEX_NAME`, ' ', `NON_UNIQUE`) ORDER BY `INDEX_NAME`) "
                              "FROM information_schema.STATISTICS WHERE `TABLE_SCHEMA` = DATABASE() "
                              "AND `TABLE_NAME` = 'words' AND `COLUMN_NAME` = 'word'"),
            "word_once 0");
  EXPECT_FALSE((*conn)->Execute("INSERT INTO `words` (`word`) VALUES ('b')").ok());
}

}  // namespace
}  // namespace db
