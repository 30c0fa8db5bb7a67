/*
 * Runs stored column texts through IntOr and then RepostOdds, so parsing and the fallback are
 * checked together.
 */
#include "common/repost_odds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/text.h"

namespace common {
namespace {

TEST(RepostOddsTest, StoredValuesAsBothProgramsReadThem) {
  struct Case {
    std::optional<std::string> stored;  // the column's text; nullopt is NULL
    int64_t odds;
  };
  // "0" and "-1" are numbers but not positive, so they give 3; "1" is the smallest value kept as
  // it is.
  const Case cases[] = {
      {std::nullopt, 3},  {"", 3},  {"abc", 3}, {"0", 3}, {"-1", 3},
      {"-2147483648", 3}, {"1", 1}, {"3", 3},   {"7", 7}, {"2147483647", 2147483647},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RepostOdds(IntOr(c.stored)), c.odds) << (c.stored ? *c.stored : "NULL");
  }
}

}  // namespace
}  // namespace common
