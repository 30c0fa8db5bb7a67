/*
 * Checks how raw text becomes stored sentences, first on plain strings and then through a test
 * database. The string tests call the cutting functions directly. The database tests queue rows
 * with AddTxt, run TxtWorkRun, compare Juzi() with the expected list and then look at what is left
 * in `txts`. Several of them name a row by its id, so they count on ids starting at 1 in each
 * test. A ContentDb remembers the rows it was refused, so it matters whether a test reuses one or
 * makes a new one.
 */
#include "kernel/content/sentence_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/statement_faults.h"
#include "support/test_db.h"

namespace quillon {
namespace {

using Sentences = std::vector<std::string>;

TEST(SentencesOf, TextExamples) {
  struct Case {
    const char* name;
    std::string txt;
    Sentences want;
  };
  // Several rows pin the order of the steps. LF goes before `&nbsp;` is looked for, so a split one
  // joins and vanishes; CR goes after, so the joined text stays and its ";" turns full-width.
  // Empty pieces are dropped before the leading "，" is removed, so a lone "，" is kept as an empty
  // sentence. Eight stops become six dots, which leaves the ninth of nine as a sentence end.
  const std::vector<Case> cases = {
      {"ascii punctuation", "今天天气很好,我们去公园.然后回家.", {"今天天气很好，我们去公园。", "然后回家。"}},
      {"no full stop", "没有句号的一段话", {"没有句号的一段话"}},
      {"dots stay dots", "他说:等等...好吧.", {"他说:等等...好吧。"}},
      {"first comma only", "，，开始了。", {"，开始了。"}},
      {"lone comma is an empty sentence", "第一句。，", {"第一句。", ""}},
      {"all spaces vanish", "A  B。", {"AB。"}},
      {"empty", "", {}},
      {"only blanks", " \r\n&nbsp; \n", {}},
      {"line breaks join", "第一行\n第二行。", {"第一行第二行。"}},
      {"quotes removed", "他说\"你好\"“再见”。", {"他说你好再见。"}},
      {"full width kept", "问？答！（括号）；", {"问？答！（括号）；"}},
      {"ascii to full width", "a!b?c(d)e;f", {"a！b？c（d）e；f"}},
      {"single quote and tab kept", "it's\tok。", {"it's\tok。"}},
      {"nine stops", "等。。。。。。。。。好", {"等......。", "好"}},
      {"eight, five, two stops", "甲........乙.....丙..丁", {"甲......乙.....丙..丁"}},
      {"nbsp split by CR survives", "a&nb\rsp;b", {"a&nbsp；b"}},
      {"nbsp split by LF goes", "a&nb\nsp;b", {"ab"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SentencesOf(c.txt), c.want) << c.name;
}

TEST(CutTxt, KeepsSeparatorsAndTheTail) {
  EXPECT_EQ(CutTxt("a。b。", "。"), (Sentences{"a。", "b。", ""}));
  EXPECT_EQ(CutTxt("a。b", "。"), (Sentences{"a。", "b"}));
  EXPECT_EQ(CutTxt("", "。"), (Sentences{""}));
  // Neighbouring separators are not merged: each closes a piece of its own, and the empty tail
  // still follows.
  EXPECT_EQ(CutTxt("。。", "。"), (Sentences{"。", "。", ""}));
  EXPECT_EQ(CutTxt("abc", ""), (Sentences{"abc"}));
}

class TxtWorkRunTest : public testing_support::DbTest {
 protected:
  // Each stored sentence as "text|tag", in the order of insertion. A NULL tag reads as "NULL",
  // which keeps it apart from an empty one.
  std::vector<std::string> Juzi() {
    std::vector<std::string> out;
    auto r = pool().Query("SELECT `juzi`,COALESCE(`tag`,'NULL') FROM `juzidb` ORDER BY `id`");
    EXPECT_TRUE(r.ok()) << r.status().message();
    if (r.ok()) {
      for (const auto& row : r->rows) out.push_back(row.Text(0) + "|" + row.Text(1));
    }
    return out;
  }
  // The ASSERT ends only this helper, not the calling test; a failed insert then also shows in the
  // test's own comparisons.
  void AddTxt(const std::string& txt, const db::Value& tag) {
    ASSERT_TRUE(pool().Execute("INSERT INTO `txts` (`txt`,`tag`) VALUES (?,?)", {txt, tag}).ok());
  }
};

TEST_F(TxtWorkRunTest, StoresSentencesInOrderCopiesTagAndDeletesRows) {
  AddTxt("今天天气很好,我们去公园.然后回家.", "旅行");
  AddTxt("   \n&nbsp;", "");  // nothing to store: stays
  AddTxt("第三行。第四行", db::Value());
  AddTxt("含'引号'的\"句子\"。", "it's \"tag\"");
  ContentDb db(&pool());
  TxtWorkRun(db);
  EXPECT_EQ(Juzi(), (std::vector<std::string>{"今天天气很好，我们去公园。|旅行", "然后回家。|旅行", "第三行。|NULL",
                                              "第四行|NULL", "含'引号'的句子。|it's \"tag\""}));
  // The blank text was the second insert, so its id is the only one left.
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`id`) FROM `txts`"), "2");
  EXPECT_EQ(db.failures(), 0u);

  // The empty row is handled again, with the same result.
  TxtWorkRun(db);
  EXPECT_EQ(Juzi().size(), 5u);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "1");
}

TEST_F(TxtWorkRunTest, LongTextKeepsTextOrder) {
  // 150 sentences: sent in groups of several sizes, still in text order.
  std::string txt;
  std::vector<std::string> want;
  for (int i = 0; i < 150; ++i) {
    txt += "句子" + std::to_string(i) + ".";
    want.push_back("句子" + std::to_string(i) + "。|t");
  }
  AddTxt(txt, "t");
  for (int i = 0; i < 20; ++i) AddTxt("行" + std::to_string(i) + "。", "t");
  for (int i = 0; i < 20; ++i) want.push_back("行" + std::to_string(i) + "。|t");
  ContentDb db(&pool());
  TxtWorkRun(db);
  // Juzi() sorts by id, so equality also proves that the groups were inserted in text order, and
  // the rows in id order.
  EXPECT_EQ(Juzi(), want);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "0");
}

TEST_F(TxtWorkRunTest, ARefusedRowIsReportedOnceAndSkippedWithNothingOfItStored) {
  // A sentence the column refuses fails its insert (strict mode): the row's
  // earlier sentences must not stay behind, the row is reported with its id
  // once and then skipped, and the rows after it go on.
  database().Exec("ALTER TABLE `juzidb` MODIFY `juzi` VARCHAR(8) NULL");
  // The first sentence has 3 characters and fits the 8 of the column; the second has 13 and is
  // refused after the first was accepted.
  AddTxt("短句。这一句实在是太长了放不下。", "");
  AddTxt("好的。", "");
  ContentDb db(&pool());
  testing::internal::CaptureStdout();
  TxtWorkRun(db);
  AddTxt("再来。", "");
  // The same ContentDb runs again, so it still knows row 1 as refused and takes only the new row.
  TxtWorkRun(db);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Juzi(), (std::vector<std::string>{"好的。|", "再来。|"}));
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`id`) FROM `txts`"), "1");
  const std::string line = "skipped row txts 1: ";
  EXPECT_NE(console.find(line), std::string::npos) << console;
  // The search resumes one past the first hit, so a second report from either pass would be found.
  EXPECT_EQ(console.find(line, console.find(line) + 1), std::string::npos) << console;

  // Once the cause is gone, the next start of the writer takes the row.
  database().Exec("ALTER TABLE `juzidb` MODIFY `juzi` TEXT NULL");
  ContentDb restarted(&pool());
  TxtWorkRun(restarted);
  // The late row's sentences get the highest ids and therefore come last, although its `txts` id
  // is the lowest.
  EXPECT_EQ(Juzi(), (std::vector<std::string>{"好的。|", "再来。|", "短句。|", "这一句实在是太长了放不下。|"}));
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "0");
}

