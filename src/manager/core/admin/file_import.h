// The domain window's two imports from numbered files: domains from the
// domain folder (the file's number is their team) and own keywords from the
// word folder.
//
// Each file is imported exactly once by the rule of text_import.h: one
// transaction per file, a record of the file committed with its rows, the
// file deleted after the commit. An import that fails or is cancelled
// halfway leaves its file and none of its rows; files with lower numbers are
// already written and deleted by then. A file whose delete failed is not
// written again.
//
// Lines longer than their column (a domain name or a keyword: 255
// characters) are skipped, not written cut or made to fail the file; the
// outcome counts them and keeps where the first ones were.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"
#include "manager/core/text_import.h"

namespace manager {

class TDataModule1;

// How far an import has come, for a progress display.
struct ImportProgress {
  int file_number = 0;    // the file being written
  size_t lines_done = 0;  // of that file
  size_t lines_in_file = 0;
  size_t rows_written = 0;  // over the whole run, committed or not
};

// Called every kProgressEveryLines lines and at the end of each file, on
// the caller's thread.
using ProgressFn = std::function<void(const ImportProgress&)>;
inline constexpr size_t kProgressEveryLines = 250;

// Keywords go to the server this many to a statement.
inline constexpr size_t kWordsPerInsert = 500;

// The columns' limits, in characters.
inline constexpr size_t kMaxDomainChars = 255;  // `domains`.`domain`
inline constexpr size_t kMaxWordChars = 255;    // `words`.`word`
inline constexpr size_t kMaxTitleChars = 512;   // `domains`.`title`

// What the caller hands an import.
struct ImportRun {
  ProgressFn progress;
  ImportHooks hooks;  // cancel question, file delete
};

struct ImportOutcome {
  size_t rows = 0;  // committed rows
  SkippedLines skipped;
  bool cancelled = false;
};

// For every line of every file of `folder`: a new domain named by the line
// exactly as read (an empty line gives an empty name), team = the file's
// number, `title` and `footer` as given, a template set and address word
// drawn anew. One data module for the run. A title longer than its column
// refuses the run before anything is written.
common::Status BatchAddDomains(const Dblink& site, const std::string& folder, const std::string& title,
                               const std::string& footer, const ImportRun& run = {}, ImportOutcome* outcome = nullptr);

// For every non-empty line of every file of `folder`: a `words` row with the
// line as read (a line of blanks is not empty), unless that keyword is
// stored already; a keyword is stored once (outcome rows counts the rows
// added).
common::Status ImportOwnWords(const Dblink& site, const std::string& folder, const ImportRun& run = {},
                              ImportOutcome* outcome = nullptr);

// A title longer than its column refuses a batch of domains.
common::Status CheckBatchTitle(const std::string& title);

// The rule both batch imports apply to one file's lines, on `dm` inside the
// caller's transaction: `file` names the file in progress reports and
// skipped-line notes; *rows counts the rows written, `rows_before` those of
// the run before this file. A cancel returns Ok early: the caller rolls back.
common::Status WriteDomainLines(TDataModule1& dm, int file, int64_t team, const std::vector<std::string>& lines,
                                const std::string& title, const std::string& footer, const ImportRun& run,
                                size_t rows_before, size_t* rows, SkippedLines* skipped);
common::Status WriteWordLines(TDataModule1& dm, int file, const std::vector<std::string>& lines, const ImportRun& run,
                              size_t rows_before, size_t* rows, SkippedLines* skipped);

// The same imports of one named file, for the command line: the file read
// by the rules of text_file.h (size limit included), its rows one
// transaction on `dm`, the file left in place (it was named, not dropped
// into an import folder). `outcome` adds up over calls, so one outcome can
// serve several files; `file` numbers this one in it.
common::Status AddDomainsFromFile(TDataModule1& dm, const std::string& path, int file, int64_t team,
                                  const std::string& title, const std::string& footer, const ImportRun& run = {},
                                  ImportOutcome* outcome = nullptr);
common::Status ImportWordsFromFile(TDataModule1& dm, const std::string& path, int file, const ImportRun& run = {},
                                   ImportOutcome* outcome = nullptr);

}  // namespace manager
