/*
 * Pins down the edge cases of the text helpers, mostly with tables of inputs and expected results,
 * and checks that seeded random draws can be repeated. The UTF-8 tests play the encoder, decoder
 * and validator against each other, so a change to one that the others do not share fails here.
 * The random test sets the generator's seed itself and so does not depend on earlier draws.
 */
#include "common/text.h"

#include <gtest/gtest.h>

#include "common/random.h"

namespace common {
namespace {

// The two overlarge inputs fail at different steps: 9223372036854775808 still fits in uint64_t and
// is stopped by the range check, while twenty nines already overflow inside from_chars.
TEST(ParseDecimal, AcceptsOnlyStrictDecimal) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"-7", -7},
      {"+5", 5},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12abc", std::nullopt},
      {"abc", std::nullopt},
      {"-", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {"0x10", std::nullopt},
      {"１２", std::nullopt},  // full-width digits are not decimal here
  };
  for (const auto& c : cases) EXPECT_EQ(ParseDecimal(c.text), c.want) << "input: \"" << c.text << "\"";
}

TEST(ParseDecimal, NullEmptyAndJunkTakeTheFallback) {
  EXPECT_EQ(IntOr(std::optional<std::string>{}), 0);
  EXPECT_EQ(IntOr(std::optional<std::string>{""}, 60), 60);
  EXPECT_EQ(IntOr(std::optional<std::string>{"abc"}, 60), 60);
  EXPECT_EQ(IntOr(std::optional<std::string>{"5"}, 60), 5);
  EXPECT_EQ(IntOr(std::optional<std::string>{std::nullopt}, 60), 60);
}

TEST(Flag, OnlyExactlyOneIsSet) {
  EXPECT_TRUE(IsFlagSet(std::optional<std::string>{"1"}));
  for (const char* text : {"0", "", " 1", "1 ", "01", "true", "yes", "2"}) {
    EXPECT_FALSE(IsFlagSet(std::optional<std::string>{text})) << text;
  }
  EXPECT_FALSE(IsFlagSet(std::optional<std::string>{}));
}

TEST(Utf8, CountsAndSlicesCharacters) {
  const std::string s = "中文abc，句子。";
  // Two Han characters, three letters, a comma, two Han characters and a full stop make 9
  // characters in 21 bytes, so a byte count would fail here.
  EXPECT_EQ(Utf8Length(s), 9u);
  EXPECT_EQ(Utf8Substr(s, 0, 2), "中文");
  EXPECT_EQ(Utf8Substr(s, 2, 3), "abc");
  EXPECT_EQ(Utf8Substr(s, 5), "，句子。");
  // Only one character is left at index 8; the count of 10 is clipped. A start of 20 lies past the
  // end and gives an empty string.
  EXPECT_EQ(Utf8Substr(s, 8, 10), "。");
  EXPECT_EQ(Utf8Substr(s, 20, 1), "");
  auto chars = Utf8Chars("a中😀");
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[2], "😀");
}

TEST(Utf8, InvalidBytesCountAsOneCharacterEach) {
  // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
  // The five bytes a, E4, B8, b and FF each count as a character.
  const std::string bad = std::string("a\xE4\xB8") + "b\xFF";  // a truncated sequence and a stray byte
  EXPECT_EQ(Utf8Length(bad), 5u);
  EXPECT_EQ(Utf8Substr(bad, 3, 1), "b");
  // Position 1 holds E4, which announces three bytes, but the third is "b". The decoder steps over
  // E4 alone, leaving B8 to be judged next.
  size_t pos = 1;
  EXPECT_EQ(Utf8Next(bad, &pos), U'\xFFFD');
  EXPECT_EQ(pos, 2u);
}

TEST(Utf8, EncodesEveryCodePointAndReplacesThoseWithoutAnEncoding) {
  struct Case {
    char32_t cp;
    std::string bytes;
  };
  // The valid values sit on both sides of each change in length: 0x7F and 0x80, 0x7FF and 0x800,
  // 0xFFFF and 0x10000.
  const Case cases[] = {
      {U'a', "a"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},  // surrogates have no encoding
      {0xDFFF, "\xEF\xBF\xBD"},
      {0x110000, "\xEF\xBF\xBD"},  // past the last code point
  };
  for (const Case& c : cases) {
    std::string out;
    AppendUtf8(c.cp, &out);
    EXPECT_EQ(out, c.bytes) << std::hex << static_cast<uint32_t>(c.cp);
    EXPECT_TRUE(IsValidUtf8(out));
    size_t pos = 0;
    // A replaced value decodes to U+FFFD and not to itself, so the round trip is checked only for
    // code points that have an encoding.
    if (c.cp <= 0x10FFFF && (c.cp < 0xD800 || c.cp > 0xDFFF)) {
      EXPECT_EQ(Utf8Next(out, &pos), c.cp);
    }
  }
}

TEST(Utf8, ValidityRefusesOverlongSurrogateAndCutSequences) {
  EXPECT_TRUE(IsValidUtf8(""));
  EXPECT_TRUE(IsValidUtf8("abc 中文 😀 \xEF\xBF\xBD"));
  const char* bad[] = {
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\x80",      // overlong
      "\xED\xA0\x80",      // an encoded surrogate
      "\xF4\x90\x80\x80",  // past U+10FFFF
      "a\xE4\xB8",         // cut off at the end
      "\x80",              // a stray continuation byte
      "\xFF",
  };
  for (const char* s : bad) EXPECT_FALSE(IsValidUtf8(s)) << s;
}

TEST(Text, ReplaceAllTrimAndSplit) {
  EXPECT_EQ(ReplaceAll("a..b..c", "..", "."), "a.b.c");
  EXPECT_EQ(ReplaceAll("aaa", "a", "aa"), "aaaaaa");  // no rescanning of the replacement
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(ReplaceAll("？？", "？", "?"), "??");
  EXPECT_EQ(TrimSpaces("  a b  "), "a b");
  EXPECT_EQ(TrimSpaces("\ta\t"), "\ta\t");
  EXPECT_EQ(TrimWhitespace("\r\n a \t"), "a");
  // Four separators give five pieces; the two commas at the end account for the two empty ones.
  EXPECT_EQ(SplitAny("a,b，c,,", {",", "，"}), (std::vector<std::string>{"a", "b", "c", "", ""}));
}

// The same seed must give the same 50 draws. The bound is exclusive, so 1 leaves only 0, and a
// bound of zero or less also gives 0.
TEST(Random, SeededDrawsRepeatAndStayInRange) {
  SeedRandom(7);
  std::vector<int64_t> first;
  for (int i = 0; i < 50; ++i) first.push_back(RandomBelow(10));
  SeedRandom(7);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(RandomBelow(10), first[i]);
  for (int64_t v : first) EXPECT_TRUE(v >= 0 && v < 10);
  EXPECT_EQ(RandomBelow(0), 0);
  EXPECT_EQ(RandomBelow(-3), 0);
  EXPECT_EQ(RandomBelow(1), 0);
}

}  // namespace
}  // namespace common
