/*
 * Checks the database-free article pieces in two ways: fixed inputs against exact strings, and
 * many seeds against ranges and sets. Where the order of draws matters, a test seeds the
 * generator, makes the expected draws itself, seeds again with the same number and compares the
 * function's result. An added, dropped or reordered draw in the functions can therefore fail these
 * tests even if the output still looks sensible. The markers of rand_from are checked the same
 * way.
 */
#include "kernel/content/article_body.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/random.h"
#include "kernel/content/reposts.h"

namespace quillon {
namespace {

// Gives each sentence its own text, so a tag at the wrong index shows in the comparison; the dot
// separates s1 from s10 and s11.
std::vector<std::string> Numbered(int n) {
  std::vector<std::string> s;
  for (int i = 0; i < n; ++i) s.push_back("s" + std::to_string(i) + ".");
  return s;
}

// With breaks {3, 7} only t = 1 runs: it opens before sentence 7 and closes after sentence 3. The
// outer pair opens at 0 and closes at 11, so s4 to s6 stand outside any paragraph.
TEST(MarkParagraphs, WorkedExampleBreaksThreeAndSeven) {
  const std::string P(kParagraphOpen);
  const std::vector<std::string> s = Numbered(12);
  const std::string want = P + "s0.s1.s2.s3.</p>" + "s4.s5.s6." + P + "s7.s8.s9.s10.s11.</p>";
  EXPECT_EQ(MarkParagraphs(s, {3, 7}), want);
  EXPECT_EQ(kParagraphOpen.size(), 29u);
}

// For {1, 3, 5, 8} the opening tags fall before 0, 3, 5 and 8 and the closing tags after 1, 3, 5
// and 9. Sentences 3 and 5 thus get both tags, while 2, 4, 6 and 7 get none.
TEST(MarkParagraphs, BreakCounts) {
  const std::string P(kParagraphOpen);
  const std::vector<std::string> s = Numbered(10);
  // One break (or none): a single paragraph; the break is not used.
  EXPECT_EQ(MarkParagraphs(s, {4}), P + "s0.s1.s2.s3.s4.s5.s6.s7.s8.s9.</p>");
  EXPECT_EQ(MarkParagraphs(s, {}), P + "s0.s1.s2.s3.s4.s5.s6.s7.s8.s9.</p>");
  // Four breaks: the middle breaks are paragraphs of one sentence each.
  EXPECT_EQ(MarkParagraphs(s, {1, 3, 5, 8}),
            P + "s0.s1.</p>s2." + P + "s3.</p>s4." + P + "s5.</p>s6.s7." + P + "s8.s9.</p>");
  // Adjacent breaks.
  EXPECT_EQ(MarkParagraphs(s, {1, 2}), P + "s0.s1.</p>" + P + "s2.s3.s4.s5.s6.s7.s8.s9.</p>");
  EXPECT_EQ(MarkParagraphs({"one"}, {}), P + "one</p>");
}

TEST(DrawBreaks, DistinctInsideTheBodyAndBounded) {
  std::set<size_t> sizes;
  for (uint64_t seed = 1; seed <= 3000; ++seed) {
    common::SeedRandom(seed);
    const int64_t count = 1 + static_cast<int64_t>(seed % 14);  // 1..14 sentences
    const std::vector<int64_t> b = DrawBreaks(count);
    ASSERT_LE(b.size(), 4u);
    ASSERT_LE(static_cast<int64_t>(b.size()), std::max<int64_t>(count - 2, 0)) << count;
    for (size_t i = 0; i < b.size(); ++i) {
      ASSERT_GE(b[i], 1);
      ASSERT_LE(b[i], count - 2);
      if (i > 0) {
        ASSERT_LT(b[i - 1], b[i]);
      }
    }
    // From 6 sentences on there are at least 4 places, so the draw of 1 to 4 is not cut. Shorter
    // bodies would add sizes made by the cut, such as 0 for a single sentence.
    if (count >= 6) sizes.insert(b.size());
  }
  EXPECT_EQ(sizes, (std::set<size_t>{1, 2, 3, 4}));
}

TEST(DrawBreaks, FollowsTheDrawOrder) {
  // B = first draw + 1; then breaks drawn below count - 1, skipping 0 and
  // repeats, sorted.
  for (uint64_t seed = 1; seed <= 50; ++seed) {
    common::SeedRandom(seed);
    const int64_t b = common::RandomBelow(4) + 1;
    std::vector<int64_t> want;
    while (static_cast<int64_t>(want.size()) < b) {
      // 11 is count - 1 for the 12 sentences used below. The 10 places exceed the largest B of 4,
      // so this loop needs no cap.
      const int64_t p = common::RandomBelow(11);
      if (p != 0 && std::find(want.begin(), want.end(), p) == want.end()) want.push_back(p);
    }
    std::sort(want.begin(), want.end());
    // Back to the start of the same sequence, so DrawBreaks sees the draws that built `want`.
    common::SeedRandom(seed);
    EXPECT_EQ(DrawBreaks(12), want);
  }
}

TEST(DrawSentenceCount, UniformRangeAndBadSettings) {
  std::set<int64_t> seen;
  // Enough seeds for each of the 25 counts to turn up, which the size check after the loop relies
  // on.
  for (uint64_t seed = 1; seed <= 4000; ++seed) {
    common::SeedRandom(seed);
    const int64_t s = DrawSentenceCount(15, 40);
    ASSERT_GE(s, 15);
    ASSERT_LE(s, 39);
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 25u);  // every count from 15 to 39

  struct Case {
    int64_t min, max, want;
  };
  // Settings that leave the draw no range end at once with a fixed count.
  for (const Case& c : std::vector<Case>{{15, 15, 15},
                                         {20, 10, 20},
                                         {15, -3, 15},
                                         {-5, -5, 2},
                                         {1, 2, 2},
                                         {5000, 9000, kMaxSentenceCount},
                                         {int64_t{1} << 62, 0, kMaxSentenceCount}}) {
    // {1, 2} ends without a draw because `min` is raised to 2 and `max` is then not above it.
    // {5000, 9000} does draw, below 1001 until it gets 1000, so its result is fixed all the same.
    EXPECT_EQ(DrawSentenceCount(c.min, c.max), c.want) << c.min << "," << c.max;
  }
  for (int i = 0; i < 100; ++i) {
    // Draws below 4 and repeats on 0 and 1, which leaves 2 and 3.
    const int64_t s = DrawSentenceCount(-5, 4);  // min below 2 counts as 2
    ASSERT_GE(s, 2);
    ASSERT_LE(s, 3);
  }
}

TEST(WorkInKeywords, CommaInsertOrAppendByTheDraw) {
  std::set<std::string> outcomes;
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    common::SeedRandom(seed);
    (void)common::RandomBelow(1);  // the position draw
    // Must follow the position draw, as in WorkInKeywords, where all positions are drawn before
    // the first choice between comma and end.
    const bool after_comma = common::RandomBelow(2) == 0;
    common::SeedRandom(seed);
    std::vector<std::string> s = {"甲，乙。"};
    WorkInKeywords(&s, {"K"});
    EXPECT_EQ(s[0], after_comma ? "甲，K乙。" : "甲，乙。K");
    outcomes.insert(s[0]);
  }
  // Shows that the 40 seeds reached both branches; otherwise the comparison above could pass with
  // one of them untested.
  EXPECT_EQ(outcomes.size(), 2u);

