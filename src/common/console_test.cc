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

TEST(ConsoleLine, LocalDateHasFourTwoTwoDigits) {
  const std::string d = LocalDate();
  ASSERT_EQ(d.size(), 10u);
  EXPECT_EQ(d[4], '-');
  EXPECT_EQ(d[7], '-');
}

}  // namespace
}  // namespace common
