/*
 * Runs the writer against a test database and reads the results back with SQL. The first tests
 * call MakeNewArticle and the two repost functions directly with hand-made domain records, which
 * fixes the source and the category. The MakeArticle tests go through whole passes, where records
 * are read from the tables and the choice between new article and repost is drawn. Seeds are set
 * only where a certain draw matters; the other checks hold for every outcome or allow a wide
 * range. Most tests count rows in `article`, so each one depends on the rows it inserted itself.
 */
#include "kernel/content/article_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/console.h"
#include "common/random.h"
#include "kernel/content/article_body.h"
#include "kernel/content/reposts.h"
#include "support/test_db.h"

namespace quillon {
namespace {

// A seed whose first draw below 5 is (or is not) 1: the link-entry draw.
uint64_t SeedWithLinkDraw(bool link) {
  // Works because the link draw is the first one MakeNewArticle makes for a domain with a
  // category. The search leaves the generator advanced, so callers seed again with the returned
  // number right before the call.
  for (uint64_t seed = 1;; ++seed) {
    common::SeedRandom(seed);
    if ((common::RandomBelow(5) == 1) == link) return seed;
  }
}

// Holds settings with ordinary sentence limits and a single team slot, and offers helpers that
// create a domain and count articles. A test changes `settings_` for itself before it calls the
// writer.
class WriterTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    settings_.Title_num = 10;
    settings_.Minjuzi = 15;
    settings_.Maxjuzi = 40;
    settings_.Bigteamid = 1;
  }

  // A domain with one category (keyword `word`), team `team`.
  domains AddDomain(const std::string& name, const std::string& team = "NULL") {
    // `team` goes into the statement as bare SQL, so the default gives a real NULL and "2" gives a
    // number.
    database().Exec("INSERT INTO `domains` (`domain`,`team`,`url`,`work`) VALUES ('" + name + "'," + team +
                    ",'http://www." + name + "/news?id=','yes')");
    // The highest id belongs to the row just inserted; the same holds for the lookups in `words`
    // and `sorts` below.
    const std::string id = database().Scalar("SELECT MAX(`id`) FROM `domains`");
    database().Exec("INSERT INTO `words` (`word`) VALUES ('类" + name +
                    "');\n"
                    "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) SELECT MAX(`id`)," +
                    id + ",'类" + name + "' FROM `words`");
    // Filled by hand in place of the record MakeArticle would read. SeoWords stays empty and the
    // repost candidate stays "no" until a test sets them.
    domains d;
    d.Id = id;
    d.TeamId = team == "NULL" ? "" : team;
    d.ArticleUrl = "http://www." + name + "/news?id=";
    d.TargetSortId = database().Scalar("SELECT MAX(`id`) FROM `sorts`");
    d.TargetWordId = database().Scalar("SELECT MAX(`id`) FROM `words`");
    d.TargetSortName = "类" + name;
    return d;
  }
  std::string Count(const std::string& where) {
    return database().Scalar("SELECT COUNT(*) FROM `article` WHERE " + where);
  }

  configs settings_;
};

// With one sentence in the base every pick is the same text, so the body can be predicted except
// for where tags and keywords land. The title with `num` 0 must win over the one with 2.
TEST_F(WriterTest, NewArticleStoresBodyTitleAndCategory) {
  domains d = AddDomain("a.example");
  d.SeoWords = {"钥匙", "门"};
  database().Exec(
      "INSERT INTO `juzidb` (`juzi`) VALUES ('甲，乙。');\n"
      "INSERT INTO `titles` (`title`,`num`) VALUES ('用过两次',2),('标题\"引号\"',0)");
  settings_.Minjuzi = 5;
  // `max` is not above `min`, so the count is 5 without a draw, and count - 1 = 4 sentences are
  // fetched.
  settings_.Maxjuzi = 5;  // not above: exactly five, four sentences drawn
  // Keeps the first call off the link branch, so the body has to end with a closing paragraph tag.
  common::SeedRandom(SeedWithLinkDraw(false));
  ContentDb db(&pool());
  MakeNewArticle(db, settings_, d);

  ASSERT_EQ(Count("1"), "1");
  EXPECT_EQ(database().Scalar("SELECT CONCAT_WS('|',`word_id`,`domain_id`,`is_reprint`,`title`,"
                              "COALESCE(`reprint_url`,'NULL'),`date`=CURDATE()) FROM `article`"),
            d.TargetWordId + "|" + d.Id + "|0|标题\"引号\"|NULL|1");
  const std::string body = database().Scalar("SELECT `txt` FROM `article`");
  const std::string P(kParagraphOpen);
  EXPECT_EQ(body.rfind(P, 0), 0u) << body;
  EXPECT_EQ(body.substr(body.size() - 4), "</p>");
  // Four copies of the sentence, two keywords worked in, nothing else.
  std::string plain = body;
  // Takes out each tag and keyword wherever it landed and counts the removals. What is left must
  // be the four sentences unchanged, which also shows that no keyword split a character.
  for (const std::string& tag : {P, std::string("</p>"), std::string("钥匙"), std::string("门")}) {
    size_t at;
    int n = 0;
    while ((at = plain.find(tag)) != std::string::npos) {
      plain.erase(at, tag.size());
      ++n;
    }
    if (tag == "钥匙" || tag == "门") {
      EXPECT_EQ(n, 1) << tag;
    }
  }
  EXPECT_EQ(plain, "甲，乙。甲，乙。甲，乙。甲，乙。");
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`num` ORDER BY `id`) FROM `titles`"), "2,1");

  // The least-used title again: 1 is still the smallest.
  MakeNewArticle(db, settings_, d);
  // The second call takes the title with `num` 1, still below 2, and raises it to 2, so both are
  // now level.
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`num` ORDER BY `id`) FROM `titles`"), "2,2");
  EXPECT_EQ(Count("`title`='标题\"引号\"'"), "2");
  EXPECT_EQ(db.failures(), 0u) << db.last_error();
}

