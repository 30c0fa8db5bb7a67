// The change watch over a real site database: every hand-made change of the
// rows pages show moves the counter of exactly the domains it concerns, and
// loading the schema again upgrades an older database without doubling the
// triggers.
#include "kernel/cache/change_watch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "quillon/source_dir.h"
#include "support/test_db.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Seeds two domains, each with an article and a category, so that a change to one can be told from
// a change to the other.
class ChangeWatchTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    database().Exec(
        "INSERT INTO `domains` (`id`,`domain`,`title`,`footer`,`work`) VALUES (1,'a.test','A','fa','yes'),"
        "(2,'b.test','B','fb','yes');\n"
        "INSERT INTO `article` (`id`,`domain_id`,`word_id`,`title`) VALUES (10,1,5,'a'),(20,2,6,'b');\n"
        "INSERT INTO `sorts` (`domain_id`,`word_id`,`word`) VALUES (1,5,'five'),(2,6,'six');\n"
        "INSERT INTO `ad` (`bannerad`) VALUES ('old');");
  }
  void LoadSchema() {
    std::ifstream in(std::string(QUILLON_SOURCE_DIR) + "/schema/site.sql");
    std::stringstream text;
    text << in.rdbuf();
    database().Exec(text.str());
  }
};

// The cases run in order on one database and build on each other: the domain with id 3 is inserted
// by one case and deleted by the next.
TEST_F(ChangeWatchTest, EveryChangeOfShownRowsMarksTheDomainsItConcerns) {
  struct Case {
    const char* what;
    const char* sql;
    std::set<int64_t> changed;  // 0: every site
  } cases[] = {
      {"new article", "INSERT INTO `article` (`domain_id`,`word_id`,`title`) VALUES (1,5,'n')", {1}},
      {"article edited", "UPDATE `article` SET `txt`='<p>new</p>' WHERE `id`=20", {2}},
      {"article moved to another domain", "UPDATE `article` SET `domain_id`=2 WHERE `id`=10", {1, 2}},
      {"article deleted", "DELETE FROM `article` WHERE `id`=20", {2}},
      {"article without a domain", "INSERT INTO `article` (`title`) VALUES ('stray')", {0}},
      {"category added", "INSERT INTO `sorts` (`domain_id`,`word_id`,`word`) VALUES (2,7,'seven')", {2}},
      {"category renamed", "UPDATE `sorts` SET `word`='FIVE' WHERE `domain_id`=1", {1}},
      {"category removed", "DELETE FROM `sorts` WHERE `domain_id`=2", {2}},
      {"site title", "UPDATE `domains` SET `title`='A2' WHERE `id`=1", {1}},
      {"site footer", "UPDATE `domains` SET `footer`=NULL WHERE `id`=2", {2}},
      {"the writer's bookkeeping", "UPDATE `domains` SET `title_num`=3, `team`=1, `work`='yes'", {}},
      {"new domain", "INSERT INTO `domains` (`id`,`domain`) VALUES (3,'c.test')", {3}},
      {"domain deleted", "DELETE FROM `domains` WHERE `id`=3", {3}},
      {"ads", "UPDATE `ad` SET `bannerad`='new'", {0}},
      {"second ad row", "INSERT INTO `ad` (`bannerad`) VALUES ('x')", {0}},
      {"ads emptied", "DELETE FROM `ad`", {0}},
      {"common footer", "UPDATE `footers` SET `footercode`='<p>c</p>' WHERE `id`=1", {0}},
  };
  ChangeWatch watch(&pool(), 1000ms);
  // Takes the counters as the seed rows left them for the baseline; without this poll the first
  // case would set it and see no change.
  ASSERT_TRUE(watch.Poll().ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read before the change, so it stands for a page rendered from the old rows.
    const uint64_t before = watch.Epoch();
    database().Exec(c.sql);
    ASSERT_TRUE(watch.Poll().ok());
    // With no scopes Current looks at the group scope alone, so this is false only when counter 0
    // moved.
    EXPECT_EQ(watch.Current(before, {}), !c.changed.contains(0));
    for (int64_t d : {1, 2, 3}) {
      const std::vector<int64_t> scope{d};
      // Checks the domains that must stay current as well as the marked ones: after the article
      // has moved, 1 and 2 are outdated and 3 is not.
      EXPECT_EQ(watch.Current(before, scope), !c.changed.contains(0) && !c.changed.contains(d)) << "domain " << d;
    }
  }
}

TEST_F(ChangeWatchTest, LoadingTheSchemaAgainUpgradesAnOlderDatabase) {
  // The previous version of the schema: no counter table, no triggers.
  auto triggers = pool().Query("SELECT `TRIGGER_NAME` FROM information_schema.`TRIGGERS` WHERE `TRIGGER_SCHEMA`=?",
                               {database().name()});
  ASSERT_TRUE(triggers.ok());
  // An empty list would leave the loop nothing to drop and the upgrade untested.
  ASSERT_FALSE(triggers->rows.empty());
  for (const db::Row& row : triggers->rows) database().Exec("DROP TRIGGER `" + row.Text(0) + "`");
  database().Exec("DROP TABLE `page_changes`");

  LoadSchema();
  LoadSchema();  // and once more: nothing changes, no trigger counts twice
  database().Exec("INSERT INTO `article` (`domain_id`,`title`) VALUES (2,'after the upgrade')");
  // One insert after two loads counts once; a doubled trigger would give 2.
  EXPECT_EQ(database().Scalar("SELECT `version` FROM `page_changes` WHERE `domain_id`=2"), "1");
  // Only domain 2 has a row: the counters of the seed rows went with the dropped table, and
  // loading the schema must add none.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `page_changes`"), "1");
  // Two seeded articles and the new one, so loading the schema again kept the existing rows.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article`"), "3");
}

}  // namespace
}  // namespace quillon