  // Without "，" the keyword is always appended; only the first comma counts.
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    common::SeedRandom(seed);
    std::vector<std::string> s = {"没有逗号。"};
    WorkInKeywords(&s, {"关键词"});
    EXPECT_EQ(s[0], "没有逗号。关键词");
    std::vector<std::string> two = {"一，二，三。"};
    WorkInKeywords(&two, {"K"});
    // A keyword after the second comma matches neither string and fails.
    EXPECT_TRUE(two[0] == "一，K二，三。" || two[0] == "一，二，三。K") << two[0];
  }
}

TEST(WorkInKeywords, DistinctPositionsAndSurplusKeywordsDropped) {
  common::SeedRandom(7);
  std::vector<std::string> s(6, "x");
  WorkInKeywords(&s, {"a", "b", "c", "d", "e", "f", "g", "h"});  // Seomidu 8, six sentences
  std::multiset<std::string> got(s.begin(), s.end());
  // Six distinct positions in six sentences give each sentence exactly one keyword. Which one
  // depends on the draw, so the comparison ignores order; g and h find no place.
  EXPECT_EQ(got, (std::multiset<std::string>{"xa", "xb", "xc", "xd", "xe", "xf"}));

  std::vector<std::string> many(30, "y");
  WorkInKeywords(&many, {"1", "2", "3"});
  int changed = 0;
  for (const auto& v : many) changed += v != "y";
  // A position used twice would leave fewer than three sentences changed.
  EXPECT_EQ(changed, 3);

  std::vector<std::string> none;
  WorkInKeywords(&none, {"a"});
  EXPECT_TRUE(none.empty());
}