// Follows a pool entry through its whole use: the row leaves `sea`, `info` in `config` goes up by
// one, and the link is added only if LinkBlock accepts the address.
TEST_F(WriterTest, LinkBlockFromThePoolOnlyForWebAddresses) {
  domains d = AddDomain("a.example");
  database().Exec(
      "INSERT INTO `juzidb` (`juzi`) VALUES ('一句。');\n"
      "INSERT INTO `sea` (`title`,`url`) VALUES ('别处','http://b.example/news?id=7&x=''1''')");
  ContentDb db(&pool());
  common::SeedRandom(SeedWithLinkDraw(true));
  MakeNewArticle(db, settings_, d);
  const std::string body = database().Scalar("SELECT `txt` FROM `article` ORDER BY `id` DESC LIMIT 1");
  // Starts with the closing tag to show that the block follows the last paragraph and is not
  // inside it. The doubled quotes in the SQL above are single ones in the stored address, and each
  // comes out as &#39;.
  const std::string block =
      "</p><br>推荐阅读:<br><a href='http://b.example/news?id=7&amp;x=&#39;1&#39;' target='_blank'>"
      "http://b.example/news?id=7&amp;x=&#39;1&#39;</a>";
  ASSERT_GE(body.size(), block.size());
  EXPECT_EQ(body.substr(body.size() - block.size()), block);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sea`"), "0");
  EXPECT_EQ(database().Scalar("SELECT `info` FROM `config` WHERE `id`=1"), "1");

  // A script address is used up and counted, but never becomes a link.
  database().Exec(
      "INSERT INTO `sea` (`title`,`url`) VALUES ('坏','javascript:alert(1)');\n"
      "UPDATE `config` SET `info`=NULL WHERE `id`=1");
  common::SeedRandom(SeedWithLinkDraw(true));
  MakeNewArticle(db, settings_, d);
  const std::string body2 = database().Scalar("SELECT `txt` FROM `article` ORDER BY `id` DESC LIMIT 1");
  EXPECT_EQ(body2.find("<a "), std::string::npos);
  EXPECT_EQ(body2.substr(body2.size() - 4), "</p>");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sea`"), "0");
  // `info` was set to NULL before this call, so the 1 shows that the update counts NULL as 0.
  EXPECT_EQ(database().Scalar("SELECT `info` FROM `config` WHERE `id`=1"), "1");
}

// Covers the two early returns of MakeNewArticle, which differ in what they use up. The missing
// category is noticed before the link draw, the missing sentences only after the pool entry is
// gone.
TEST_F(WriterTest, NothingToWriteWith) {
  domains d = AddDomain("a.example");
  database().Exec("INSERT INTO `sea` (`title`,`url`) VALUES ('t','http://b.example/')");
  ContentDb db(&pool());
  // No sentences: no article, but a pool entry taken stays taken.
  common::SeedRandom(SeedWithLinkDraw(true));
  MakeNewArticle(db, settings_, d);
  EXPECT_EQ(Count("1"), "0");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sea`"), "0");

  // No category: nothing is stored and nothing taken.
  database().Exec(
      "INSERT INTO `juzidb` (`juzi`) VALUES ('一句。');\n"
      "INSERT INTO `sea` (`title`,`url`) VALUES ('t','http://b.example/');\n"
      "INSERT INTO `titles` (`title`) VALUES ('t')");
  domains bare = d;
  bare.TargetSortId = bare.TargetWordId = bare.TargetSortName = "";
  // This seed would take a pool entry if the link draw were reached; the row still in `sea`
  // afterwards shows that it was not.
  common::SeedRandom(SeedWithLinkDraw(true));
  MakeNewArticle(db, settings_, bare);
  EXPECT_EQ(Count("1"), "0");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sea`"), "1");
  // The title is chosen after both early returns, so its use count has not moved.
  EXPECT_EQ(database().Scalar("SELECT `num` FROM `titles`"), "0");
}

