// Bulk changes and the sites table against a real database: each change's
// count of rows changed, the refusals that write nothing, and the sites
// table's figures for a seeded group.
#include "manager/core/admin/domain_bulk.h"

#include <gtest/gtest.h>

#include "manager/core/admin/sites_table.h"
#include "manager/core/dblink.h"
#include "support/test_db.h"

namespace manager {
namespace {

// Seeds two template sets and four domains. Group 1 holds ids 1 to 3 and group 2 holds id 4. Row 3
// is stored in mixed case with template names that belong to no set, and row 4 is stored in
// Punycode, so matching by stored form and by display form can be told apart.
class DomainBulkTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    site_ = Dblink::FromConnectionParams(database().params());
    database().Exec(
        "INSERT INTO `templates` (`id`,`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES "
        "(1,'i1','l1','c1',12),(2,'i2','l2','c2',21);\n"
        "INSERT INTO `domains` (`id`,`domain`,`team`,`index_tem`,`list_tem`,`content_tem`,`index_list_model`,"
        "`title`) VALUES (1,'a.test',1,'i1','l1','c1',12,'火锅大全'),(2,'b.test',1,'i1','l1','c1',12,'b'),"
        "(3,'Legacy.Test',1,'old','l','c',13,''),(4,'xn--fsqu00a.xn--fiqs8s',2,'i2','l2','c2',21,'中文');");
  }
  std::string Q(const std::string& sql) { return database().Scalar(sql); }

  Dblink site_;
};

TEST_F(DomainBulkTest, ChangesCountTheRowsTheyChange) {
  DomainSelection group1;
  group1.team = 1;
  DomainSelection listed;
  // Six entries select two domains: "A.test" and "a.test" are one name (id 1), the web address
  // reduces to legacy.test (id 3), and the empty entry is skipped. The remaining two are unknown.
  listed.names = {"A.test", "http://legacy.test/", "nobody.test", "bad name", "", "a.test"};
  struct Case {
    const char* what;
    DomainSelection which;
    BulkField field;
    std::string value;
    size_t selected, changed;
    std::string query, expected;
  } cases[] = {
      {"title of a group", group1, BulkField::kTitle, "新标题", 3, 3,
       "select count(*) from `domains` where `title`='新标题'", "3"},
      {"the same again changes nothing", group1, BulkField::kTitle, "新标题", 3, 0,
       "select count(*) from `domains` where `title`='新标题'", "3"},
      {"footer of a list", listed, BulkField::kFooter, "<b>f</b>", 2, 2,
       "select group_concat(`id` order by `id`) from `domains` where `footer`='<b>f</b>'", "1,3"},
      {"template set", group1, BulkField::kTemplateSet, "2", 3, 3,
       "select count(*) from `domains` where `index_tem`='i2' and `list_tem`='l2' and `content_tem`='c2' and "
       "`index_list_model`=21",
       "4"},
      {"group", group1, BulkField::kGroup, " 2 ", 3, 3, "select count(*) from `domains` where `team`=2", "4"},
  };
  // The cases run on the same rows and build on each other, so their order matters. The second
  // needs the title the first one wrote, and the group change comes last because it leaves group 1
  // empty.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto out = ChangeDomains(site_, c.which, c.field, c.value);
    ASSERT_TRUE(out.ok()) << out.status().message();
    EXPECT_EQ(out->selected, c.selected);
    EXPECT_EQ(out->changed, c.changed);
    // The queries look at the whole table, so the template set and group cases expect 4: the three
    // changed rows plus row 4, which held that value from the start.
    EXPECT_EQ(Q(c.query), c.expected);
    if (!c.which.names.empty()) {
      EXPECT_EQ(out->unknown_count, 2u);
      EXPECT_EQ(out->unknown, (std::vector<std::string>{"nobody.test", "bad name"}));
    }
  }
}

TEST_F(DomainBulkTest, ValuesThatDoNotFitWriteNothing) {
  DomainSelection group1;
  group1.team = 1;
  // A snapshot of the columns the cases below try to change, taken row by row in id order so that
  // it can be compared as one string.
  const std::string before =
      Q("select group_concat(concat_ws('|',`team`,`title`,`index_tem`) order by `id`) from "
        "`domains`");
  // Covers an id no template set has, a template name in place of an id, a group that is no
  // number, a negative group, and a title of 513 characters, which has to exceed kMaxTitleChars.
  for (const auto& [field, value] : std::vector<std::pair<BulkField, std::string>>{
           {BulkField::kTemplateSet, "99"},
           {BulkField::kTemplateSet, "i1"},
           {BulkField::kGroup, "x"},
           {BulkField::kGroup, "-1"},
           {BulkField::kTitle, std::string(513, 't')},
       }) {
    auto out = ChangeDomains(site_, group1, field, value);
    EXPECT_FALSE(out.ok()) << value;
    // The code matters besides the failure itself: a database error would also make the result not
    // ok, but would not show that the value was refused.
    EXPECT_EQ(out.status().code(), common::StatusCode::kInvalidArgument) << value;
  }
  EXPECT_EQ(Q("select group_concat(concat_ws('|',`team`,`title`,`index_tem`) order by `id`) from `domains`"), before);
}

