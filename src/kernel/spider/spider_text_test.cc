#include "kernel/spider/spider_text.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(SpiderText, FormatTitleRemovesMarkupInOrder) {
  const std::vector<std::string> in = {
      "<em>手机</em>【推荐】",
      "<!--red_beg-->红色<!--red_end-->",
      "a &gt; b &lt; c &amp; d",
      // "&gt;" goes before "&lt;": removing it here leaves "&lt;", which goes too.
      "&l&gt;t;x",
      // ...but "&lt;" goes last, so what its removal leaves stays.
      "&g&lt;t;x",
      "<EM>大写</EM>",
      "",
  };
  const std::vector<std::string> want = {"手机推荐", "红色", "a  b  c &amp; d", "x", "&gt;x", "<EM>大写</EM>", ""};
  EXPECT_EQ(formatTitle(in), want);
}

TEST(SpiderText, FormatTxtDropsQuoteBarAndBackslash) {
  EXPECT_EQ(format_txt("it's"), "its");
  EXPECT_EQ(format_txt("a|b\\c'd\"e"), "abcd\"e");
  EXPECT_EQ(format_txt("手机‘壳’"), "手机‘壳’");  // typographic quotes stay
}

TEST(SpiderText, SplitMainWords) {
  struct Case {
    const char* word;
    std::vector<std::string> want;
  } cases[] = {
      {"手机,平板,,电脑", {"手机", "平板", "", "电脑"}},
      {"手机，平板", {"手机", "平板"}},
      {"手机,平板，电脑", {"手机", "平板，电脑"}},
      {"手机", {"手机"}},
      {"", {""}},
      {",", {"", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitMainWords(c.word), c.want) << c.word;
}

TEST(SpiderText, TermShapeAndMainKeyword) {
  const std::vector<std::string> main = {"手机", "平板"};
  struct Case {
    const char* term;
    bool ok;
  } cases[] = {
      {"手机壳", true},   {"平板电脑", true}, {"手机 壳", false}, {"手机.com", false}, {"network手机", false},
      {"www手机", false}, {"手机Com", true},  {"电脑", false},    {"", false},         {"手机NET", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAcceptableTerm(main, c.term), c.ok) << c.term;
  // An empty piece is contained in every text.
  EXPECT_TRUE(IsAcceptableTerm({"手机", ""}, "电脑"));
  EXPECT_TRUE(IsAcceptableTerm({"手机", ""}, ""));
}

TEST(SpiderText, UnicodeClasses) {
  struct Case {
    const char* text;
    size_t digits;
    size_t letters;
  } cases[] = {
      {"手机壳", 0, 0},
      {"abcXYZ", 0, 6},
      {"ＡＢｃ", 0, 3},  // full-width Latin
      {"αβΓ", 0, 3},     // Greek
      {"Привет", 0, 6},  // Cyrillic
      {"ǅ", 0, 1},       // title case
      {"0123", 4, 0},
      {"１２３", 3, 0},                // full-width digits
      {"٣٤٥", 3, 0},                   // Arabic-Indic
      {"१२", 2, 0},                    // Devanagari
      {"②Ⅷ", 0, 0},                    // numbers that are not decimal digits
      {"ひらがなカタカナ한국", 0, 0},  // uncased letters
      {"iPhone15手机", 2, 6},
      {"\xff\xfe", 0, 0},  // invalid bytes count as nothing
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountDecimalDigits(c.text), c.digits) << c.text;
    EXPECT_EQ(CountCasedLetters(c.text), c.letters) << c.text;
  }
}

TEST(SpiderText, DelEnVerdict) {
  struct Case {
    std::vector<std::string> main;
    const char* term;
    int want;
  } cases[] = {
      {{"手机"}, "手机壳", 0},
      {{"手机"}, "手机abcd", 1},  // 4 letters, no lettered main keyword
      {{"手机"}, "手机abc", 0},
      {{"手机"}, "手机1234", 1},  // 4 digits
      {{"手机"}, "手机123", 0},
      {{"手机"}, "手机１２３４", 1},  // full-width digits count
      {{"手机"}, "手机ＡＢＣＤ", 1},  // full-width letters count
      {{"手机"}, "手机αβγδ", 1},
      {{"iPhone"}, "iPhone手机壳", 0},
      {{"iPhone"}, "iPhone手机case", 1},  // 10 letters, 4 beyond the keyword's 6
      {{"iPhone"}, "iPhone手机abc", 0},
      {{"iPhone"}, "手机abc", 0},  // keyword not contained, but only 3 letters
      {{"iPhone"}, "手机abcd", 1},
      {{"手机", "iPhone"}, "iPhone壳", 0},
      {{"iPad", "iPhone"}, "iPhone壳abc", 0},  // first lettered keyword not contained, second is
      {{"iPad", "iPhone"}, "iPad iPhone", 1},  // contains iPad: 10 - 4 > 3 rejects at once
  };
  for (const auto& c : cases) EXPECT_EQ(DelEnVerdict(c.main, c.term), c.want) << c.term;
}

}  // namespace
}  // namespace quillon
