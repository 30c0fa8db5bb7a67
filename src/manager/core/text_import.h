// The console's text import: numbered files of the txt folder become rows of
// `txts`, the kernel's raw text for the sentence base; and the rule every
// import from numbered files follows (txt, domain and word folders).
//
// Lines are run together eleven at a time, ASCII spaces removed, one row per
// group. The lines after the last full group are stored as one shorter row,
// so nothing of a file is lost.
//
// Each file is imported exactly once:
//  - before anything is written, every file of the run is checked against
//    the size limit (kMaxTextFileBytes); one too large refuses the run;
//  - a file's rows are one transaction, committed together with a row of
//    `imported_files` that records the file (name, size, time, content
//    hash); the file is deleted after the commit, and the record with it;
//  - when the delete fails, the record stays: the next run finds it, writes
//    nothing and tries the delete again, so the text is never written twice;
//  - a file whose import fails or is cancelled leaves none of its rows and
//    stays for the next run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

class TDataModule1;

inline constexpr size_t kLinesPerTxtRow = 11;

// Handles the lines of import file number n (0 to 1000).
using ImportFileHandler = std::function<common::Status(int n, const std::vector<std::string>& lines)>;

// What the caller of an import may plug in; every member may be empty.
struct ImportHooks {
  // Asked between files and, through the handlers, between lines: true
  // stops the import, the current file's rows rolled back.
  std::function<bool()> cancelled;
  // Deletes an imported file (default: unlink). Tests make it fail.
  std::function<common::Status(const std::string& path)> remove;
  // Told once file n's rows are committed (before its delete).
  std::function<void(int n)> committed;
};

// The plain walk: for n = 0 to 1000 in order, folder/n.txt (n without
// leading zeros) is read as lines by the rules of text_file.h, handed to
// `handler`, and deleted once the handler succeeded. Names that do not
// exist are skipped; a missing folder is no error. The first error stops
// the walk and leaves its file in place.
common::Status ImportNumberedFiles(const std::string& folder, const ImportFileHandler& handler);

// The files of a run that exceed kMaxTextFileBytes refuse it: a message
// naming the first such file and the limit; Ok when none does.
common::Status CheckImportFileSizes(const std::string& folder);

// The walk with the exactly-once rule above, through `dm`'s transactions.
// `write_rows` writes one file's rows on `dm` (no Begin/Commit of its own).
// *cancelled (optional) tells whether the walk ended on a cancel.
common::Status ImportNumberedFilesOnce(TDataModule1& dm, const std::string& folder, const ImportFileHandler& write_rows,
                                       const ImportHooks& hooks = {}, bool* cancelled = nullptr);

// The record's key of one file: its folder's name and file name, size,
// modification time and a hash of its lines.
std::string ImportedFileKey(const std::string& path, const std::vector<std::string>& lines);

// Stores one row's text.
using TxtRowSink = std::function<common::Status(const std::string& txt)>;

// The row texts of a file's lines.
std::vector<std::string> GroupLinesIntoRows(const std::vector<std::string>& lines);

// Imports folder/0.txt to folder/1000.txt in that order; names that do not
// exist are skipped. Stops at the first error. A missing folder is no error.
common::Status ImportTextFolder(const std::string& folder, const TxtRowSink& sink);

// ImportTextFolder into `txts` (`tag` the empty text) through one data module
// made for the whole import, by ImportNumberedFilesOnce. The module connects
// only if there is a file.
common::Status ImportTxtFolderToDatabase(const Dblink& site, const std::string& folder, const ImportHooks& hooks = {});

// The `txts` rows of one file's lines (GroupLinesIntoRows), on `dm` inside
// the caller's transaction; *rows (optional) counts them.
common::Status WriteTxtRows(TDataModule1& dm, const std::vector<std::string>& lines, size_t* rows = nullptr);

// One named file, for the command line: read by the rules of text_file.h
// (size limit included), its rows one transaction on `dm`, the file left in
// place. *rows (optional) is increased by the rows written.
common::Status ImportTextFile(TDataModule1& dm, const std::string& path, size_t* rows = nullptr);

// Lines longer than a column holds are skipped by the imports that have
// such a column; the operator is told how many and where the first were.
struct SkippedLines {
  static constexpr size_t kListed = 5;
  size_t count = 0;
  std::vector<std::pair<int, size_t>> first;  // (file number, line number from 1)

  void Add(int file, size_t line) {
    ++count;
    if (first.size() < kListed) first.emplace_back(file, line);
  }
  // Empty when nothing was skipped; else, in Chinese, how many lines were
  // longer than `max_chars` characters and where the first ones were.
  std::string Describe(size_t max_chars) const;
};

}  // namespace manager
