/*
 * Checks the domain map against a real scan of the test database, then under a concurrent writer,
 * and the stop signal of KernelState. The database tests follow one path: insert `domains` rows,
 * run GetDomainsOnce, then look hosts up in the map it filled. The later tests need no database
 * and use a second thread instead, so their assertions on final state come after the join.
 */
#include "kernel/core/domain_map.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/text.h"

#include "support/test_db.h"

namespace quillon {
namespace {

class DomainMapTest : public testing_support::DbTest {};

TEST_F(DomainMapTest, ServesWorkingDomainsUnderBareAndWwwNames) {
  // One row for each case: a.com works and has a list model, b.com has a NULL `work` and so must
  // stay out, c.com works with a NULL list model.
  database().Exec(
      "INSERT INTO `domains` (`domain`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,`work`) VALUES "
      "('a.com','i.html','l.html','c.html','http://www.a.com/news?id=',12,'yes'),"
      "('b.com','i.html','l.html','c.html','u',NULL,NULL),"
      "('c.com','i.html','l.html','c.html','u',NULL,'yes');");
  KernelState state(&pool());
  DomainMap map;
  ASSERT_TRUE(GetDomainsOnce(state, map).ok());

  auto a = map.Lookup("a.com");
  ASSERT_NE(a, nullptr);
  // Compares the pointers, not the contents: both keys must share one record.
  EXPECT_EQ(a, map.Lookup("www.a.com"));
  EXPECT_EQ(a->content_tem, "c.html");
  EXPECT_EQ(a->url, "http://www.a.com/news?id=");
  EXPECT_EQ(a->index_list_model, 12);
  for (const char* miss : {"A.com", "WWW.a.com", "a.com:8080", "m.a.com", "b.com", "www.www.a.com", ""}) {
    EXPECT_EQ(map.Lookup(miss), nullptr) << miss;
  }
  ASSERT_NE(map.Lookup("c.com"), nullptr);
  EXPECT_EQ(map.Lookup("c.com")->index_list_model, 0);  // NULL counts as 0

  // The next scan drops a deleted domain and tells the hook its id; a
  // request holding its record keeps a whole one.
  std::vector<int64_t> dropped;
  // Set after the first scan, so `dropped` can only hold what the second one reports.
  map.SetDroppedHook([&dropped](const std::vector<int64_t>& ids) { dropped = ids; });
  database().Exec(
      "DELETE FROM `domains` WHERE `domain`='a.com';\nUPDATE `domains` SET `work`='yes' WHERE `domain`='b.com';");
  ASSERT_TRUE(GetDomainsOnce(state, map).ok());
  EXPECT_EQ(map.Lookup("a.com"), nullptr);
  EXPECT_EQ(map.Lookup("www.a.com"), nullptr);
  EXPECT_EQ(a->domain, "a.com");
  EXPECT_EQ(dropped, std::vector<int64_t>{common::IntOr(std::string_view(a->id))});
  EXPECT_NE(map.Lookup("www.b.com"), nullptr);
  // b.com and c.com under two keys each; a.com must have left neither of its keys behind.
  EXPECT_EQ(map.size(), 4u);
}

// Rows of earlier versions: names in other forms are served in the stored
// form; names that are no host names are left out with one console line.
TEST_F(DomainMapTest, StoredNamesAreKeyedInTheStoredFormAndInvalidOnesLeftOut) {
  // Seven rows, of which five can be brought into the stored form, including one with a trailing
  // dot and one written as a URL. The empty name and the one with a space cannot.
  database().Exec(
      "INSERT INTO `domains` (`domain`,`url`,`work`) VALUES ('Upper.Test','u','yes'),('例子.中国','u','yes'),"
      "('www.w.test','u','yes'),('dot.test.','u','yes'),('','u','yes'),('bad name.test','u','yes'),"
      "('http://x.test/','u','yes');");
  KernelState state(&pool());
  DomainMap map;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(GetDomainsOnce(state, map).ok());
  const std::string console = testing::internal::GetCapturedStdout();
  struct Case {
    const char* host;
    const char* domain;
  } cases[] = {
      {"upper.test", "upper.test"},
      {"www.upper.test", "upper.test"},
      {"xn--fsqu00a.xn--fiqs8s", "xn--fsqu00a.xn--fiqs8s"},
      {"www.xn--fsqu00a.xn--fiqs8s", "xn--fsqu00a.xn--fiqs8s"},
      {"w.test", "w.test"},
      {"www.w.test", "w.test"},
      {"dot.test", "dot.test"},
      {"x.test", "x.test"},
  };
  for (const auto& c : cases) {
    const auto d = map.Lookup(c.host);
    ASSERT_NE(d, nullptr) << c.host;
    EXPECT_EQ(d->domain, c.domain) << c.host;
  }
  EXPECT_EQ(map.size(), 10u);  // five names, two keys each
  // The text stops at "(id " because the id is given by the database and not known here.
  EXPECT_NE(console.find("domain map: 2 stored domain name(s) are no valid host names and are not served: \"\" "
                         "(id "),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("\"bad name.test\""), std::string::npos) << console;
}

// 2000 insertions over 50 names replace each record 40 times while the main thread reads, so
// lookups meet both new keys and replaced ones.
TEST(DomainMap, LookupsDuringInsertionsSeeWholeRecords) {
  DomainMap map;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      auto rec = std::make_shared<domainConfig>();
      rec->domain = "d" + std::to_string(i % 50) + ".com";
      rec->id = std::to_string(i);
      map.Insert(rec);
    }
    done = true;
  });
  while (!done) {
    auto r = map.Lookup("d7.com");
    // Null until the writer reaches i = 7, the first record for d7.com.
    if (r) {
      EXPECT_EQ(r->domain, "d7.com");
    }
  }
  writer.join();
  // 50 names with two keys each; the repeated insertions replaced entries and added none.
  EXPECT_EQ(map.size(), 100u);
}

// Passes whichever thread runs first: a stop before the sleep is seen when the condition is first
// tested, a later one wakes the wait. Were the wake-up lost, the join would block for the hour.
TEST(KernelState, StopWakesASleeper) {
  // SleepFor does not touch the pool, so null will do.
  KernelState state(nullptr);
  std::thread t([&] { EXPECT_FALSE(state.SleepFor(std::chrono::hours(1))); });
  state.RequestStop();
  t.join();
  // The stop is permanent: a sleep begun after it also returns false.
  EXPECT_FALSE(state.SleepFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace quillon
