/*
 * Checks the random source through its public functions: ranged draws stay in bounds and reach
 * both ends, and reseeding repeats a mixed sequence.
 */
#include "common/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

namespace common {
namespace {

TEST(RandomTest, BetweenStaysInItsBoundsAndReachesBoth) {
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    int64_t lo, hi;
    size_t distinct;  // values seen in 200 draws: all of a small range
  };
  SeedRandom(1);  // the same draws every run
  // 5..5 and the reversed 7..3 both take the early return of `lo`, hence one distinct value. The
  // pairs at the int64_t limits would show an overflow in the bounds. Missing one of four values
  // in 200 draws is practically impossible.
  const Case cases[] = {{5, 5, 1}, {7, 3, 1}, {0, 3, 4}, {-2, 1, 4}, {kMax - 1, kMax, 2}, {kMin, kMin + 1, 2}};
  for (const Case& c : cases) {
    std::set<int64_t> seen;
    for (int i = 0; i < 200; ++i) {
      const int64_t v = RandomBetween(c.lo, c.hi);
      // The max covers the reversed pair: for 7..3 the only value accepted is 7.
      EXPECT_TRUE(v >= c.lo && v <= std::max(c.lo, c.hi)) << c.lo << ".." << c.hi << " gave " << v;
      seen.insert(v);
    }
    EXPECT_EQ(seen.size(), c.distinct) << c.lo << ".." << c.hi;
  }
  const int64_t whole = RandomBetween(kMin, kMax);  // the full range has no overflow
  EXPECT_TRUE(whole >= kMin && whole <= kMax);
}

TEST(RandomTest, ASeedRepeatsEveryKindOfDraw) {
  // Alternates both functions, since they advance the same engine and the order of calls shapes
  // the results.
  auto draws = [] {
    std::vector<int64_t> out;
    for (int i = 0; i < 5; ++i) {
      out.push_back(RandomBelow(1000));
      out.push_back(RandomBetween(100, 10000));
    }
    return out;
  };
  SeedRandom(42);
  const auto first = draws();
  SeedRandom(42);
  EXPECT_EQ(draws(), first);
}

}  // namespace
}  // namespace common
