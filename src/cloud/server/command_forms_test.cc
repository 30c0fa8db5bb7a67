/*
 * Pins the recogniser and the literal decoder from both sides. Texts built by the manager's own
 * command builders must come back with the right kind, mode and values, so a change of wording on
 * either side fails here. Near misses, such as a changed case, an added clause or a cut-off text,
 * must come back empty. The decoder is also run on its own, where its value and its consumed
 * length are both checked.
 */
#include "cloud/server/command_forms.h"

#include <gtest/gtest.h>

#include "manager/core/cloud/cloud_commands.h"

namespace cloud {
namespace {

namespace cmd = manager::cloud_commands;

TEST(CommandFormsTest, RecognisesEveryTextTheClientSends) {
  struct Case {
    std::string text;
    CommandKind kind;
    CommandMode mode;
    std::vector<std::string> values;
  };
  // Values follow the order in the form, not the order of the builder's arguments: ReportGet("12",
  // 57, 3) passes the account first but yields {"57", "3", "12"}. RandomPick names the account
  // three times and so yields three equal values.
  const Case cases[] = {
      {cmd::AccountRead(), CommandKind::kAccountRead, CommandMode::kOpen, {}},
      {cmd::SpiderList(), CommandKind::kSpiderList, CommandMode::kOpen, {}},
      {cmd::SpiderLookup("百度 'x' \\"), CommandKind::kSpiderLookup, CommandMode::kOpen, {"百度 'x' \\"}},
      {cmd::RandomPick("12"), CommandKind::kRandomPick, CommandMode::kOpen, {"12", "12", "12"}},
      {cmd::MarkDone("345"), CommandKind::kMarkDone, CommandMode::kExecute, {"345"}},
      {cmd::ReportGet("12", 57, 3), CommandKind::kReportGet, CommandMode::kExecute, {"57", "3", "12"}},
      {cmd::Contribute("12", "t'\"&\\%", "http://a/news?id=1", 3),
       CommandKind::kContribute,
       CommandMode::kExecute,
       {"12", "t'\"&\\%", "http://a/news?id=1", "3"}},
      {cmd::ReportPut("12", 40), CommandKind::kReportPut, CommandMode::kExecute, {"40", "0", "12"}},
  };
  for (const Case& c : cases) {
    auto r = RecognizeCommand(c.text);
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->kind, c.kind) << c.text;
    EXPECT_EQ(r->mode, c.mode) << c.text;
    EXPECT_EQ(r->values, c.values) << c.text;
  }
}

TEST(CommandFormsTest, AnythingElseIsNotRecognised) {
  const std::string refused[] = {
      "",
      "DROP TABLE `user`",
      "SELECT * FROM `user`;",
      "SELECT * FROM `user`; DROP TABLE `sea`",
      "select * from `user`",  // the forms are exact, case included
      "SELECT * FROM `user` WHERE 1=1",
      "SELECT * FROM `user` -- comment",
      "SELECT `id` FROM `spiders` WHERE `tag`='x' OR '1'='1'",
      "SELECT `id` FROM `spiders` WHERE `tag`='unterminated",
      "SELECT `id` FROM `spiders` WHERE `tag`='x\\'",
      "UPDATE `sea` SET `done`= 1  WHERE `id`='1' OR 1=1",
      "UPDATE  `user`  SET  `cloud_get`=1 , `now_get_nums`=0  WHERE `id`=12 OR 1=1",
      "UPDATE  `user`  SET  `cloud_get`=1+1 , `now_get_nums`=0  WHERE `id`=12",
      "UPDATE  `user`  SET  `cloud_get`= , `now_get_nums`=0  WHERE `id`=12",
      cmd::RandomPick("12").substr(0, 80),
      // the three account ids of the pick must agree
      "SELECT * FROM `sea` WHERE id >= ((SELECT MAX(id) FROM `sea` WHERE  `from_mac` <>'12'  and `done` <> 1 )-(SELECT "
      "MIN(id) FROM  `sea`  WHERE  `from_mac` <>'13'  and `done` <> 1 )) * RAND() + (SELECT MIN(id) FROM `sea` WHERE  "
      "`from_mac` <>'12'  and `done` <> 1 )  LIMIT 1",
      cmd::Contribute("12", "t", "u", 1) + ",('12','x','y',0,'1')",
  };
  for (const std::string& text : refused) EXPECT_FALSE(RecognizeCommand(text).has_value()) << text;
}

TEST(CommandFormsTest, DecodesLiteralsAsMySqlDoes) {
  struct Case {
    const char* literal;
    const char* value;
  };
  // Two layers of escaping meet here: the C++ text "'\\\\'" is the four characters '\\' and
  // decodes to a single backslash.
  const Case cases[] = {
      {"''", ""},           {"'it''s'", "it's"},  {"'a\\'b'", "a'b"},
      {"'\\\\'", "\\"},     {"'\\&\\\"'", "&\""}, {"'\\n\\t\\r\\Z'", "\n\t\r\x1a"},
      {"'50\\%'", "50\\%"},  // kept, as MySQL keeps it
      {"'a_\\_'", "a_\\_"},
  };
  for (const Case& c : cases) {
    size_t consumed = 0;
    auto v = DecodeQuotedLiteral(c.literal, &consumed);
    ASSERT_TRUE(v.has_value()) << c.literal;
    EXPECT_EQ(*v, c.value) << c.literal;
    // The length counts the quotes and escapes, not the decoded text: 'it''s' consumes 7
    // characters for a value of 4.
    EXPECT_EQ(consumed, std::string(c.literal).size()) << c.literal;
  }
  size_t consumed = 0;
  EXPECT_FALSE(DecodeQuotedLiteral("'open", &consumed).has_value());
  EXPECT_FALSE(DecodeQuotedLiteral("'ends in \\", &consumed).has_value());
  // Kept out of the table because its value holds a NUL: a const char* would end at "a", so the
  // expected string is built with its length of 3.
  std::string with_nul("'a\\0b'");
  EXPECT_EQ(DecodeQuotedLiteral(with_nul, &consumed).value(), std::string("a\0b", 3));
}

}  // namespace
}  // namespace cloud
