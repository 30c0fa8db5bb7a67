/*
 * Checks how categories and their articles are placed in the three home page layouts, without a
 * database. Categories and ArticlesFor build matching input in which a category's number can be
 * recovered from its name, ids and article count. Number turns a placed column back into that
 * number, so the tests of layouts 12 and 13 compare whole rows with small tables of integers. The
 * remaining tests cover the two-column split, categories without articles, a repeated keyword and
 * the keys templates see.
 */
#include "kernel/pages/layouts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel/pages/page_data.h"

namespace quillon {
namespace {

// Categories 1..n of domain 7, keyword id 100 + number; category k has k
// articles, so a wrong column shows as a wrong article count.
std::vector<sortsa> Categories(int n) {
  std::vector<sortsa> out;
  for (int k = 1; k <= n; ++k) out.push_back(sortsa{std::to_string(100 + k), "7", "c" + std::to_string(k)});
  return out;
}

// Keyed by the same keyword ids as Categories: category 3 is "103" and gets the article ids 300,
// 301 and 302. Categories above n have no entry at all, which the layouts must treat like an empty
// list.
ArticlesByWord ArticlesFor(int n) {
  ArticlesByWord out;
  for (int k = 1; k <= n; ++k) {
    for (int a = 0; a < k; ++a) {
      out[std::to_string(100 + k)].push_back(List{"t" + std::to_string(k), std::to_string(k * 100 + a), "2026-01-01"});
    }
  }
  return out;
}

// A row as the category numbers in its columns, 0 for an empty column.
using Row = std::vector<int>;

// Gives the category number of a column and checks its other fields on the way. It uses EXPECT
// because gtest's fatal ASSERT macros work only in functions returning void.
int Number(const CategoryColumn& c) {
  if (!c.filled) {
    // An empty column must carry no leftovers from another category.
    EXPECT_TRUE(c.sortname.empty() && c.wordid.empty() && c.domainid.empty() && c.articles.empty());
    return 0;
  }
  // Drops the leading "c", so "c3" gives 3.
  const int k = std::stoi(c.sortname.substr(1));
  EXPECT_EQ(c.wordid, std::to_string(100 + k));
  EXPECT_EQ(c.domainid, "7");
  EXPECT_EQ(c.articles.size(), static_cast<size_t>(k)) << "articles of category " << k;
  return k;
}

// The outer index of `want` is the number of categories, so the loop must stay within its nine
// entries. Category 2 is a multiple of the width and starts a new row, which leaves category 1
// alone in the first.
TEST(LayoutTest, TwelvePlacesRowsOfTwo) {
  const std::vector<std::vector<Row>> want = {
      {},
      {{1, 0}},
      {{1, 0}, {2, 0}},
      {{1, 0}, {2, 3}},
      {{1, 0}, {2, 3}, {4, 0}},
      {{1, 0}, {2, 3}, {4, 5}},
      {{1, 0}, {2, 3}, {4, 5}, {6, 0}},
      {{1, 0}, {2, 3}, {4, 5}, {6, 7}},
      {{1, 0}, {2, 3}, {4, 5}, {6, 7}, {8, 0}},
  };
  for (int n = 0; n <= 8; ++n) {
    SCOPED_TRACE(::testing::Message() << n << " categories");
    std::vector<Row> got;
    for (const List_12& r : get_list12(Categories(n), ArticlesFor(n))) {
      got.push_back({Number(r.left), Number(r.right)});
    }
    EXPECT_EQ(got, want[n]);
  }
}

// Category 2 joins category 1 in the middle column, but 3 already starts the next row, so the
// first row's right column stays empty however many categories follow.
TEST(LayoutTest, ThirteenPlacesRowsOfThree) {
  const std::vector<std::vector<Row>> want = {
      {},
      {{1, 0, 0}},
      {{1, 2, 0}},
      {{1, 2, 0}, {3, 0, 0}},
      {{1, 2, 0}, {3, 4, 0}},
      {{1, 2, 0}, {3, 4, 5}},
      {{1, 2, 0}, {3, 4, 5}, {6, 0, 0}},
      {{1, 2, 0}, {3, 4, 5}, {6, 7, 0}},
      {{1, 2, 0}, {3, 4, 5}, {6, 7, 8}},
  };
  for (int n = 0; n <= 8; ++n) {
    SCOPED_TRACE(::testing::Message() << n << " categories");
    std::vector<Row> got;
    for (const List_13& r : get_list13(Categories(n), ArticlesFor(n))) {
      got.push_back({Number(r.left), Number(r.middle), Number(r.right)});
    }
    EXPECT_EQ(got, want[n]);
  }
}

// The left column takes (n + 1) / 2 articles: with 5 it holds 1, 2 and 3, and the right holds 4
// and 5.
TEST(LayoutTest, TwentyOneSplitsArticlesIntoTwoColumns) {
  // Articles 1..n of one category, newest first; rows as (left, right), 0
  // for an empty column.
  const std::vector<std::vector<std::pair<int, int>>> want = {
      {},
      {{1, 0}},
      {{1, 2}},
      {{1, 3}, {2, 0}},
      {{1, 3}, {2, 4}},
      {{1, 4}, {2, 5}, {3, 0}},
      {{1, 4}, {2, 5}, {3, 6}},
      {{1, 5}, {2, 6}, {3, 7}, {4, 0}},
      {{1, 5}, {2, 6}, {3, 7}, {4, 8}},
      {{1, 6}, {2, 7}, {3, 8}, {4, 9}, {5, 0}},
      {{1, 6}, {2, 7}, {3, 8}, {4, 9}, {5, 10}},
  };
  for (int n = 0; n <= 10; ++n) {
    SCOPED_TRACE(::testing::Message() << n << " articles");
    ArticlesByWord articles;
    // The ids follow list order, since get_list21 splits the list as it stands and does not sort
    // it.
    for (int a = 1; a <= n; ++a) articles["55"].push_back(List{"t", std::to_string(a), "d"});
    const auto blocks = get_list21({sortsa{"55", "3", "keyword"}}, articles);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].Sortname, "keyword");
    EXPECT_EQ(blocks[0].Wordid, "55");
    EXPECT_EQ(blocks[0].Domainid, "3");
    std::vector<std::pair<int, int>> got;
    for (const List_21a& r : blocks[0].Articles) {
      // The left column is never shorter than the right, so every row has a left article.
      EXPECT_TRUE(r.Left);
      if (!r.Right) {
        // An unfilled right side must still be a default List, not merely flagged as absent.
        EXPECT_EQ(r.Rights, List{});
      }
      got.emplace_back(std::stoi(r.Lefts.ID), r.Right ? std::stoi(r.Rights.ID) : 0);
    }
    EXPECT_EQ(got, want[n]);
  }
}

