#include "kernel/content/writer_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/random.h"
#include "kernel/core/loops.h"
#include "support/test_db.h"

namespace quillon {
namespace {

TEST(WriteSleepMinutes, Fallbacks) {
  EXPECT_EQ(WriteSleepMinutes(db::Value()), 60);
  EXPECT_EQ(WriteSleepMinutes(std::string("")), 60);
  EXPECT_EQ(WriteSleepMinutes(std::string("5")), 5);
  EXPECT_EQ(WriteSleepMinutes(std::string("abc")), 0);
  EXPECT_EQ(WriteSleepMinutes(std::string("-4")), -4);
}

class WriterLoopTest : public testing_support::DbTest {};

TEST_F(WriterLoopTest, OnePassFromRawTextToArticles) {
  database().Exec(
      "INSERT INTO `txts` (`txt`,`tag`) VALUES ('春天来了,花开了.河水解冻了.孩子们在田野里奔跑.风很轻.','');\n"
      "INSERT INTO `words` (`word`) VALUES ('花'),('河'),('风'),('田野'),('孩子');\n"
      "INSERT INTO `titles` (`title`) VALUES ('春天的河');\n"
      "INSERT INTO `domains` (`domain`,`url`) VALUES ('a.example','http://www.a.example/news?id='),"
      "('b.example','http://www.b.example/news?id=');\n"
      "UPDATE `config` SET `title_num`=3,`ZZ_pinlv`=1000000,`minjuzi`=4,`maxjuzi`=6,`write_pinlv`=7 WHERE `id`=1");
  KernelState state(&pool());
  state.SpiderFlag = 0;  // one pass, then return
  common::SeedRandom(3);
  ArticleRun(state);
  EXPECT_EQ(state.WriteSleepTime.load(), 7);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "0");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `juzidb`"), "4");
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`work`) FROM `domains`"), "yes,yes");
  // The first pass sets each domain up with twice the target.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sorts`"), "10");
  EXPECT_EQ(database().Scalar("SELECT COUNT(DISTINCT `domain_id`) FROM `article` WHERE `is_reprint`=0 "
                              "AND `title`='春天的河' AND `word_id` IN (SELECT `word_id` FROM `sorts` "
                              "WHERE `sorts`.`domain_id`=`article`.`domain_id`)"),
            "2");
  EXPECT_EQ(database().Scalar("SELECT CONCAT(`haveteam`,',',`bigteamid`) FROM `config`"), "0,1");

  // The second pass trims to the target and writes one more page each.
  ContentDb db(&pool());
  const configs used = Run_make(db, state.Title_num);
  EXPECT_EQ(used.Title_num, 3);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `sorts`"), "6");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `article`"), "4");
  EXPECT_EQ(db.failures(), 0u) << db.last_error();
}

TEST_F(WriterLoopTest, SleepEndsWhenTheProcessStops) {
  database().Exec("UPDATE `config` SET `write_pinlv`=NULL WHERE `id`=1");
  KernelState state(&pool());
  const auto start = std::chrono::steady_clock::now();
  std::thread loop([&state] { ArticleRun(state); });  // one pass, then an hour's sleep
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  state.RequestStop();
  loop.join();
  EXPECT_EQ(state.WriteSleepTime.load(), 60);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

}  // namespace
}  // namespace quillon
