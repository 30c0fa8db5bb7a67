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
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"), "18");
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

}  // namespace
}  // namespace db
