// The imports from numbered files against a real database: what each line
// becomes, and that a file failing halfway leaves none of its rows and stays
// for the next run, which then writes each line once.
#include "manager/core/admin/file_import.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "manager/core/dblink.h"
#include "manager/core/test_temp_dir.h"
#include "support/test_db.h"

namespace manager {
namespace {

class FileImportTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetCurrentDblink(Dblink::FromConnectionParams(database().params()));
  }
  std::string Count(const std::string& where) {
    return database().Scalar("select count(*) from " + where);
  }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir_.File(name)); }

  TestTempDir dir_;
};

TEST_F(FileImportTest, DomainsTakeTheFileNumberAsTeam) {
  database().Exec("INSERT INTO `templates` (`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES "
                  "('i.html','l.html','c.html',13)");
  dir_.Write("domain/0.txt", "a.com\r\n\r\n b.com\r\n");
  dir_.Write("domain/7.txt", "\xEF\xBB\xBF" "c.com\n");
  dir_.Write("domain/1001.txt", "never.com\n");
  size_t rows = 0;
  ASSERT_TRUE(BatchAddDomains(dir_.File("domain"), "标题", "<b>f</b>", {}, &rows).ok());
  EXPECT_EQ(rows, 4u);
  EXPECT_EQ(Count("`domains` where `team`=0"), "3");
  EXPECT_EQ(Count("`domains` where `team`=7 and `domain`='c.com'"), "1");  // mark dropped
  EXPECT_EQ(Count("`domains` where `domain`=''"), "1");                     // the empty line
  EXPECT_EQ(Count("`domains` where `domain`=' b.com' and `url` like 'http://www. b.com/%?id='"), "1");
  EXPECT_EQ(Count("`domains` where `title`='标题' and `footer`='<b>f</b>' and `index_tem`='i.html' and "
                  "`index_list_model`=13 and `work` is null and `title_num` is null"),
            "4");
  EXPECT_FALSE(Exists("domain/0.txt"));
  EXPECT_FALSE(Exists("domain/7.txt"));
  EXPECT_TRUE(Exists("domain/1001.txt"));
}

TEST_F(FileImportTest, DomainFileFailingHalfwayIsWrittenOnceOnTheNextRun) {
  const std::string too_long(300, 'x');  // longer than the column holds
  dir_.Write("domain/0.txt", "a.com\n");
  dir_.Write("domain/3.txt", "b.com\nc.com\n" + too_long + "\nd.com\n");
  EXPECT_FALSE(BatchAddDomains(dir_.File("domain"), "", "").ok());
  EXPECT_EQ(Count("`domains`"), "1");  // file 0 only
  EXPECT_FALSE(Exists("domain/0.txt"));
  ASSERT_TRUE(Exists("domain/3.txt"));

  dir_.Write("domain/3.txt", "b.com\nc.com\nd.com\n");
  size_t rows = 0;
  ASSERT_TRUE(BatchAddDomains(dir_.File("domain"), "", "", {}, &rows).ok());
  EXPECT_EQ(rows, 3u);
  EXPECT_EQ(Count("`domains` where `team`=3"), "3");
  EXPECT_EQ(Count("`domains` where `domain`='b.com'"), "1");
  EXPECT_FALSE(Exists("domain/3.txt"));
}

TEST_F(FileImportTest, OwnWordsSkipEmptyLinesAcrossStatementBatches) {
  std::string file;
  for (int i = 0; i < 1200; ++i) file += (i % 3 == 0 ? std::string() : "词" + std::to_string(i)) + "\n";
  file += "  \n";  // blanks are a keyword
  dir_.Write("word/5.txt", file);
  dir_.Write("word/2.txt", "甲\r\n'\\\"&\r\n");
  std::vector<ImportProgress> seen;
  size_t rows = 0;
  ASSERT_TRUE(ImportOwnWords(dir_.File("word"), [&](const ImportProgress& p) { seen.push_back(p); }, &rows).ok());
  EXPECT_EQ(rows, 800u + 1 + 2);
  EXPECT_EQ(Count("`words`"), "803");
  EXPECT_EQ(Count("`words` where `word`='  '"), "1");
  EXPECT_EQ(Count("`words` where `word`='\\'\\\\\"&'"), "1");
  EXPECT_EQ(Count("`words` where `word`='词1199'"), "1");
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front().file_number, 2);
  EXPECT_EQ(seen.back().file_number, 5);
  EXPECT_EQ(seen.back().lines_done, 1201u);
  EXPECT_EQ(seen.back().rows_written, 803u);
  EXPECT_FALSE(Exists("word/5.txt"));
}

TEST_F(FileImportTest, WordFileFailingHalfwayLeavesNoneOfItsRows) {
  std::string file;
  for (int i = 0; i < 700; ++i) file += "w" + std::to_string(i) + "\n";
  file += std::string(300, 'y') + "\n";
  dir_.Write("word/0.txt", file);
  EXPECT_FALSE(ImportOwnWords(dir_.File("word")).ok());
  EXPECT_EQ(Count("`words`"), "0");
  EXPECT_TRUE(Exists("word/0.txt"));
}

TEST_F(FileImportTest, MissingFolderIsNoError) {
  EXPECT_TRUE(BatchAddDomains(dir_.File("nowhere"), "", "").ok());
  EXPECT_TRUE(ImportOwnWords(dir_.File("nowhere")).ok());
}

}  // namespace
}  // namespace manager
