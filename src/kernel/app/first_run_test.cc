// The kernel's first run on a fresh database: three spider passes against a
// search site on loopback, one writer pass, one domain scan, then `init` = 1
// and no loop started.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/random.h"
#include "kernel/app/first_run.h"
#include "kernel/core/domain_map.h"
#include "kernel/spider/testing/fake_search_site.h"
#include "support/test_db.h"

namespace quillon {
namespace {

class FirstRunTest : public testing_support::DbTest {};

// Positions of `needles` in `text`, each searched after the previous one;
// npos once one is missing.
size_t InOrder(const std::string& text, const std::vector<std::string>& needles) {
  size_t pos = 0;
  for (const std::string& n : needles) {
    pos = text.find(n, pos);
    if (pos == std::string::npos) return pos;
    pos += n.size();
  }
  return pos;
}

TEST_F(FirstRunTest, FreshDatabaseEndsInitialisedWithContentAndDomains) {
  testing_site::FakeSearchSite site;
  ASSERT_TRUE(site.Start().ok());
  database().Exec(
      "INSERT INTO `txts` (`txt`,`tag`) VALUES ('春天来了,花开了.河水解冻了.孩子们在田野里奔跑.风很轻.手机响了.','');\n"
      "INSERT INTO `domains` (`domain`,`url`,`content_tem`) VALUES "
      "('a.example','http://www.a.example/news?id=','c.html'),('b.example','http://www.b.example/news?id=','c.html');\n"
      "UPDATE `config` SET `init`=0,`title_num`=3,`ZZ_pinlv`=1000000,`minjuzi`=3,`maxjuzi`=5 WHERE `id`=1");
  auto r = pool().Execute(
      "INSERT INTO `spiders` (`tag`,`url`,`word`,`page_type`,`max_page`,`w_char`,`p_char`,`reg_title`,`reg_about`) "
      "VALUES ('fake',?,'手机','10','2','KW','PN',?,?)",
      {site.base_url() + "/s?wd=KW&pn=PN", testing_site::kTitleExpression, testing_site::kAboutExpression});
  ASSERT_TRUE(r.ok()) << r.status().message();

  KernelState state(&pool());
  DomainMap map;
  LoopThreads threads;
  common::SeedRandom(7);
  testing::internal::CaptureStdout();
  is_init(state, map, &threads);
  const std::string console = testing::internal::GetCapturedStdout();

  EXPECT_EQ(database().Scalar("select `init` from `config` where `id`=1"), "1");
  EXPECT_EQ(threads.size(), 0u);
  EXPECT_EQ(state.SpiderFlag.load(), 1);

  // Each pass searches what the passes before it stored: 手机 finds three
  // terms (推荐, 价格, 壳), each of those three more, and so on: 3 + 9 + 27.
  EXPECT_EQ(database().Scalar("select count(*) from `words`"), "39");
  EXPECT_EQ(database().Scalar("select count(distinct `word`) from `words`"), "39");
  // Ten titles per keyword searched: 1 + 3 + 9 keywords.
  EXPECT_EQ(database().Scalar("select count(*) from `titles`"), "130");
  EXPECT_EQ(site.request_count(), 1u + 4u + 13u);

  // The writer pass set both domains up and wrote a page for each.
  EXPECT_EQ(database().Scalar("select count(*) from `domains` where `work`='yes'"), "2");
  EXPECT_EQ(database().Scalar("select count(distinct `domain_id`) from `article` where `is_reprint`=0"), "2");
  EXPECT_EQ(database().Scalar("select count(*) from `article` where `title` not in (select `title` from `titles`)"),
            "0");

  // The domain map holds both, under both names.
  for (const char* host : {"a.example", "www.a.example", "b.example", "www.b.example"}) {
    EXPECT_NE(map.Lookup(host), nullptr) << host;
  }

  EXPECT_NE(InOrder(console, {"□第一次运行□ -> □准备初始化□[", "□第一次运行□ -> □1层初始化□[", "□蜘蛛模块启动□ [",
                              "□蜘蛛模块待机中□ [", "□第一次运行□ -> □1层完毕□[", "□第一次运行□ -> □2层初始化□[",
                              "□第一次运行□ -> □3层完毕□[", "□文章书写模块□ -> □启动□[", "□文章书写模块□ -> □待机中□[",
                              "□路由模块□ -> □扫描□[", "□路由模块□ -> □待机中□["}),
            std::string::npos)
      << console;
}

TEST_F(FirstRunTest, InitialisedDatabaseStartsTheLoopsInstead) {
  database().Exec("UPDATE `config` SET `init`=1 WHERE `id`=1");
  KernelState state(&pool());
  DomainMap map;
  LoopThreads threads;
  testing::internal::CaptureStdout();
  is_init(state, map, &threads);
  EXPECT_EQ(threads.size(), 4u);  // spider, writer, push, domain refresh
  state.RequestStop();            // every loop wakes from its sleep and returns
  threads.JoinAll();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(database().Scalar("select `init` from `config` where `id`=1"), "1");
}

}  // namespace
}  // namespace quillon
