#include "common/console.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(ConsoleLine, HasTheKernelsForm) {
  std::tm t{};
  t.tm_hour = 7;
  t.tm_min = 5;
  t.tm_sec = 9;
  EXPECT_EQ(FormatConsoleLine("路由模块", "扫描", t), "■Velmora引擎■ : □路由模块□ -> □扫描□[07:05:09]");
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 0;
  EXPECT_EQ(FormatConsoleLine("文章书写模块", "待机中", t), "■Velmora引擎■ : □文章书写模块□ -> □待机中□[23:59:00]");
}

TEST(ConsoleLine, HeadsWithAndWithoutAState) {
  EXPECT_EQ(ConsoleHead("蜘蛛模块启动"), "■Velmora引擎■ : □蜘蛛模块启动□");
  EXPECT_EQ(ConsoleHead("sql模块启动", "结果吸收中"), "■Velmora引擎■ : □sql模块启动□ -> □结果吸收中□");
  // A line is its head with the clock right after it.
  std::tm t{};
  EXPECT_EQ(FormatConsoleLine("m", "s", t), ConsoleHead("m", "s") + "[00:00:00]");
}

TEST(ConsoleLine, LocalDateHasFourTwoTwoDigits) {
  const std::string d = LocalDate();
  ASSERT_EQ(d.size(), 10u);
  EXPECT_EQ(d[4], '-');
  EXPECT_EQ(d[7], '-');
}

}  // namespace
}  // namespace common
