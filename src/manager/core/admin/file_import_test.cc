// The imports from numbered files against a real database: what each line
// becomes, lines too long for their column skipped and reported, and that
// every file is written exactly once: a file failing or cancelled halfway
// leaves none of its rows and stays; a file whose delete failed is not
// written again; a file over the size limit refuses the run before any row.
#include "manager/core/admin/file_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "manager/core/data_module.h"
#include "manager/core/dblink.h"
#include "manager/core/testing/domain_lines.h"
#include "manager/core/testing/test_temp_dir.h"
#include "manager/core/text_file.h"
#include "manager/core/text_import.h"
#include "support/test_db.h"

namespace manager {
namespace {

using common::Status;

class FileImportTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    site_ = Dblink::FromConnectionParams(database().params());
  }
  std::string Count(const std::string& where) { return database().Scalar("select count(*) from " + where); }
  bool Exists(const std::string& name) { return std::filesystem::exists(dir_.File(name)); }

  TestTempDir dir_;
  Dblink site_;
};

TEST_F(FileImportTest, DomainsTakeTheFileNumberAsTeam) {
  database().Exec(
      "INSERT INTO `templates` (`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES "
      "('i.html','l.html','c.html',13)");
  dir_.Write("domain/0.txt", "a.com\r\n b.com\r\n");
  dir_.Write("domain/7.txt",
             "\xEF\xBB\xBF"
             "c.com\nB.com\n");  // a name of file 0 again
  dir_.Write("domain/1001.txt", "never.com\n");
  ImportOutcome out;
  ASSERT_TRUE(BatchAddDomains(site_, dir_.File("domain"), "标题", "<b>f</b>", {}, &out).ok());
  EXPECT_EQ(out.rows, 3u);
  EXPECT_EQ(Count("`domains` where `team`=0"), "2");
  EXPECT_EQ(Count("`domains` where `team`=7 and `domain`='c.com'"), "1");  // mark dropped
  EXPECT_EQ(out.domains.duplicate.first, (std::vector<std::pair<int, size_t>>{{7, 2}}));
  EXPECT_EQ(Count("`domains` where `domain`='b.com' and `url` like 'http://www.b.com/%?id='"), "1");
  EXPECT_EQ(Count("`domains` where `title`='标题' and `footer`='<b>f</b>' and `index_tem`='i.html' and "
                  "`index_list_model`=13 and `work` is null and `title_num` is null"),
            "3");
  EXPECT_FALSE(Exists("domain/0.txt"));
  EXPECT_FALSE(Exists("domain/7.txt"));
  EXPECT_TRUE(Exists("domain/1001.txt"));
}

// Every line in its stored form; invalid names, names too long and names the
// group has (in the database, in another form, or earlier in the file) are
// skipped, counted per reason and named by file and line.
TEST_F(FileImportTest, DomainLinesAreNormalisedCheckedAndCountedPerReason) {
  database().Exec(test_fixtures::kDomainLinesSeedSql);
  dir_.Write("domain/5.txt", test_fixtures::DomainLinesFile());
  ImportOutcome out;
  ASSERT_TRUE(BatchAddDomains(site_, dir_.File("domain"), "", "", {}, &out).ok());

  EXPECT_EQ(out.rows, test_fixtures::DomainLinesAdded().size());
  std::string added;
  for (const std::string& name : test_fixtures::DomainLinesAdded()) added += (added.empty() ? "" : " ") + name;
  EXPECT_EQ(
      database().Scalar("select group_concat(`domain` order by `id` separator ' ') from `domains` where `team`=5"),
      added);
  for (const auto& [reason, skipped] :
       {std::pair<std::string, const SkippedLines*>{"duplicate", &out.domains.duplicate},
        {"invalid", &out.domains.invalid},
        {"too long", &out.domains.too_long}}) {
    std::vector<std::pair<int, size_t>> want;
    for (size_t line : test_fixtures::DomainLinesSkipped(reason)) {
      if (want.size() < SkippedLines::kListed) want.emplace_back(5, line);
    }
    EXPECT_EQ(skipped->count, test_fixtures::DomainLinesSkipped(reason).size()) << reason;
    EXPECT_EQ(skipped->first, want) << reason;
  }
  EXPECT_EQ(DescribeDomainImport(out),
            "添加域名 7 个;跳过:重复 5 个(5.txt 第6行、5.txt 第10行、5.txt 第11行、5.txt 第12行、5.txt 第14行),"
            "无效 3 个(5.txt 第2行、5.txt 第4行、5.txt 第16行),过长 1 个(5.txt 第15行)。");

  // The same file again: every name is a duplicate now.
  dir_.Write("domain/5.txt", test_fixtures::DomainLinesFile());
  ASSERT_TRUE(BatchAddDomains(site_, dir_.File("domain"), "", "", {}, &out).ok());
  EXPECT_EQ(out.rows, 0u);
  EXPECT_EQ(out.domains.duplicate.count, 12u);
}

