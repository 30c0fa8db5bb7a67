// Crawler recognition by user agent, and the counters' way into
// `crawler_visits`: one row per day, domain and crawler, hits adding up over
// flushes, nothing lost when a write fails.
#include "kernel/core/crawler_visits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>

#include "support/manual_clock.h"
#include "support/test_db.h"

namespace quillon {
namespace {

// Counts one page answer of `domain_id` when `user_agent` is a crawler's, as
// the page routes do; true when it was counted.
bool CountVisit(CrawlerVisits& visits, std::string_view user_agent, int64_t domain_id) {
  const auto crawler = RecognizeCrawler(user_agent);
  if (!crawler) return false;
  visits.Add(*crawler, domain_id);
  return true;
}

// Gives the stored name of the recognised crawler, or "-" for none, so that one string comparison
// in the table below covers both outcomes.
std::string Name(std::string_view ua) {
  const auto i = RecognizeCrawler(ua);
  return i ? std::string(KnownCrawlers()[*i].name) : "-";
}

TEST(CrawlerRecognition, UserAgents) {
  const struct {
    const char* ua;
    const char* name;
  } cases[] = {
      {"Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)", "googlebot"},
      {"Googlebot-Image/1.0", "googlebot"},
      {"Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)", "bingbot"},
      {"Mozilla/5.0 (compatible; Baiduspider/2.0; +http://www.baidu.com/search/spider.html)", "baiduspider"},
      {"Mozilla/5.0 (compatible; YandexBot/3.0; +http://yandex.com/bots)", "yandexbot"},
      {"Sogou web spider/4.0(+http://www.sogou.com/docs/help/webmasters.htm#07)", "sogou"},
      {"Mozilla/5.0 (Windows NT 10.0) SogouMobileBrowser/5.0", "-"},  // the browser, not the spider
      {"Mozilla/5.0 (compatible; 360Spider)", "360spider"},
      {"Mozilla/5.0 (Linux; Android 5.0) AppleWebKit/537.36 (KHTML, like Gecko; compatible; Bytespider; "
       "spider-feedback@bytedance.com)",
       "bytespider"},
      {"Mozilla/5.0 (Macintosh) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/13.1 Safari/605.1.15 "
       "(Applebot/0.1)",
       "applebot"},
      {"DuckDuckBot/1.1; (+http://duckduckgo.com/duckduckbot.html)", "duckduckbot"},
      {"GOOGLEBOT", "googlebot"},
      {"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0 Safari/537.36", "-"},
      {"", "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(Name(c.ua), c.name) << c.ua;
  // A token past the scanned head of a very long agent is not looked for.
  EXPECT_EQ(Name(std::string(600, 'x') + "Googlebot"), "-");
}

// Local noon of the given day.
std::chrono::system_clock::time_point LocalNoon(int y, int m, int d) {
  // Builds the time from local calendar fields because Today() reads the clock back through
  // localtime_r; both ends use the same time zone, so the expected dates hold wherever the test
  // runs.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = 12;
  // -1 leaves it to mktime to decide whether summer time applies on that date; a fixed 0 could
  // shift the result by an hour.
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class CrawlerVisitsTest : public testing_support::DbTest {
 protected:
  // Puts the whole table into one string. The explicit order is needed because the counters come
  // out of an unordered map, and ifnull turns the NULL that group_concat gives for an empty table
  // into "". The `verified` column is not part of the text.
  std::string Rows() {
    return database().Scalar(
        "select ifnull(group_concat(concat(`day`,'/',`domain_id`,'/',`crawler`,'=',`hits`) order by `day`,"
        "`domain_id`,`crawler` separator ' '),'') from `crawler_visits`");
  }
  // Must stay declared before `visits`, which keeps a reference to it: members are built in this
  // order and destroyed in reverse.
  testing_support::ManualClock clock;
  CrawlerVisits visits{clock};
};

TEST_F(CrawlerVisitsTest, CountsPerDayDomainAndCrawlerAndAddsUpOverFlushes) {
  constexpr const char* kGoogle = "Mozilla/5.0 (compatible; Googlebot/2.1)";
  constexpr const char* kBing = "Mozilla/5.0 (compatible; bingbot/2.0)";
  clock.AdvanceTo(LocalNoon(2026, 12, 14));
  EXPECT_TRUE(CountVisit(visits, kGoogle, 1));
  EXPECT_TRUE(CountVisit(visits, kGoogle, 1));
  EXPECT_TRUE(CountVisit(visits, kBing, 1));
  EXPECT_TRUE(CountVisit(visits, kGoogle, 2));
  EXPECT_FALSE(CountVisit(visits, "Mozilla/5.0 Firefox/120.0", 1));
  // Only the clock moves; the next visit takes its day from it and so gets a counter of its own,
  // although domain and crawler were seen before.
  clock.AdvanceTo(LocalNoon(2026, 12, 15));
  EXPECT_TRUE(CountVisit(visits, kGoogle, 1));
  // Five hits in four counters: the two Googlebot visits to domain 1 on the 14th share one.
  EXPECT_EQ(visits.PendingHits(), 5u);
  EXPECT_EQ(Rows(), "");  // nothing reaches the table before a flush

  ASSERT_TRUE(visits.Flush(pool()).ok());
  EXPECT_EQ(visits.PendingHits(), 0u);
  EXPECT_EQ(Rows(),
            "2026-12-14/1/bingbot=1 2026-12-14/1/googlebot=2 2026-12-14/2/googlebot=1 "
            "2026-12-15/1/googlebot=1");

  // The row of the 15th already holds 1, so these two must be added by the upsert to make 3; an
  // overwrite would leave 2.
  EXPECT_TRUE(CountVisit(visits, kGoogle, 1));
  EXPECT_TRUE(CountVisit(visits, kGoogle, 1));
  ASSERT_TRUE(visits.Flush(pool()).ok());
  // With no counters Flush returns before it builds a statement, which would otherwise have an
  // empty VALUES list.
  ASSERT_TRUE(visits.Flush(pool()).ok());  // nothing new: no change
  EXPECT_EQ(Rows(),
            "2026-12-14/1/bingbot=1 2026-12-14/1/googlebot=2 2026-12-14/2/googlebot=1 "
            "2026-12-15/1/googlebot=3");
}

TEST_F(CrawlerVisitsTest, FailedWriteKeepsTheCountsForTheNextFlush) {
  clock.AdvanceTo(LocalNoon(2026, 1, 2));
  for (int i = 0; i < 3; ++i) CountVisit(visits, "Baiduspider", 7);
  // Takes the table away while the connection keeps working, so the INSERT itself fails and Flush
  // has to merge its batch back.
  database().Exec("RENAME TABLE `crawler_visits` TO `crawler_visits_away`");
  EXPECT_FALSE(visits.Flush(pool()).ok());
  EXPECT_EQ(visits.PendingHits(), 3u);
  CountVisit(visits, "Baiduspider", 7);  // counted meanwhile
  database().Exec("RENAME TABLE `crawler_visits_away` TO `crawler_visits`");
  // The three restored hits and the later one share a key, so they go out as a single row with 4.
  ASSERT_TRUE(visits.Flush(pool()).ok());
  EXPECT_EQ(Rows(), "2026-01-02/7/baiduspider=4");
}

TEST_F(CrawlerVisitsTest, ManyCountersGoOutInBatches) {
  clock.AdvanceTo(LocalNoon(2026, 3, 1));
  // 2005 domains on one day make 2005 counters, which Flush splits into batches of 1000, 1000 and
  // 5; the short last one checks that a remainder is written too.
  const int64_t domains = static_cast<int64_t>(CrawlerVisits::kFlushBatchRows) * 2 + 5;
  for (int64_t d = 1; d <= domains; ++d) CountVisit(visits, "YandexBot/3.0", d);
  ASSERT_TRUE(visits.Flush(pool()).ok());
  // Count and sum together: a lost batch would lower both, while a batch written twice would leave
  // the count and raise the sum.
  EXPECT_EQ(database().Scalar("select concat(count(*),'/',sum(`hits`)) from `crawler_visits`"),
            std::to_string(domains) + "/" + std::to_string(domains));
}

TEST_F(CrawlerVisitsTest, StopFlushesWhatWasCounted) {
  clock.AdvanceTo(LocalNoon(2026, 5, 6));
  KernelState state(&pool());
  CountVisit(visits, "DuckDuckBot/1.1", 3);
  // Requested before the loop starts, so the loop can run on the test's own thread without waiting
  // out kFlushPause; the row comes from the flush after the loop.
  state.RequestStop();  // the loop wakes at once and writes before it returns
  CrawlerFlushLoop(state, visits);
  EXPECT_EQ(Rows(), "2026-05-06/3/duckduckbot=1");
}

}  // namespace
}  // namespace quillon