// The text mixes both kinds of quote, a backslash and markup, which would show any escaping or
// unescaping on the way from the record to the new row.
TEST_F(WriterTest, RepostCopiesBodyByteForByte) {
  domains a = AddDomain("a.example", "0");
  domains b = AddDomain("b.example", "0");
  const std::string txt =
      "<p style=\"text-indent: 2em;\">正文'引号'\"双\"\\反斜杠</p><br>推荐阅读:<br><a href='x'>x</a>";
  // Bound parameters carry the text into the table as it is; in a string literal the quotes and
  // the backslash would need escaping.
  ASSERT_TRUE(pool()
                  .Execute("INSERT INTO `article` (`domain_id`,`word_id`,`is_reprint`,`title`,`txt`) "
                           "VALUES (?,?,0,'原题',?)",
                           {b.Id, b.TargetWordId, txt})
                  .ok());
  b.WaitForReprintId = database().Scalar("SELECT MAX(`id`) FROM `article`");
  b.WaitForName = "原题";
  b.WaitForTxt = txt;
  ContentDb db(&pool());
  // In a team of two, the other domain is always the source.
  for (int i = 0; i < 5; ++i) ZhuanZaiXTZ(db, settings_, a, {a, b});
  ASSERT_EQ(Count("`is_reprint`=1"), "5");
  // BINARY makes the comparison go by bytes and not by collation. The title is matched with LIKE
  // because a repost marker may stand before or after it, and the address is the source's `url`
  // followed by the article id.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article` WHERE `is_reprint`=1 AND `txt`=BINARY " +
                              std::string("(SELECT `txt` FROM `article` WHERE `is_reprint`=0)") +
                              " AND `domain_id`=" + a.Id + " AND `word_id`=" + a.TargetWordId +
                              " AND `reprint_url`='http://www.b.example/news?id=" + b.WaitForReprintId +
                              "' AND `title` LIKE '%原题%' AND `date`=CURDATE()"),
            "5");
  // A team of one, or a source without a candidate: a new article instead.
  database().Exec("INSERT INTO `juzidb` (`juzi`) VALUES ('一句。')");
  // The sentence inserted just above is what lets the fallback store an article; without it both
  // calls would end with nothing.
  ZhuanZaiXTZ(db, settings_, a, {a});
  domains empty_b = b;
  empty_b.WaitForReprintId = empty_b.WaitForName = "no";
  ZhuanZaiXTZ(db, settings_, a, {a, empty_b});
  EXPECT_EQ(Count("`is_reprint`=0 AND `domain_id`=" + a.Id), "2");
}

// Teams 0 and 2 have a domain and slot 1 has none, so the search for another team must cope with a
// gap in the map.
TEST_F(WriterTest, OtherTeamSearch) {
  domains a = AddDomain("a.example", "0");
  domains b = AddDomain("b.example", "2");
  // These values exist only in the record, as the test inserts no article 57. The repost's address
  // and text therefore have to come from the record.
  b.WaitForReprintId = "57";
  b.WaitForName = "源";
  b.WaitForTxt = "体";
  database().Exec("INSERT INTO `juzidb` (`juzi`) VALUES ('一句。')");
  TeamLists teams;
  teams[0] = {a};
  teams[2] = {b};
  ContentDb db(&pool());
  // Slot 1 has no domain; the search goes on until it lands on team 2.
  settings_.Bigteamid = 3;
  for (int i = 0; i < 10; ++i) ZhuanZaiBTZ(db, settings_, a, teams, 0);
  EXPECT_EQ(Count("`is_reprint`=1 AND `reprint_url`='http://www.b.example/news?id=57' AND `txt`='体'"), "10");
  // One slot: no other team, a new article.
  settings_.Bigteamid = 1;
  TeamLists one;
  one[0] = {a};
  ZhuanZaiBTZ(db, settings_, a, one, 0);
  EXPECT_EQ(Count("`is_reprint`=0"), "1");
}

// Adds domains in bulk for whole passes. The running number keeps names distinct across several
// Group calls in one test.
class MakeArticleTest : public WriterTest {
 protected:
  void Group(int n, const std::string& team = "NULL") {
    for (int i = 0; i < n; ++i) AddDomain("d" + std::to_string(next_++) + ".example", team);
  }
  int next_ = 0;
};

