/*
 * Pins the exact text of console lines and the local date and clock strings. The line tests fill a
 * std::tm by hand and so need no clock or zone, while the last test moves a ManualClock under
 * several TZ values. TZ is shared by the whole process, so that test puts the old value back at
 * the end.
 */
#include "common/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "support/manual_clock.h"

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

// The date and time of day in the process's time zone, zero-padded.
TEST(ConsoleLine, LocalDateAndClockOfTheZone) {
  struct Case {
    const char* zone;
    std::chrono::minutes later;
    const char* date;
    const char* clock;
  };
  // The clock starts at 2024-05-06 07:08:09 UTC.
  const Case cases[] = {
      {"UTC0", std::chrono::minutes(0), "2024-05-06", "07:08:09"},
      {"UTC0", std::chrono::hours(17), "2024-05-07", "00:08:09"},        // past midnight
      {"UTC0", std::chrono::hours(24 * 240), "2025-01-01", "07:08:09"},  // into the next year
      {"CST-8", std::chrono::minutes(0), "2024-05-06", "15:08:09"},
      {"CST-8", std::chrono::hours(17), "2024-05-07", "08:08:09"},
      {"EST5", std::chrono::minutes(0), "2024-05-06", "02:08:09"},
      {"EST5", std::chrono::hours(-8), "2024-05-05", "18:08:09"},  // the day before
  };
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer getenv returned.
  const std::string old_zone = saved ? saved : "";
  for (const Case& c : cases) {
    setenv("TZ", c.zone, 1);
    tzset();
    testing_support::ManualClock clock;
    clock.Advance(c.later);
    EXPECT_EQ(LocalDate(clock), c.date) << c.zone << " +" << c.later.count() << " min";
    EXPECT_EQ(LocalClock(clock), c.clock) << c.zone << " +" << c.later.count() << " min";
  }
  // Tests the pointer, not the string: an empty TZ and an unset one can mean different zones.
  if (saved) {
    setenv("TZ", old_zone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace common
