// The folded reads return what the plain per-item statements would.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kernel/pages/layouts.h"
#include "kernel/pages/page_data.h"
#include "kernel/pages/site_data.h"
#include "support/test_db.h"

namespace quillon {
namespace {

// Gives the tests pool() and database(). They expect the tables they fill to start empty, because
// they compare whole results, such as exactly eight categories per domain, and count on ids rising
// in insertion order.
class SiteDataTest : public testing_support::DbTest {};

// Compares statement counts taken on one session. HomeData has to run on the same connection as
// the counter, since the status read is per session.
TEST_F(SiteDataTest, AnUnknownLayoutIsRefusedBeforeAnyRead) {
  auto lease = pool().Acquire();
  ASSERT_TRUE(lease.ok());
  db::Connection& conn = **lease;
  // The server's count of this session's statements, which counts its own read.
  auto questions = [&conn] {
    auto r = conn.QueryText("SHOW SESSION STATUS LIKE 'Questions'");
    // Column 0 of the status row is the variable's name and column 1 its value. A failed read
    // gives -1 each time, which would make the equality checks below hold at 0 == 0; the closing
    // EXPECT_GT then fails, so a broken counter cannot pass the test.
    return r.ok() && !r->rows.empty() ? std::stoll(r->rows[0].Text(1)) : -1;
  };
  domainConfig domain;
  domain.id = "1";
  const long long first = questions();
  // Two reads in a row measure what the counter itself adds. If the first returns 10 and the
  // second 11, idle is 1, and a HomeData that sent two statements in between would show a
  // difference of 3.
  const long long idle = questions() - first;  // the reads alone
  for (int64_t layout : {0, 22, -1}) {
    domain.index_list_model = layout;
    const long long before = questions();
    EXPECT_FALSE(HomeData(conn, domain).ok());
    EXPECT_EQ(questions() - before, idle) << layout;
  }
  // An accepted layout is the counter-check: HomeData succeeds even with no rows in the tables,
  // and the count rises by more than the idle amount.
  domain.index_list_model = 12;
  const long long before = questions();
  EXPECT_TRUE(HomeData(conn, domain).ok());
  EXPECT_GT(questions() - before, idle);
}

TEST_F(SiteDataTest, CategoryArticlesInOneStatementEqualOneReadPerCategory) {
  // The fixed seed makes the engine produce the same sequence on every run, so a mismatch can be
  // reproduced.
  std::mt19937 rng(7);
  // Three domains with eight categories each; articles spread over those
  // keywords, some keywords that are no category, and the other domains.
  for (int d = 1; d <= 3; ++d) {
    for (int k = 1; k <= 8; ++k) {
      ASSERT_TRUE(pool()
                      .Execute("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (?,?,?)",
                               {d * 10 + k, d, "w" + std::to_string(k)})
                      .ok());
    }
  }
  for (int i = 0; i < 600; ++i) {
    const int d = 1 + static_cast<int>(rng() % 3);
    // Keyword 8 of each domain stays empty; 9 is no category.
    const int k = 1 + static_cast<int>(rng() % 8);
    // A draw of 8 is moved to 9: in domain 2 the article gets keyword 29, which has no sorts row,
    // and 28 stays without articles. On average 600 / 3 / 8 = 25 articles fall on each keyword,
    // well over the ten kept, so the cut is exercised too.
    const int word = k == 8 ? d * 10 + 9 : d * 10 + k;
    ASSERT_TRUE(pool()
                    .Execute("INSERT INTO `article` (`date`,`word_id`,`domain_id`,`title`) VALUES "
                             "(DATE_ADD('2026-01-01', INTERVAL ? DAY),?,?,?)",
                             {i % 300, word, d, "title " + std::to_string(i)})
                    .ok());
  }
  auto lease = pool().Acquire();
  ASSERT_TRUE(lease.ok());
  for (int d = 1; d <= 3; ++d) {
    auto sorts = get_sorts(**lease, d, std::to_string(d));
    ASSERT_TRUE(sorts.ok());
    ASSERT_EQ(sorts->size(), 8u);
    auto folded = ReadCategoryArticles(**lease, d, *sorts);
    ASSERT_TRUE(folded.ok()) << folded.status().message();
    for (int k = 1; k <= 8; ++k) {
      const std::string word = std::to_string(d * 10 + k);
      // The read one category at a time, as a plain statement would do it.
      auto plain = pool().Query("select `id`,`date`,`title` from `article` where `word_id`='" + word +
                                "' and `domain_id`='" + std::to_string(d) + "' order by `id` desc limit 10");
      ASSERT_TRUE(plain.ok());
      std::vector<List> want;
      // The select yields id, date, title, while List is filled with the title first, then the id,
      // then the date.
      for (const db::Row& row : plain->rows) want.push_back(List{row.Text(2), row.Text(0), row.Text(1)});
      auto it = folded->find(word);
      // Keyword 8 has no articles but must still have an entry, holding an empty list; a missing
      // key is a failure here.
      ASSERT_NE(it, folded->end()) << "keyword " << word;
      EXPECT_EQ(it->second, want) << "domain " << d << " keyword " << word;
    }
    // Eight keys were found above, so a size of 8 rules out a further one such as 19 for domain 1.
    EXPECT_EQ(folded->size(), 8u);  // nothing for keywords that are no category
  }
}

// The categories are passed in by hand, without sorts rows, so the result depends on the given
// list and the article table alone.
TEST_F(SiteDataTest, CategoryArticlesForARepeatedKeywordAndNoCategory) {
  database().Exec(
      "INSERT INTO `article` (`word_id`,`domain_id`,`title`) VALUES (5,1,'a'),(6,1,'b'),(5,1,'c'),(5,2,'x')");
  auto lease = pool().Acquire();
  ASSERT_TRUE(lease.ok());
  // An empty category list is a valid request: it gives an ok result with no keys.
  auto none = ReadCategoryArticles(**lease, 1, {});
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  // Keyword 5 is listed twice but must give one key with its rows not doubled. 'b' is left out
  // because keyword 6 is not asked for, 'x' because it belongs to domain 2, and 7 gets an empty
  // list.
  auto read = ReadCategoryArticles(**lease, 1, {{"5", "1", "five"}, {"5", "1", "five again"}, {"7", "1", "seven"}});
  ASSERT_TRUE(read.ok()) << read.status().message();
  ASSERT_EQ(read->size(), 2u);
  ASSERT_EQ(read->at("5").size(), 2u);
  EXPECT_EQ(read->at("5")[0].Name, "c");
  EXPECT_EQ(read->at("5")[1].Name, "a");
  EXPECT_TRUE(read->at("7").empty());
}

TEST_F(SiteDataTest, HomeArticlesCarryTheDomainsNewestThirty) {
  for (int i = 0; i < 45; ++i) {
    ASSERT_TRUE(pool()
                    .Execute("INSERT INTO `article` (`word_id`,`domain_id`,`title`) VALUES (?,?,?)",
                             {i % 4, i % 3 == 0 ? 2 : 1, "t" + std::to_string(i)})
                    .ok());
  }
  auto lease = pool().Acquire();
  ASSERT_TRUE(lease.ok());
  auto plain = NewestArticles(**lease, 1, 30);
  ASSERT_TRUE(plain.ok());
  ASSERT_EQ(plain->size(), 30u);
  // The first round has no categories and the newest articles must be filled in all the same; the
  // second adds two categories, which must not change that list.
  for (const std::vector<sortsa>& sorts :
       {std::vector<sortsa>{}, std::vector<sortsa>{{"1", "1", "one"}, {"3", "1", "three"}}}) {
    std::vector<List> newest;
    auto by_word = ReadHomeArticles(**lease, 1, sorts, &newest);
    ASSERT_TRUE(by_word.ok()) << by_word.status().message();
    EXPECT_EQ(newest, *plain);
    EXPECT_EQ(by_word->size(), sorts.size());
    for (const sortsa& s : sorts) {
      auto want = pool().Query(
          "SELECT `id`,`date`,`title` FROM `article` WHERE `word_id`=? AND `domain_id`=1 "
          "ORDER BY `id` DESC LIMIT 10",
          {std::stoi(s.Wordid)});
      ASSERT_TRUE(want.ok());
      // The sizes are asserted first so that the loop below indexes both lists within range.
      ASSERT_EQ(by_word->at(s.Wordid).size(), want->rows.size());
      for (size_t i = 0; i < want->rows.size(); ++i) EXPECT_EQ(by_word->at(s.Wordid)[i].ID, want->rows[i].Text(0));
    }
  }
}

TEST_F(SiteDataTest, CommonPartOfAPage) {
  auto lease = pool().Acquire();
  ASSERT_TRUE(lease.ok());
  // No domain row, no ad row: all empty, still one answer.
  auto none = ReadPageCommon(**lease, 42);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->title, "");
  EXPECT_EQ(none->ad.Bannerad, "");