TEST_F(MakeArticleTest, DifferentTeamWithoutTeamsStoresNothing) {
  Group(6);
  database().Exec("INSERT INTO `juzidb` (`juzi`) VALUES ('一句。')");
  // A draw below 1 can only be 0, so Decide takes the repost path for each domain.
  settings_.ZZ_pinlv = 1;  // a repost is due for every domain
  settings_.DifferentTeam = true;
  settings_.Haveteam = false;
  ContentDb db(&pool());
  MakeArticle(db, settings_);
  EXPECT_EQ(Count("1"), "0");

  // No article was stored in the first pass, and records are read before anything is written, so
  // no domain has a candidate. All six fall back to a new article.
  settings_.DifferentTeam = false;  // mixed: reposts or, without candidates, new articles
  MakeArticle(db, settings_);
  EXPECT_EQ(Count("1"), "6");
  EXPECT_EQ(db.failures(), 0u) << db.last_error();
}

// Needs two passes: the first fills `article` with own articles, and the second reads them as
// repost candidates.
TEST_F(MakeArticleTest, ZeroRepostChanceCountsAsThree) {
  Group(90);
  database().Exec("INSERT INTO `juzidb` (`juzi`) VALUES ('一句，两句。'),('三句。')");
  ContentDb db(&pool());
  settings_.ZZ_pinlv = 1000000;  // first pass: new articles, which become candidates
  MakeArticle(db, settings_);
  ASSERT_EQ(Count("`is_reprint`=0"), "90");
  settings_.ZZ_pinlv = 0;
  // Fixes the draws of the second pass, so the number of reposts does not change from run to run
  // with the same data.
  common::SeedRandom(11);
  MakeArticle(db, settings_);
  // MakeArticle takes the settings by reference and writes the corrected value back, so the caller
  // sees 3 and not 0.
  EXPECT_EQ(settings_.ZZ_pinlv, 3);
  EXPECT_EQ(Count("1"), "180");  // one page per domain and pass
  const int reposts = std::stoi(Count("`is_reprint`=1"));
  EXPECT_GT(reposts, 10);  // about 30 of 90
  EXPECT_LT(reposts, 55);
  // Every repost points at an own article of another domain.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article` r JOIN `article` s ON s.`is_reprint`=0 "
                              "JOIN `domains` d ON s.`domain_id`=d.`id` AND r.`reprint_url`=CONCAT(d.`url`,s.`id`) "
                              "WHERE r.`is_reprint`=1 AND d.`id`<>r.`domain_id`"),
            std::to_string(reposts));
}

// Each row of the table holds values that could leave a draw without an end or a range. Five
// domains can get a page: two in team 0, one each in teams 7 and -1, and one with NULL; the domain
// without a category gets none.
TEST_F(MakeArticleTest, BadSettingsNeverHangThePass) {
  Group(2, "0");
  Group(1, "7");   // no slot: Bigteamid is 2
  Group(1, "-1");  // negative
  Group(1);        // NULL: team 0
  // Inserted without AddDomain, so it has no `sorts` row to draw a category from and
  // MakeNewArticle returns at once.
  database().Exec("INSERT INTO `domains` (`domain`,`work`) VALUES ('nocat.example','yes')");
  database().Exec("INSERT INTO `juzidb` (`juzi`) VALUES ('唯一一句。')");
  struct Case {
    int64_t min, max, seomidu, pinlv;
  };
  ContentDb db(&pool());
  int passes = 0;
  // 40 and 10 fix the count at 40; -3 and -3 become 2, which means one sentence, and bring no
  // keywords. 2 and 3 also give one sentence, with 1200 keywords cut to 1000 and one of them used.
  // The last row tests 8 keywords under the usual limits.
  for (const Case& c : std::vector<Case>{{40, 10, 5, 2}, {-3, -3, -1, -2}, {2, 3, 1200, 1}, {0, 0, 8, 1}}) {
    // 0 stands for the usual limit in this table only, so the last case runs with 15 and 40.
    settings_.Minjuzi = c.min == 0 ? 15 : c.min;
    settings_.Maxjuzi = c.max == 0 ? 40 : c.max;
    settings_.Seomidu = c.seomidu;
    // Set again for each case because MakeArticle may have changed it: -2 comes back as 3.
    settings_.ZZ_pinlv = c.pinlv;
    // Leaves slots 0 and 1. Teams 7 and -1 are decided after the team lists, and slot 1 has no
    // domain, so a search for another team finds no source and still has to end.
    settings_.Bigteamid = 2;
    settings_.Haveteam = true;
    MakeArticle(db, settings_);
    ++passes;
    // Each domain with a category: exactly one page per pass.
    EXPECT_EQ(Count("1"), std::to_string(5 * passes)) << c.min << "," << c.max;
  }
  EXPECT_EQ(Count("`domain_id`=(SELECT `id` FROM `domains` WHERE `domain`='nocat.example')"), "0");
  EXPECT_EQ(db.failures(), 0u) << db.last_error();
}

}  // namespace
}  // namespace quillon