// "例子" finds row 4 only through its display form and "火锅" finds row 1 only through its title.
// ".test" leaves out row 4, whose name has no such part, and a search of blanks returns every row.
TEST_F(DomainBulkTest, FindMatchesNamesInBothFormsAndTitles) {
  struct Case {
    const char* text;
    std::vector<int64_t> ids;
  } cases[] = {
      {"A.TEST", {1}}, {"legacy", {3}},      {"例子", {4}},   {"xn--fsqu00a", {4}},
      {"火锅", {1}},   {".test", {1, 2, 3}}, {"nothing", {}}, {"  ", {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    auto found = FindDomains(site_, c.text);
    ASSERT_TRUE(found.ok()) << found.status().message();
    std::vector<int64_t> ids;
    for (const DomainEntry& d : *found) ids.push_back(d.id);
    // Compared as a sequence, so this also checks the order by group and then id.
    EXPECT_EQ(ids, c.ids) << c.text;
  }
}

TEST_F(DomainBulkTest, SitesTableFiguresForASeededGroup) {
  database().Exec(
      "INSERT INTO `article` (`date`,`word_id`,`domain_id`,`title`) VALUES ('2026-03-01',1,1,'x'),"
      "('2026-03-09',1,1,'y'),('2026-02-01',1,2,'z');\n"
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (1,1,'w1'),(2,1,'w2'),(3,1,'w3'),(1,4,'w1');\n"
      "INSERT INTO `crawler_visits` (`day`,`domain_id`,`crawler`,`hits`) VALUES ('2026-03-10',2,'baidu',5),"
      "('2026-03-04',2,'google',2),('2026-03-03',2,'baidu',100),('2026-03-11',2,'baidu',100),"
      "('2026-03-10',4,'bing',1);");
  // The seven days ending here run from 03-04 to 03-10, so domain 2 has 5 + 2 = 7 visits.
  auto rows = ReadSitesTable(site_, "2026-03-10");
  ASSERT_TRUE(rows.ok()) << rows.status().message();
  struct Want {
    int64_t id;
    int64_t team;
    const char* template_set;
    int64_t articles;
    const char* newest;
    int64_t categories;
    int64_t visits;
  } want[] = {
      {1, 1, "1", 2, "2026-03-09", 3, 0},
      {2, 1, "1", 1, "2026-02-01", 0, 7},  // 03-03 and 03-11 lie outside the seven days
      {3, 1, "old", 0, "", 0, 0},          // no set has its names: the home template's name
      {4, 2, "2", 0, "", 1, 1},
  };
  // Has to stop the test on a mismatch, since the loop below indexes `want` by row number.
  ASSERT_EQ(rows->size(), std::size(want));
  for (size_t i = 0; i < rows->size(); ++i) {
    const SiteRow& r = (*rows)[i];
    SCOPED_TRACE(r.domain);
    EXPECT_EQ(r.id, want[i].id);
    EXPECT_EQ(r.team, want[i].team);
    EXPECT_EQ(r.template_set, want[i].template_set);
    EXPECT_EQ(r.articles, want[i].articles);
    EXPECT_EQ(r.newest_article, want[i].newest);
    EXPECT_EQ(r.categories, want[i].categories);
    EXPECT_EQ(r.crawler_visits, want[i].visits);
    // The seeded visits name no verified figure, and the field is expected to be unset, not 0.
    EXPECT_FALSE(r.verified_visits.has_value());
  }
  struct Order {
    SiteColumn column;
    std::vector<int64_t> ids;
  } orders[] = {
      {SiteColumn::kDomain, {3, 1, 2, 4}},  // as stored: "Legacy.Test" sorts first
      {SiteColumn::kArticles, {1, 2, 3, 4}},    {SiteColumn::kNewestArticle, {1, 2, 3, 4}},
      {SiteColumn::kCategories, {1, 4, 2, 3}},  {SiteColumn::kCrawlerVisits, {2, 4, 1, 3}},
      {SiteColumn::kTemplateSet, {1, 2, 4, 3}},
  };
  // Names and template sets sort upwards; counts and dates sort downwards, with the empty date
  // last. Ties keep the lower id first: for categories the figures 3, 1, 0, 0 give 1, 4, 2, 3.
  for (const Order& o : orders) {
    // Each column sorts a fresh copy, so the result of one sort cannot decide the ties of the
    // next.
    std::vector<SiteRow> sorted = *rows;
    SortSites(&sorted, o.column);
    std::vector<int64_t> ids;
    for (const SiteRow& r : sorted) ids.push_back(r.id);
    EXPECT_EQ(ids, o.ids) << static_cast<int>(o.column);
  }
}

}  // namespace
}  // namespace manager