TEST_F(FileImportTest, ADryRunCountsAndWritesNothing) {
  database().Exec(test_fixtures::kDomainLinesSeedSql);
  const std::string file = dir_.Write("list.txt", test_fixtures::DomainLinesFile());
  ImportRun run;
  run.dry_run = true;
  ImportOutcome out;
  TDataModule1 dm(site_);
  ASSERT_TRUE(AddDomainsFromFile(dm, file, 0, 3, "", "", run, &out).ok());
  EXPECT_EQ(out.rows, test_fixtures::DomainLinesAdded().size());
  EXPECT_EQ(out.domains.total(), test_fixtures::DomainLines().size() - test_fixtures::DomainLinesAdded().size());
  EXPECT_EQ(Count("`domains`"), "2");
  EXPECT_TRUE(Exists("list.txt"));
}

// Keyword lines longer than their column are skipped (at their character
// count, not their bytes) and the first named; a title too long for its
// column refuses a domain run before anything is written.
TEST_F(FileImportTest, LinesTooLongForTheColumnAreSkippedAndReported) {
  const std::string too_long(256, 'y');
  ImportOutcome out;
  std::string words;
  for (int i = 1; i <= 1100; ++i) words += (i % 100 == 0 ? too_long : "w" + std::to_string(i)) + "\n";
  dir_.Write("word/0.txt", words);
  dir_.Write("word/1.txt", too_long + "\n");
  ASSERT_TRUE(ImportOwnWords(site_, dir_.File("word"), {}, &out).ok());
  EXPECT_EQ(out.rows, 1089u);
  EXPECT_EQ(Count("`words`"), "1089");
  EXPECT_EQ(out.skipped.count, 12u);
  ASSERT_EQ(out.skipped.first.size(), SkippedLines::kListed);
  EXPECT_EQ(out.skipped.first.front(), (std::pair<int, size_t>{0, 100}));
  EXPECT_NE(out.skipped.Describe(kMaxWordChars).find(" 等。"), std::string::npos);

  // A title too long for its column would fail every row: refused first.
  dir_.Write("domain/0.txt", "a.com\n");
  const Status s = BatchAddDomains(site_, dir_.File("domain"), std::string(513, 't'), "");
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("网站标题"), std::string::npos);
  EXPECT_TRUE(Exists("domain/0.txt"));
}

// The three imports from numbered files, each run through the same faults.
struct Importer {
  const char* name;
  const char* folder;
  const char* table;
  bool stored_once;  // a value already stored adds no row (keywords)
  std::function<Status(const Dblink& site, const std::string& folder, const ImportHooks& hooks)> run;
};
const Importer kImporters[] = {
    {"text", "txt", "`txts`", false,
     [](const Dblink& s, const std::string& f, const ImportHooks& h) { return ImportTxtFolderToDatabase(s, f, h); }},
    {"domains", "domain", "`domains`", false,
     [](const Dblink& s, const std::string& f, const ImportHooks& h) {
       return BatchAddDomains(s, f, "t", "f", ImportRun{{}, h});
     }},
    {"words", "word", "`words`", true,
     [](const Dblink& s, const std::string& f, const ImportHooks& h) {
       return ImportOwnWords(s, f, ImportRun{{}, h});
     }},
};

// The rows are committed but the file cannot be deleted: the retry writes
// nothing again, deletes the file and forgets it.
TEST_F(FileImportTest, AFileWhoseDeleteFailedIsNotWrittenTwice) {
  for (const Importer& im : kImporters) {
    SCOPED_TRACE(im.name);
    const std::string folder = dir_.File(im.folder);
    dir_.Write(std::string(im.folder) + "/4.txt", "a.com\nb.com\n");
    ImportHooks failing;
    failing.remove = [](const std::string& path) { return Status::IoError("delete " + path + ": busy"); };
    const Status s = im.run(site_, folder, failing);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("无法删除"), std::string::npos) << s.message();
    const std::string rows = Count(im.table);
    EXPECT_NE(rows, "0");
    EXPECT_TRUE(Exists(std::string(im.folder) + "/4.txt"));

    ASSERT_TRUE(im.run(site_, folder, {}).ok());
    EXPECT_EQ(Count(im.table), rows);
    EXPECT_FALSE(Exists(std::string(im.folder) + "/4.txt"));
    EXPECT_EQ(Count("`imported_files`"), "0");

    // The same text dropped in again later is a new file: imported again
    // (keywords, stored once, are there already; domains skip the names they have).
    dir_.Write(std::string(im.folder) + "/4.txt", "a.com\nb.com\n");
    ASSERT_TRUE(im.run(site_, folder, {}).ok());
    EXPECT_FALSE(Exists(std::string(im.folder) + "/4.txt"));
    EXPECT_EQ(Count(im.table),
              std::to_string((im.stored_once || im.table == std::string("`domains`") ? 1 : 2) * std::stoi(rows)));
  }
}

