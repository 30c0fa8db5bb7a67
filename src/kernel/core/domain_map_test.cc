#include "kernel/core/domain_map.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/test_db.h"

namespace quillon {
namespace {

TEST(FormatHost, StripsThePortOnly) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"example.com", "example.com"},
      {"example.com:8080", "example.com"},
      {"www.example.com:80", "www.example.com"},
      {"Example.COM", "Example.COM"},
      {"[::1]:80", "[::1]"},
      {"a:b:c", "a:b"},
      {"", ""},
      {":80", ""},
      {"example.com:", "example.com"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_host(c.host), c.want) << c.host;
}

class DomainMapTest : public testing_support::DbTest {};

TEST_F(DomainMapTest, ServesWorkingDomainsUnderBareAndWwwNames) {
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
  EXPECT_EQ(a, map.Lookup("www.a.com"));
  EXPECT_EQ(a->content_tem, "c.html");
  EXPECT_EQ(a->url, "http://www.a.com/news?id=");
  EXPECT_EQ(a->index_list_model, 12);
  EXPECT_EQ(map.Lookup(format_host("www.a.com:8080")), a);
  for (const char* miss : {"A.com", "WWW.a.com", "m.a.com", "b.com", "www.www.a.com", ""}) {
    EXPECT_EQ(map.Lookup(miss), nullptr) << miss;
  }
  ASSERT_NE(map.Lookup("c.com"), nullptr);
  EXPECT_EQ(map.Lookup("c.com")->index_list_model, 0);  // NULL counts as 0

  // A deleted domain stays reachable with its old record until restart.
  database().Exec(
      "DELETE FROM `domains` WHERE `domain`='a.com';\nUPDATE `domains` SET `work`='yes' WHERE `domain`='b.com';");
  ASSERT_TRUE(GetDomainsOnce(state, map).ok());
  EXPECT_EQ(map.Lookup("a.com"), a);
  EXPECT_NE(map.Lookup("www.b.com"), nullptr);
}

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
    if (r) {
      EXPECT_EQ(r->domain, "d7.com");
    }
  }
  writer.join();
  EXPECT_EQ(map.size(), 100u);
}

TEST(KernelState, StopWakesASleeper) {
  KernelState state(nullptr);
  std::thread t([&] { EXPECT_FALSE(state.SleepFor(std::chrono::hours(1))); });
  state.RequestStop();
  t.join();
  EXPECT_FALSE(state.SleepFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace quillon
