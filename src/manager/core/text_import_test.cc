/*
 * Exercises the text import at three depths: the grouping of lines into rows, the walk over
 * numbered files with an in-memory sink or handler, and the import into a real `txts` table. Most
 * folder tests write files into a temporary folder, run the walk, then compare what was delivered
 * and which files are still on disk, since deletion is how the walk marks a file as done. The
 * database tests reach the test database through a fixture that turns its connection parameters
 * into a Dblink, and they read the stored rows back with plain SQL.
 */
#include "manager/core/text_import.h"

#include <gtest/gtest.h>

#include "manager/core/dblink.h"
#include "manager/core/site_folder.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/test_db.h"

namespace manager {
namespace {

std::string Lines(int first, int count) {
  std::string s;
  for (int i = first; i < first + count; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

// The row expected from the same arguments given to Lines: Joined(0, 2) is "line0line1". The two
// must change together.
std::string Joined(int first, int count) {
  std::string s;
  for (int i = first; i < first + count; ++i) s += "line" + std::to_string(i);
  return s;
}

TEST(GroupLinesTest, ElevenLinesARowAndTheRestShorter) {
  auto rows_of = [](int n) {
    std::vector<std::string> lines;
    for (int i = 0; i < n; ++i) lines.push_back("x");
    return GroupLinesIntoRows(lines).size();
  };
  EXPECT_EQ(rows_of(0), 0u);
  EXPECT_EQ(rows_of(1), 1u);
  EXPECT_EQ(rows_of(11), 1u);
  EXPECT_EQ(rows_of(12), 2u);
  EXPECT_EQ(rows_of(22), 2u);
  // 25 lines are 11 + 11 + 3, so the remainder makes a third row.
  EXPECT_EQ(rows_of(25), 3u);

  // ASCII spaces go, tabs and full-width spaces stay, no line breaks.
  const auto rows = GroupLinesIntoRows({"a b", "c\td", "e\u3000f"});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "abc\tde\u3000f");
  // A remainder of blank lines adds no empty row.
  EXPECT_EQ(GroupLinesIntoRows({"  ", ""}).size(), 0u);
}

TEST(ImportFolderTest, ReadsNumberedFilesInOrderAndDeletesThem) {
  TestTempDir dir;
  dir.Write("0.txt", Lines(0, 22));
  dir.Write("7.txt", Lines(100, 25));
  // The highest number the walk visits; its one line has no line break and must still become a
  // row.
  dir.Write("1000.txt", "last");
  dir.Write("1001.txt", "never");
  dir.Write("a.txt", "never");
  dir.Write("sub/1.txt", "never");
  // The walk looks for number 7 under the name 7.txt, so this name is never matched.
  dir.Write("007.txt", "never");
  std::vector<std::string> stored;
  auto s = ImportTextFolder(dir.path(), [&](const std::string& t) {
    stored.push_back(t);
    return common::Status::Ok();
  });
  ASSERT_TRUE(s.ok()) << s.message();
  // The 22 lines split at 0 and 11, the 25 lines at 100, 111 and 122. The three left over are not
  // filled up with "last" from the next file: a row never spans two files.
  const std::vector<std::string> want = {Joined(0, 11),   Joined(11, 11), Joined(100, 11),
                                         Joined(111, 11), Joined(122, 3), "last"};
  EXPECT_EQ(stored, want);
  for (const char* gone : {"0.txt", "7.txt", "1000.txt"}) EXPECT_FALSE(IsRegularFile(dir.File(gone))) << gone;
  for (const char* kept : {"1001.txt", "a.txt", "sub/1.txt", "007.txt"})
    EXPECT_TRUE(IsRegularFile(dir.File(kept))) << kept;
}

TEST(ImportFolderTest, AFileThatFailsMidwayStaysAndStopsTheImport) {
  TestTempDir dir;
  dir.Write("1.txt", Lines(0, 33));
  dir.Write("2.txt", Lines(0, 3));
  int calls = 0;
  auto s = ImportTextFolder(dir.path(), [&](const std::string&) {
    // The 33 lines would make three rows; the second is refused. A count of exactly 2 therefore
    // shows that neither the third row nor 2.txt was tried.
    return ++calls == 2 ? common::Status::IoError("refused") : common::Status::Ok();
  });
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(IsRegularFile(dir.File("1.txt")));
  EXPECT_TRUE(IsRegularFile(dir.File("2.txt")));
}

TEST(ImportFolderTest, HandlerGetsTheFileNumberAndDecodedLines) {
  TestTempDir dir;
  // Written before 3.txt, and also sorted before it as text, so the order checked below can come
  // only from counting. The literal is split because "a" is a hex digit and would otherwise be
  // read as part of the \xBF escape.
  dir.Write("12.txt",
            "\xEF\xBB\xBF"
            "a.com\r\nb.com");
  dir.Write("3.txt", "\xD6\xD0\xCE\xC4\n");
  std::vector<std::pair<int, std::vector<std::string>>> seen;
  ASSERT_TRUE(ImportNumberedFiles(dir.path(), [&](int n, const std::vector<std::string>& lines) {
                seen.emplace_back(n, lines);
                return common::Status::Ok();
              }).ok());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, 3);
  EXPECT_EQ(seen[0].second, std::vector<std::string>{"中文"});
  EXPECT_EQ(seen[1].first, 12);
  EXPECT_EQ(seen[1].second, (std::vector<std::string>{"a.com", "b.com"}));
  EXPECT_FALSE(IsRegularFile(dir.File("3.txt")));
}

TEST(ImportFolderTest, MissingFolderIsNoError) {
  EXPECT_TRUE(
      ImportTextFolder("/nonexistent/tillerdesk/txt", [](const std::string&) { return common::Status::Ok(); }).ok());
}

class ImportDbTest : public testing_support::DbTest {
 protected:
  // Points the import at the fixture's own database, so its rows can be checked through
  // database().
  Dblink Site() { return Dblink::FromConnectionParams(database().params()); }
};

TEST_F(ImportDbTest, StoresRowsInTxts) {
  TestTempDir dir;
  // GB18030 "中文 测试" on eleven lines and one more: two rows.
  std::string gb;
  for (int i = 0; i < 12; ++i) gb += "\xD6\xD0\xCE\xC4 \xB2\xE2\xCA\xD4\r\n";
  dir.Write("3.txt", gb);
  ASSERT_TRUE(ImportTxtFolderToDatabase(Site(), dir.path()).ok());
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "2");
  std::string eleven;
  for (int i = 0; i < 11; ++i) eleven += "中文测试";
  EXPECT_EQ(database().Scalar("SELECT `txt` FROM `txts` ORDER BY `id` LIMIT 1"), eleven);
  EXPECT_EQ(database().Scalar("SELECT `txt` FROM `txts` ORDER BY `id` DESC LIMIT 1"), "中文测试");
  EXPECT_EQ(database().Scalar("SELECT `tag` FROM `txts` LIMIT 1"), "");
  EXPECT_FALSE(IsRegularFile(dir.File("3.txt")));
}

TEST_F(ImportDbTest, DatabaseErrorKeepsTheFile) {
  // Without the table the insert fails although the file itself can be read.
  database().Exec("DROP TABLE `txts`;");
  TestTempDir dir;
  dir.Write("0.txt", Lines(0, 5));
  EXPECT_FALSE(ImportTxtFolderToDatabase(Site(), dir.path()).ok());
  EXPECT_TRUE(IsRegularFile(dir.File("0.txt")));
}

TEST_F(ImportDbTest, FileFailingPartWayLeavesNoRowsAndImportsOnceLater) {
  // The first eleven lines hold no "boom", so their row is accepted; the second row is refused.
  // The failure thus comes when the transaction already holds a row.
  database().Exec(
      "CREATE TRIGGER `refuse_boom` BEFORE INSERT ON `txts` FOR EACH ROW "
      "IF NEW.`txt` LIKE '%boom%' THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF;");
  TestTempDir dir;
  std::string text;
  for (int i = 0; i < 11; ++i) text += "line" + std::to_string(i) + "\n";
  for (int i = 0; i < 11; ++i) text += "boom" + std::to_string(i) + "\n";
  dir.Write("0.txt", text);
  EXPECT_FALSE(ImportTxtFolderToDatabase(Site(), dir.path()).ok());
  // Zero rather than one: the accepted first row must have been rolled back with the second.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "0");
  EXPECT_TRUE(IsRegularFile(dir.File("0.txt")));

  database().Exec("DROP TRIGGER `refuse_boom`;");
  // With the trigger gone the same file yields both rows; a leftover from the failed run would
  // make the count 3.
  ASSERT_TRUE(ImportTxtFolderToDatabase(Site(), dir.path()).ok());
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `txts`"), "2");
  EXPECT_FALSE(IsRegularFile(dir.File("0.txt")));
}

}  // namespace
}  // namespace manager