// A row's transaction that loses a write race (a deadlock, or a Galera
// certification conflict) at any of its steps runs again from its start:
// the row's sentences land once and the row goes.
TEST_F(TxtWorkRunTest, ARowThatLosesAWriteRaceIsStoredOnce) {
  for (const char* step : {"INSERT INTO `juzidb`", "DELETE FROM `txts`", "COMMIT"}) {
    SCOPED_TRACE(step);
    database().Exec("DELETE FROM `juzidb`;\nDELETE FROM `txts`");
    AddTxt("一。二。", "t");
    ContentDb db(&pool());
    testing_support::StatementFaults faults(database().name());
    faults.FailNth(1, step, db::kErrDeadlock);
    TxtWorkRun(db);
    // Proves that the fault really struck this step; otherwise the checks below would pass without
    // any retry.
    EXPECT_EQ(faults.failed(), 1);
    EXPECT_EQ(Juzi(), (std::vector<std::string>{"一。|t", "二。|t"}));
    EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "0");
  }
}

TEST_F(TxtWorkRunTest, ASentenceLongerThanTheColumnIsCutOnACharacterBoundary) {
  // One byte of "a" puts the column's limit inside a three-byte character.
  const std::string huge = "a" + [] {
    std::string s;
    for (int i = 0; i < 23000; ++i) s += "字";
    return s;
  }();
  AddTxt("前句。" + huge + "。后句。", "t");
  ContentDb db(&pool());
  testing::internal::CaptureStdout();
  TxtWorkRun(db);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "0");
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(LENGTH(`juzi`) ORDER BY `id`) FROM `juzidb`"), "9,65533,9");
  EXPECT_EQ(database().Scalar("SELECT `juzi` FROM `juzidb` WHERE LENGTH(`juzi`)=65533"), huge.substr(0, 65533));
  EXPECT_NE(console.find("txts 1: a sentence of 69004 bytes cut to 65533"), std::string::npos) << console;
  EXPECT_EQ(db.failures(), 0u) << db.last_error();
}

TEST(CutToBytes, StopsBeforeASplitCharacter) {
  EXPECT_EQ(CutToBytes("abc", 5), "abc");
  EXPECT_EQ(CutToBytes("abc", 2), "ab");
  // "中" fills bytes 2 to 4 of the text, so limits 2 and 3 both fall back to "a" and only 4 lets it
  // in.
  EXPECT_EQ(CutToBytes("a中b", 2), "a");
  EXPECT_EQ(CutToBytes("a中b", 3), "a");
  EXPECT_EQ(CutToBytes("a中b", 4), "a中");
  EXPECT_EQ(CutToBytes("😀", 3), "");
  EXPECT_EQ(CutToBytes("", 0), "");
}

}  // namespace
}  // namespace quillon
