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
// Domain lines are names in any form an operator pastes: each is brought
// to the stored form (common/domain_name.h) and skipped when it is not a
// valid host name, too long, or already in the group (in the database or
// earlier in the run); the outcome counts each reason and keeps where the
// first ones were. Keyword lines longer than their column (255 characters)
// are skipped the same way, not written cut or made to fail the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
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
inline constexpr size_t kMaxWordChars = 255;   // `words`.`word`
inline constexpr size_t kMaxTitleChars = 512;  // `domains`.`title`

// What the caller hands an import.
struct ImportRun {
  ProgressFn progress;
  ImportHooks hooks;  // cancel question, file delete
  // Domains only: check and count every line, write nothing.
  bool dry_run = false;
};

// The domain lines an import skipped, by reason.
struct DomainSkips {
  SkippedLines duplicate;  // in the group already, or earlier in the run
  SkippedLines invalid;    // not a host name; empty lines too
  SkippedLines too_long;   // a label over 63 characters or a name over 253

  size_t total() const { return duplicate.count + invalid.count + too_long.count; }
};

struct ImportOutcome {
  size_t rows = 0;       // committed rows (with dry_run: the rows that would be)
  SkippedLines skipped;  // keyword lines too long for their column
  DomainSkips domains;
  bool cancelled = false;

  // Adds one file's counts.
  void Add(const ImportOutcome& file);
};

// The stored names of the group (each in its stored form) and those added
// during a run, for the duplicate check.
class KnownDomains {
 public:
  // Reads every `domains`.`domain` once.
  common::Status Load(TDataModule1& dm);
  // False when `name` is known already; otherwise remembers it.
  bool Insert(const std::string& name);
  bool Contains(const std::string& name) const;

 private:
  bool loaded_ = false;
  std::unordered_set<std::string> names_;
};

// In Chinese, for the window's closing message: how many domains were added
// and, per reason, how many lines were skipped and where the first were
// ("0.txt 第2行").
std::string DescribeDomainImport(const ImportOutcome& outcome);

// For every line of every file of `folder` that passes the checks above: a
// new domain named by the line's stored form, team = the file's number,
// `title` and `footer` as given, a template set and address word drawn
// anew. One data module for the run. A title longer than its column refuses
// the run before anything is written.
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
// Domain lines are checked against `known` (loaded on first use), and the
// file's counts go to *counts.
common::Status WriteDomainLines(TDataModule1& dm, int file, int64_t team, const std::vector<std::string>& lines,
                                const std::string& title, const std::string& footer, const ImportRun& run,
                                size_t rows_before, KnownDomains* known, ImportOutcome* counts);
common::Status WriteWordLines(TDataModule1& dm, int file, const std::vector<std::string>& lines, const ImportRun& run,
                              size_t rows_before, size_t* rows, SkippedLines* skipped);

// The same imports of one named file, for the command line: the file read
// by the rules of text_file.h (size limit included), its rows one
// transaction on `dm`, the file left in place (it was named, not dropped
// into an import folder). `outcome` adds up over calls, so one outcome can
// serve several files; `file` numbers this one in it. With run.dry_run the
// domains are counted and nothing is written.
common::Status AddDomainsFromFile(TDataModule1& dm, const std::string& path, int file, int64_t team,
                                  const std::string& title, const std::string& footer, const ImportRun& run = {},
                                  ImportOutcome* outcome = nullptr);
common::Status ImportWordsFromFile(TDataModule1& dm, const std::string& path, int file, const ImportRun& run = {},
                                   ImportOutcome* outcome = nullptr);

}  // namespace manager
