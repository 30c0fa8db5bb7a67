// The pieces of the command line that need no database: option parsing,
// the progress displays and table widths.
#include <gtest/gtest.h>

#include <sstream>

#include "manager/cli/args.h"
#include "manager/cli/progress.h"
#include "manager/cli/table.h"

namespace manager::cli {
namespace {

// One option of each kind: title needs a value, yes is a flag and refuses one.
const std::vector<OptionSpec> kOptions = {{"title", true}, {"yes", false}};

TEST(ParseArgsTest, OptionsAndPositionalsInAnyOrder) {
  const ParsedArgs a = ParseArgs({"0", "--title", "T", "f.txt", "--yes", "--footer=x"},
                                 {{"title", true}, {"yes", false}, {"footer", true}});
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.positional, (std::vector<std::string>{"0", "f.txt"}));
  EXPECT_EQ(a.Value("title"), "T");
  EXPECT_EQ(a.Value("footer"), "x");
  EXPECT_TRUE(a.Has("yes"));
}

TEST(ParseArgsTest, DashDashAndLoneDashAreValues) {
  // Without the "--" before it, "-5" would be looked up as an option named 5 and refused.
  const ParsedArgs a = ParseArgs({"-", "--", "--yes", "-5"}, kOptions);
  ASSERT_EQ(a.error, "");
  EXPECT_EQ(a.positional, (std::vector<std::string>{"-", "--yes", "-5"}));
  EXPECT_FALSE(a.Has("yes"));
}

// One case for each way ParseArgs can fail; the text is compared whole, so rewording a message
// breaks this test.
TEST(ParseArgsTest, RefusedWords) {
  const struct {
    std::vector<std::string> words;
    std::string error;
  } kCases[] = {
      {{"--nope"}, "unknown option --nope"},
      {{"--title"}, "option --title needs a value"},
      {{"--yes=1"}, "option --yes takes no value"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseArgs(c.words, kOptions).error, c.error) << c.words[0];
  }
}

TEST(ProgressTest, PlainLinesOnlyAtEachTenthAndTheEnd) {
  std::ostringstream err;
  LineProgress p(err);
  // 21 updates in steps of 5%: those between the tenths, such as 5% and 15%, print nothing, which
  // leaves 11 lines for a.txt and one for b.txt.
  for (size_t done = 0; done <= 1000; done += 50) p.Update("a.txt", done, 1000);
  p.Update("b.txt", 1, 1);
  const std::string text = err.str();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12) << text;  // 0% … 100% of a, then b
  EXPECT_NE(text.find("a.txt: 500/1000 (50%)\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\r'), std::string::npos);
  EXPECT_NE(text.find("b.txt: 1/1 (100%)\n"), std::string::npos) << text;
}

TEST(ProgressTest, BarRedrawsInPlaceAndEndsItsLine) {
  std::ostringstream err;
  BarProgress p(err);
  p.Update("f", 0, 4);
  p.Update("f", 0, 4);  // nothing changed: not drawn again
  p.Update("f", 2, 4);
  p.Finish();
  const std::string text = err.str();
  // Three updates but two carriage returns: the repeated 0 of 4 draws nothing, and Finish adds a
  // newline without a redraw.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 2) << text;
  EXPECT_NE(text.find("] 50% (2/4)"), std::string::npos) << text;
  EXPECT_EQ(text.back(), '\n');
  // A total of zero counts as done, with no division by it.
  EXPECT_EQ(Percent(0, 0), 100);
}

TEST(TableTest, ColumnsLineUpWithWideCharacters) {
  EXPECT_EQ(DisplayWidth("abc"), 3u);
  EXPECT_EQ(DisplayWidth("域名"), 4u);
  std::ostringstream out;
  PrintTable(out, {"name", "v"}, {{"域名", "1"}, {"abcdef", "2"}});
  // The first column is as wide as "abcdef", 6, plus a gap of two. The two wide characters fill 4
  // columns, so they get 4 spaces, just as "name" does; the last column is not padded.
  EXPECT_EQ(out.str(), "name    v\n域名    1\nabcdef  2\n");
}

}  // namespace
}  // namespace manager::cli