// A statement failing on the second file, and a cancel inside it: the first
// file is in and gone, none of the second file's rows stay, and the file
// stays for the next run, which writes it once.
TEST_F(FileImportTest, FailedOrCancelledFileLeavesNoneOfItsRows) {
  database().Exec(
      "CREATE TRIGGER `boom_words` BEFORE INSERT ON `words` FOR EACH ROW BEGIN IF NEW.`word`='boom' THEN SIGNAL "
      "SQLSTATE '45000' SET MESSAGE_TEXT='refused'; END IF; END");
  dir_.Write("word/0.txt", "one\n");
  std::string second;
  for (int i = 0; i < 1200; ++i) second += "w" + std::to_string(i) + "\n";
  dir_.Write("word/1.txt", second + "boom\n");
  ImportOutcome out;
  EXPECT_FALSE(ImportOwnWords(site_, dir_.File("word"), {}, &out).ok());
  EXPECT_EQ(out.rows, 1u);
  EXPECT_EQ(Count("`words`"), "1");
  EXPECT_FALSE(Exists("word/0.txt"));
  EXPECT_TRUE(Exists("word/1.txt"));

  // Cancelled after the first progress report of the file.
  dir_.Write("word/1.txt", second);
  bool asked_in_file = false;
  ImportRun run;
  run.progress = [&](const ImportProgress& p) { asked_in_file |= p.lines_done > 0; };
  run.hooks.cancelled = [&] { return asked_in_file; };
  ASSERT_TRUE(ImportOwnWords(site_, dir_.File("word"), run, &out).ok());
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(out.rows, 0u);
  EXPECT_EQ(Count("`words`"), "1");
  EXPECT_TRUE(Exists("word/1.txt"));

  ASSERT_TRUE(ImportOwnWords(site_, dir_.File("word"), {}, &out).ok());
  EXPECT_EQ(out.rows, 1200u);
  EXPECT_EQ(Count("`words`"), "1201");
}

// One file over the size limit (a sparse file: no disk used) refuses the
// run before any row, also of the files before it.
TEST_F(FileImportTest, AFileOverTheSizeLimitRefusesTheRun) {
  for (const Importer& im : kImporters) {
    SCOPED_TRACE(im.name);
    dir_.Write(std::string(im.folder) + "/0.txt", "a.com\n");
    const std::string big = dir_.Write(std::string(im.folder) + "/9.txt", "");
    std::filesystem::resize_file(big, kMaxTextFileBytes + 1);
    const Status s = im.run(site_, dir_.File(im.folder), {});
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("256 MiB"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find("9.txt"), std::string::npos);
    EXPECT_EQ(Count(im.table), "0");
    EXPECT_TRUE(Exists(std::string(im.folder) + "/0.txt"));
  }
}

TEST_F(FileImportTest, OwnWordsSkipEmptyLinesAcrossStatementBatches) {
  std::string file;
  for (int i = 0; i < 1200; ++i) file += (i % 3 == 0 ? std::string() : "词" + std::to_string(i)) + "\n";
  file += "  \n";  // blanks are a keyword
  dir_.Write("word/5.txt", file);
  dir_.Write("word/2.txt", "甲\r\n'\\\"&\r\n");
  std::vector<ImportProgress> seen;
  ImportOutcome out;
  ImportRun run;
  run.progress = [&](const ImportProgress& p) { seen.push_back(p); };
  ASSERT_TRUE(ImportOwnWords(site_, dir_.File("word"), run, &out).ok());
  EXPECT_EQ(out.rows, 800u + 1 + 2);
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

// A keyword already stored, or met twice in the files, is stored once, and
// only the rows added count; the import does not fail on it.
TEST_F(FileImportTest, OwnWordsAlreadyPresentAreStoredOnce) {
  database().Exec("INSERT INTO `words` (`word`,`num`) VALUES ('旧',3)");
  dir_.Write("word/0.txt", "旧\n新\n新\n");
  dir_.Write("word/1.txt", "新\n另\n");
  ImportOutcome out;
  ASSERT_TRUE(ImportOwnWords(site_, dir_.File("word"), {}, &out).ok());
  EXPECT_EQ(out.rows, 2u);
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`word`,':',`num` ORDER BY `id`) FROM `words`"), "旧:3,新:0,另:0");
  EXPECT_FALSE(Exists("word/0.txt"));
}

TEST_F(FileImportTest, MissingFolderIsNoError) {
  EXPECT_TRUE(BatchAddDomains(site_, dir_.File("nowhere"), "", "").ok());
  EXPECT_TRUE(ImportOwnWords(site_, dir_.File("nowhere")).ok());
}

}  // namespace
}  // namespace manager