  // The ad with id 3 is inserted before id 1, so taking the last inserted row would give 'b1'. The
  // footer code is set by an UPDATE, which relies on a footers row with id 1 already being there.
  database().Exec(
      "INSERT INTO `domains` (`id`,`title`,`footer`) VALUES (42,'t','<b>f</b>');\n"
      "INSERT INTO `ad` (`id`,`bannerad`,`rightad`,`contentad`) VALUES (3,'b3','r3','c3');\n"
      "INSERT INTO `ad` (`id`,`bannerad`,`rightad`,`contentad`) VALUES (1,'b1','r1','c1');\n"
      "UPDATE `footers` SET `footercode`='fc' WHERE `id`=1;\n"
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (5,9,'five');\n"
      "INSERT INTO `article` (`word_id`,`domain_id`,`title`) VALUES (5,9,'a'),(5,9,'b'),(5,8,'c');");
  // The arguments are the page's domain 42, then keyword 5 and domain 9 for the category. Title
  // and footer therefore come from 42, while the count and name come from (5, 9); the article in
  // domain 8 is not counted, which leaves 2.
  auto c = ReadListCommon(**lease, 42, 5, 9);
  ASSERT_TRUE(c.ok()) << c.status().message();
  EXPECT_EQ(c->title, "t");
  EXPECT_EQ(c->footer, "<b>f</b>");
  EXPECT_EQ(c->footercode, "fc");
  EXPECT_EQ(c->ad.Bannerad, "b3");  // the row a full read returns last
  EXPECT_EQ(c->ad.Contentad, "c3");
  EXPECT_EQ(c->total, 2);
  EXPECT_EQ(c->nowsort, "five");
}

// The input is in get_sorts order, ascending, so the newest category is the last element. An empty
// name is kept as an empty item, which is why the last case ends in a comma.
TEST(KeywordsTest, NewestCategoryFirst) {
  EXPECT_EQ(KeywordsOf({}), "");
  EXPECT_EQ(KeywordsOf({{"1", "1", "A"}}), "A");
  EXPECT_EQ(KeywordsOf({{"1", "1", "A"}, {"2", "1", "B"}, {"3", "1", "C"}}), "C,B,A");
  EXPECT_EQ(KeywordsOf({{"1", "1", ""}, {"2", "1", "B"}}), "B,");
}

}  // namespace
}  // namespace quillon
