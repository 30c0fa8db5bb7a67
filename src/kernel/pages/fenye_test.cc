/*
 * Checks the page arithmetic against a table of totals and requested pages, then the handling of
 * page sizes below 1 and the map built for templates.
 */
#include "kernel/pages/fenye.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace quillon {
namespace {

// Both ends are included; `from` above `to` gives an empty vector.
std::vector<int64_t> Range(int64_t from, int64_t to) {
  std::vector<int64_t> out;
  for (int64_t n = from; n <= to; ++n) out.push_back(n);
  return out;
}

TEST(PaginatorTest, Table) {
  struct Case {
    int64_t total, page, totalpages, currpage;
    std::vector<int64_t> pages;
    int64_t firstpage, lastpage;
  };
  // The extremes exercise the clamping of the page and the rounding up of the count. kMax is odd,
  // hence no multiple of 30, so its row expects kMax / 30 + 1 pages.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const Case cases[] = {
      // The worked rows.
      {0, 1, 0, 1, {}, 1, 2},
      {45, 1, 2, 1, Range(1, 2), 1, 2},
      {150, 5, 5, 5, Range(1, 5), 4, 6},
      {300, 1, 10, 1, Range(1, 5), 1, 2},
      {300, 3, 10, 3, Range(1, 5), 2, 4},
      {300, 4, 10, 4, Range(2, 6), 3, 5},
      {300, 5, 10, 5, Range(6, 10), 4, 6},
      {300, 10, 10, 10, Range(6, 10), 9, 10},
      {300, 12, 10, 10, Range(6, 10), 9, 10},
      {180, 1, 6, 1, Range(2, 6), 0, 2},
      // What a request can give: page 0 (not a number), negative, huge.
      {300, 0, 10, 1, Range(1, 5), 1, 2},
      {300, -7, 10, 1, Range(1, 5), 1, 2},
      {300, kMax, 10, 10, Range(6, 10), 9, 10},
      {300, kMin, 10, 1, Range(1, 5), 1, 2},
      {0, 0, 0, 1, {}, 1, 2},
      {0, kMax, 0, 1, {}, 1, 2},
      // Edges of the count.
      {1, 1, 1, 1, Range(1, 1), 1, 2},
      {30, 1, 1, 1, Range(1, 1), 1, 2},
      {31, 2, 2, 2, Range(1, 2), 1, 3},
      {151, 3, 6, 3, Range(2, 6), 2, 4},
      {kMax, 1, kMax / 30 + 1, 1, Range(1, 5), 1, 2},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "total=" << tc.total << " page=" << tc.page);
    // The page size is 30 in every row, so a total of 31 is the smallest that needs a second page.
    const Pagination p = Paginator(tc.page, 30, tc.total);
    EXPECT_EQ(p.totalpages, tc.totalpages);
    EXPECT_EQ(p.currpage, tc.currpage);
    EXPECT_EQ(p.pages, tc.pages);
    EXPECT_EQ(p.firstpage, tc.firstpage);
    EXPECT_EQ(p.lastpage, tc.lastpage);
  }
}

// Three articles at one per page make three pages; an unclamped 0 would be a division by zero.
TEST(PaginatorTest, NonPositivePageSizeCountsAsOne) {
  EXPECT_EQ(Paginator(1, 0, 3).totalpages, 3);
  EXPECT_EQ(Paginator(1, -5, 3).totalpages, 3);
}

TEST(PaginatorTest, ValueIsAMapOfTheFiveKeys) {
  // Page 4 of 10 has the window 2 to 6, so the five numbers checked below (2, 10, 3, 5, 4) all
  // differ and a value stored under the wrong key shows.
  const tmpl::Value v = PaginatorValue(Paginator(4, 30, 300));
  ASSERT_EQ(v.kind(), tmpl::Kind::kMap);
  ASSERT_NE(v.Find("pages"), nullptr);
  ASSERT_EQ(v.Find("pages")->list().size(), 5u);
  EXPECT_EQ(v.Find("pages")->list()[0].int_value(), 2);
  EXPECT_EQ(v.Find("totalpages")->int_value(), 10);
  EXPECT_EQ(v.Find("firstpage")->int_value(), 3);
  EXPECT_EQ(v.Find("lastpage")->int_value(), 5);
  EXPECT_EQ(v.Find("currpage")->int_value(), 4);
}

}  // namespace
}  // namespace quillon