TEST(LinkBlock, OnlyWebAddressesEscaped) {
  EXPECT_EQ(LinkBlock("标题", "http://a.example/x?id=1"),
            "<br>推荐阅读:<br><a href='http://a.example/x?id=1' target='_blank'>http://a.example/x?id=1</a>");
  // The scheme is matched without regard to case and written as given. The escaped quote cannot
  // end the single-quoted href.
  EXPECT_EQ(LinkBlock("t", "HTTPS://a.example/'><script>"),
            "<br>推荐阅读:<br><a href='HTTPS://a.example/&#39;&gt;&lt;script&gt;' "
            "target='_blank'>HTTPS://a.example/&#39;&gt;&lt;script&gt;</a>");
  EXPECT_EQ(LinkBlock("t", "javascript:alert(1)"), "");
  // The prefix must start at the first byte, so a leading space is enough to get no block.
  EXPECT_EQ(LinkBlock("t", " http://a.example/"), "");
  EXPECT_EQ(LinkBlock("t", "//a.example/"), "");
  EXPECT_EQ(LinkBlock("", "http://a.example/"), "");
  EXPECT_EQ(LinkBlock("t", ""), "");
  EXPECT_EQ(EscapeHtml("a&b\"c"), "a&amp;b&#34;c");
}

TEST(RandFrom, MarkersFollowTheDraws) {
  // The index is the draw itself, so the order of both lists has to match the order rand_from
  // uses; moving an entry fails the comparison.
  const std::vector<std::string> prefixes = {"转载:",    "[转载]", "",         "转载：",   "(转载)",
                                             "【转载】", "<转载>", "《转载》", "“转载”：", " [转载]"};
  const std::vector<std::string> suffixes = {"[转载]", "",         "(转载)", "【转载】",
                                             "<转载>", "《转载》", "“转载”", " [转载]"};
  std::set<std::string> seen;
  for (uint64_t seed = 1; seed <= 400; ++seed) {
    common::SeedRandom(seed);
    std::string want;
    // The first draw picks the side: 1 puts a marker behind the title, 0 in front. The second draw
    // is below 8 or below 10 accordingly.
    if (common::RandomBelow(2) == 1) {
      want = "T" + suffixes[common::RandomBelow(8)];
    } else {
      want = prefixes[common::RandomBelow(10)] + "T";
    }
    common::SeedRandom(seed);
    const std::string got = rand_from("T");
    EXPECT_EQ(got, want);
    seen.insert(got);
  }
  // 10 prefixes + 8 suffixes; the two empty markers both give "T".
  EXPECT_EQ(seen.size(), 17u);
}

}  // namespace
}  // namespace quillon
