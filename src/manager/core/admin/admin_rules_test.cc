// The rules of the administration windows that need no database: the
// add-domain checks, address and title forms, the control centre's figures
// and the values it saves, the template check.
#include <gtest/gtest.h>

#include <set>

#include "common/random.h"
#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/auto_title.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/admin/template_sets.h"
#include "manager/core/admin/writing_settings.h"
#include "manager/core/func.h"

namespace manager {
namespace {

// Each case is answered by a single message, so boxes with several mistakes show which check comes
// first. The boxes are domain, team, title and footer, in that order.
TEST(AddDomainChecks, FirstFailingCheckInOrder) {
  struct Case {
    AddDomainBoxes boxes;
    const char* message;  // nullptr: accepted
  };
  // With an "x" as team, the message tells how far the checks got: "a_b.com" stops at the domain,
  // while the Chinese name passes it and stops at the team. The label of 64 letters is one over
  // the 63 that DNS allows, and 99999999999 does not fit 32 bits.
  const Case cases[] = {
      {{"", "", "", ""}, kMsgDomainWrong},
      {{"a.com", "", "", ""}, kMsgTeamWrong},
      {{"a.com", "0", "", ""}, kMsgTitleWrong},
      {{"a.com", "0", "t", ""}, kMsgFooterWrong},
      {{"wwwa.com", "0", "t", "f"}, kMsgDomainWrong},
      {{"awww.com", "x", "t", "f"}, kMsgDomainWrong},  // the domain checks come before the team's form
      {{"http.com", "0", "t", "f"}, kMsgDomainWrong},
      {{"a.com:80", "0", "t", "f"}, kMsgDomainWrong},
      {{"WWW.a.com", "0", "t", "f"}, nullptr},  // letter case as typed
      {{"a.com", "abc", "t", "f"}, kMsgTeamWrong},
      {{"a.com", "1; drop", "t", "f"}, kMsgTeamWrong},
      {{"a.com", "-1", "t", "f"}, kMsgTeamWrong},
      {{"a.com", "1.5", "t", "f"}, kMsgTeamWrong},
      {{"a.com", " ", "t", "f"}, kMsgTeamWrong},
      {{"a.com", "99999999999", "t", "f"}, kMsgTeamWrong},
      {{"a.com", " 7 ", "t", "f"}, nullptr},
      {{"  a.com ", "12", " t", "f "}, nullptr},
      // The stored form's checks, after the window's own.
      {{"   ", "0", "t", "f"}, kMsgDomainWrong},
      {{"bad domain", "0", "t", "f"}, kMsgDomainWrong},
      {{"localhost", "0", "t", "f"}, kMsgDomainWrong},
      {{"a_b.com", "x", "t", "f"}, kMsgDomainWrong},
      {{std::string(64, 'a') + ".com", "0", "t", "f"}, kMsgDomainWrong},
      {{"例子.中国", "x", "t", "f"}, kMsgTeamWrong},
  };
  for (const auto& c : cases) {
    NewDomain d;
    const char* got = CheckAddDomainBoxes(c.boxes, &d);
    // EXPECT_STREQ takes null pointers and holds two of them equal, so accepted cases need no
    // branch of their own.
    EXPECT_STREQ(got, c.message) << c.boxes.domain << " / " << c.boxes.team;
  }
  // Blanks are cut from the domain and the team only; title and footer are kept as typed.
  NewDomain d;
  ASSERT_EQ(CheckAddDomainBoxes({"  a.com ", "12", " t", "f "}, &d), nullptr);
  EXPECT_EQ(d.domain, "a.com");
  EXPECT_EQ(d.team, 12);
  EXPECT_EQ(d.title, " t");
  EXPECT_EQ(d.footer, "f ");
  for (const auto& [typed, stored] :
       {std::pair<const char*, const char*>{"WWW.A.com.", "a.com"}, {" 例子.中国 ", "xn--fsqu00a.xn--fiqs8s"}}) {
    ASSERT_EQ(CheckAddDomainBoxes({typed, "0", "t", "f"}, &d), nullptr) << typed;
    EXPECT_EQ(d.domain, stored);
  }
}

TEST(AddDomainChecks, UrlAndEveryWordCanBeDrawn) {
  EXPECT_EQ(DomainUrl("a.com", "news"), "http://www.a.com/news?id=");
  // The fixed seed makes the draws repeat from run to run, so the counts below cannot fail by
  // chance.
  common::SeedRandom(7);
  std::set<std::string_view> words, suffixes;
  for (int i = 0; i < 2000; ++i) {
    words.insert(PickUrlWord());
    suffixes.insert(PickTitleSuffix());
  }
  // Equal sizes mean that each entry was drawn at least once and that the table holds no
  // duplicates.
  EXPECT_EQ(words.size(), UrlWords.size());
  EXPECT_EQ(suffixes.size(), TitleSuffixes.size());
  EXPECT_EQ(AutoTitle("火锅", "大全"), "火锅大全");
}

// The figures are the 1440 minutes of a day divided by the interval and cut, not rounded: 1440 /
// 25 is 57.6 and gives 57. Reposts divide again, 205 / 3 giving 68. A zero divisor gives no value,
// which the text shows as "--".
TEST(WritingFigures, ArticlesAndReposts) {
  EXPECT_EQ(DailyArticles(60), 24);
  EXPECT_EQ(DailyArticles(30), 48);
  EXPECT_EQ(DailyArticles(7), 205);  // 205.7 cut
  EXPECT_EQ(DailyArticles(25), 57);
  EXPECT_EQ(DailyArticles(0), std::nullopt);
  EXPECT_EQ(DailyReposts(24, 3), 8);
  EXPECT_EQ(DailyReposts(205, 3), 68);
  EXPECT_EQ(DailyReposts(24, 0), std::nullopt);
  EXPECT_EQ(ArticlesFigureText(24), "每站24篇/日");
  EXPECT_EQ(RepostsFigureText(8), "8/站");
  EXPECT_EQ(ArticlesFigureText(std::nullopt), "每站--篇/日");
  EXPECT_EQ(ShortestNumber(10), "10");
  EXPECT_EQ(ShortestNumber(20), "20");
  EXPECT_EQ(ShortestNumber(2.5), "2.5");
}

// Blanks around the number are allowed, but an empty box, trailing letters, a decimal point or a
// value too large all give no value.
TEST(WritingFigures, WholeNumbers) {
  EXPECT_EQ(ParseWholeNumber(" 30 "), 30);
  EXPECT_EQ(ParseWholeNumber("-4"), -4);
  EXPECT_EQ(ParseWholeNumber(""), std::nullopt);
  EXPECT_EQ(ParseWholeNumber("   "), std::nullopt);
  EXPECT_EQ(ParseWholeNumber("3a"), std::nullopt);
  EXPECT_EQ(ParseWholeNumber("2.0"), std::nullopt);
  EXPECT_EQ(ParseWholeNumber("99999999999"), std::nullopt);
}

// An empty interlink box is saved as 0 and an empty frequency box as 30, yet a box of blanks
// refuses the whole save. Frequencies of 2 and 0 are raised to 5. For the last figure 35 and 0 are
// saved as 30, while 40 and 100 stay.
TEST(SaveSettingsValues, FromControls) {
  struct Case {
    SettingsControls c;
    std::optional<SettingsToSave> want;
  };
  // The two switches change places on the way: the second one lands in DifferentTeam and the first
  // in del_en, as the third case shows with false, true.
  const Case cases[] = {
      {{"", "", false, false, 10, 35}, SettingsToSave{0, 0, 10, 30, 0, 30}},
      {{"3", "2", true, true, 15, 40}, SettingsToSave{3, 1, 15, 40, 1, 5}},
      {{" 4 ", "0", false, true, 0, 0}, SettingsToSave{4, 1, 0, 30, 0, 5}},
      {{"", " 60", false, false, 5, 100}, SettingsToSave{0, 0, 5, 100, 0, 60}},
      {{"x", "60", false, false, 5, 100}, std::nullopt},
      {{"", "  ", false, false, 5, 100}, std::nullopt},
      {{"  ", "60", false, false, 5, 100}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = SettingsFromControls(c.c);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.c.interlink_box << "/" << c.c.frequency_box;
    if (!got) continue;
    // Comparing the statements checks the saved columns together; the literal text further down
    // ties that statement to its exact form.
    EXPECT_EQ(SaveSettingsStatement(*got), SaveSettingsStatement(*c.want));
  }
  EXPECT_EQ(SaveSettingsStatement({3, 1, 15, 40, 0, 60}),
            "UPDATE `config` SET `ZZ_pinlv`=3,`DifferentTeam`=1,`Seomidu`=15,`maxjuzi`=40,`del_en`=0,"
            "`write_pinlv`=60 WHERE `id`=1");
}

// The layout must match a known code to the letter, so even a blank beside 21 is refused, unlike
// the number boxes above. The code is written to the caller's variable, which goes from 21 to 12
// here.
TEST(TemplateBoxCheck, LayoutExactly) {
  int64_t layout = 0;
  EXPECT_TRUE(CheckTemplateBoxes({"i.html", "l.html", "c.html", "21"}, &layout));
  EXPECT_EQ(layout, 21);
  EXPECT_TRUE(CheckTemplateBoxes({"i", "l", "c", "12"}, &layout));
  EXPECT_EQ(layout, 12);
  for (const char* bad : {" 21", "21 ", "14", "", "1", "121"}) {
    EXPECT_FALSE(CheckTemplateBoxes({"i", "l", "c", bad}, &layout)) << bad;
  }
  EXPECT_FALSE(CheckTemplateBoxes({"", "l", "c", "13"}, &layout));
  EXPECT_FALSE(CheckTemplateBoxes({"i", "l", "", "13"}, &layout));
}

}  // namespace
}  // namespace manager
