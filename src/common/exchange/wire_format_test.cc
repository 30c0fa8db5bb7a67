#include "common/exchange/wire_format.h"

#include <gtest/gtest.h>

#include "common/exchange/json_document.h"

namespace cloud {
namespace {

TEST(WireFormatTest, RequestRoundTripKeepsEveryByteOfTheCommand) {
  const std::string command = "SELECT `id` FROM `spiders` WHERE `tag`='a\\'b \"c\"\n\t\x01 中文 \\\\'";
  for (const CommandMode mode : {CommandMode::kOpen, CommandMode::kExecute}) {
    auto back = DecodeRequest(EncodeRequest({mode, command}));
    ASSERT_TRUE(back.ok()) << back.status().message();
    EXPECT_EQ(back->mode, mode);
    EXPECT_EQ(back->command, command);
  }
}

TEST(WireFormatTest, TableRoundTripKeepsNullApartFromEmpty) {
  CloudTable t;
  t.columns = {"id", "title", "url"};
  t.rows = {{"1", "", std::nullopt}, {"2", "标题 \"q\"", "http://a/?id=2"}};
  auto back = DecodeTable(EncodeTable(t));
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(back->columns, t.columns);
  EXPECT_EQ(back->rows, t.rows);
  EXPECT_EQ(back->record_count(), 2);
  EXPECT_EQ(back->Text(1, "TITLE"), "标题 \"q\"");  // column names are matched in any case
  EXPECT_EQ(back->Text(0, "url"), "");
  EXPECT_EQ(back->Text(0, "missing"), "");
}

TEST(WireFormatTest, DecodesEscapesAndSurrogatePairs) {
  auto r = DecodeRequest(R"({"command":"a\u00e9\ud83d\ude00\/\n","mode":"open"})");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->command, "a\xC3\xA9\xF0\x9F\x98\x80/\n");
}

TEST(WireFormatTest, RefusesMalformedBodies) {
  const char* bad_requests[] = {
      "",
      "[]",
      R"({"mode":"open"})",
      R"({"mode":"run","command":"x"})",
      R"({"mode":"open","command":5})",
      R"({"mode":"open","command":"x"} trailing)",
      R"({"mode":"open","command":"\ud800"})",
      R"({"mode":"open","command":"unterminated})",
      "{\"mode\":\"open\",\"command\":\"raw\x01control\"}",
  };
  for (const char* body : bad_requests) EXPECT_FALSE(DecodeRequest(body).ok()) << body;

  const char* bad_tables[] = {
      R"({"columns":["a"],"rows":[["1","2"]],"record_count":1})",  // row wider than the columns
      R"({"columns":["a"],"rows":[["1"]],"record_count":2})",      // count disagrees
      R"({"columns":["a"],"rows":[[{}]],"record_count":1})",       // value neither text nor null
      R"({"rows":[],"record_count":0})",
  };
  for (const char* body : bad_tables) EXPECT_FALSE(DecodeTable(body).ok()) << body;
}

TEST(WireFormatTest, DeepNestingIsRefusedNotRecursedInto) {
  std::string deep(100000, '[');
  EXPECT_FALSE(exchange::ParseJsonDocument(deep).ok());
  // Well-formed but deeper than any exchange body: refused all the same.
  const std::string closed = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(exchange::ParseJsonDocument(closed).ok());
  const int depth = exchange::kMaxJsonDepth;
  EXPECT_TRUE(exchange::ParseJsonDocument(std::string(depth, '[') + std::string(depth, ']')).ok());
  EXPECT_FALSE(exchange::ParseJsonDocument(std::string(depth + 2, '[') + std::string(depth + 2, ']')).ok());
}

TEST(WireFormatTest, BytesThatAreNotUtf8TravelAsReplacementCharacters) {
  auto back = DecodeRequest(EncodeRequest({CommandMode::kExecute, "a\xFF b\xE4\xB8"}));
  ASSERT_TRUE(back.ok()) << back.status().message();
  EXPECT_EQ(back->command, "a\xEF\xBF\xBD b\xEF\xBF\xBD");
}

TEST(WireFormatTest, NumbersInRowsReadAsTheirText) {
  auto t = DecodeTable(R"({"columns":["a","b","c"],"rows":[[7,-3,18446744073709551615]],"record_count":1})");
  ASSERT_TRUE(t.ok()) << t.status().message();
  EXPECT_EQ(t->rows[0], (std::vector<std::optional<std::string>>{"7", "-3", "18446744073709551615"}));
}

}  // namespace
}  // namespace cloud