TEST(LayoutTest, TwentyOneKeepsEveryCategoryInOrder) {
  const auto blocks = get_list21(Categories(4), ArticlesFor(2));  // categories 3 and 4 have no articles
  ASSERT_EQ(blocks.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(blocks[k].Sortname, "c" + std::to_string(k + 1));
  // One article and two articles both fit in a single row, as (1 + 1) / 2 and (2 + 1) / 2 are both
  // 1.
  EXPECT_EQ(blocks[0].Articles.size(), 1u);
  EXPECT_EQ(blocks[1].Articles.size(), 1u);
  EXPECT_TRUE(blocks[2].Articles.empty());
  EXPECT_TRUE(blocks[3].Articles.empty());
}

// Articles are looked up by keyword id for each column, so a repeat must get its own copy and not
// leave the second block empty. In layout 12, categories 1 and 2 both start a row, so both land on
// the left.
TEST(LayoutTest, SameKeywordTwiceShowsTheSameArticles) {
  std::vector<sortsa> sorts = {{"9", "1", "a"}, {"9", "1", "a again"}};
  ArticlesByWord articles;
  articles["9"] = {List{"x", "1", "d"}};
  const auto rows = get_list12(sorts, articles);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].left.articles, articles["9"]);
  EXPECT_EQ(rows[1].left.articles, articles["9"]);
}

// Templates address a row's columns by these keys, in this order (the
// order shows when a template prints a whole row).
TEST(LayoutTest, RowsReachTemplatesUnderTheirKeys) {
  // Three and five categories are the smallest counts that fill every column of the second row: 2
  // and 3 here, then 3, 4 and 5 below.
  const auto twelve = get_list12(Categories(3), ArticlesFor(3));
  const auto thirteen = get_list13(Categories(5), ArticlesFor(5));
  ASSERT_EQ(twelve.size(), 2u);
  ASSERT_EQ(thirteen.size(), 2u);
  const std::string l = "Left Lsortname Lwordid Ldomainid Larticles ";
  const std::string m = "Middle Msortname Mwordid Mdomainid Marticles ";
  const std::string r = "Right Rsortname Rwordid Rdomainid Rarticles ";
  struct Case {
    tmpl::Value row;
    std::string keys;
    std::string values;  // Lsortname, Msortname (if any), Rsortname and the article counts
  };
  const Case cases[] = {
      {ToValue(twelve[1]), l + r, "c2 2 c3 3 "},
      {ToValue(thirteen[1]), l + m + r, "c3 3 c4 4 c5 5 "},
  };
  for (const Case& c : cases) {
    std::string keys, values;
    // Walks the fields in the order the map holds them, so a reordered key fails as surely as a
    // renamed one.
    for (const auto& [key, value] : c.row.fields()) {
      keys += key + " ";
      // Matching by suffix covers the L, M and R columns alike; category 2 with its two articles
      // adds "c2 2 ".
      if (key.ends_with("sortname")) values += value.str() + " ";
      if (key.ends_with("articles")) values += std::to_string(value.list().size()) + " ";
    }
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(values, c.values) << c.keys;
  }
}

}  // namespace
}  // namespace quillon
