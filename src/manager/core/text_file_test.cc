/*
 * Checks the decoder and the line splitter on byte strings held in memory, without touching the
 * disk. The decoding cases give each encoding's bytes and the UTF-8 they must become, damaged
 * input included. The splitting cases cover the line endings and empty lines.
 */
#include "manager/core/text_file.h"

#include <gtest/gtest.h>

#include <string>

namespace manager {
namespace {

// "中文" in GB18030 and UTF-8.
const std::string kGbChinese = "\xD6\xD0\xCE\xC4";
const std::string kUtf8Chinese = "中文";

TEST(DecodeTextTest, ChoosesTheEncoding) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  // The UTF-16 and four-byte cases pass their length explicitly; the surrogate pair contains a
  // zero byte that would otherwise end the string early.
  const Case cases[] = {
      {"utf-8 with mark", "\xEF\xBB\xBF" + kUtf8Chinese, kUtf8Chinese},
      {"utf-8 without mark", kUtf8Chinese + "a", kUtf8Chinese + "a"},
      {"utf-16le", std::string("\xFF\xFE\x2D\x4E\x87\x65", 6), kUtf8Chinese},
      {"utf-16be", std::string("\xFE\xFF\x4E\x2D\x65\x87", 6), kUtf8Chinese},
      {"utf-16le surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
      {"gb18030", kGbChinese + "ab", kUtf8Chinese + "ab"},
      {"gb18030 four-byte", std::string("\x81\x30\x81\x30", 4), "\xC2\x80"},
      {"ascii", "plain", "plain"},
      {"invalid byte in gb18030", kGbChinese + "\xFF", kUtf8Chinese + "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto r = DecodeText(c.bytes);
    ASSERT_TRUE(r.ok()) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(DecodeTextTest, OverlongOrCutUtf8IsNotUtf8) {
  // "\xC0\xAF" is an overlong "/": not UTF-8, so it goes through GB18030
  // and must not come back as the same bytes.
  auto r = DecodeText("\xC0\xAF");
  ASSERT_TRUE(r.ok());
  EXPECT_NE(*r, "\xC0\xAF");
  // The first two of the three UTF-8 bytes of "中": a cut sequence must fail the UTF-8 check as
  // well.
  auto cut = DecodeText("\xE4\xB8");
  ASSERT_TRUE(cut.ok());
  EXPECT_NE(*cut, "\xE4\xB8");
}

TEST(SplitLinesTest, EndsLinesAtCrLfOrBoth) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd"), (V{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n"), (V{"a"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (V{"a", "", "b"}));
  // A break with nothing before it still ends one empty line, while empty text has no line at all.
  EXPECT_EQ(SplitLines("\r\n"), (V{""}));
  EXPECT_EQ(SplitLines(""), V{});
}

}  // namespace
}  // namespace manager
