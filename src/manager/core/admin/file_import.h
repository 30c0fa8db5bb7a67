// The domain window's two imports from numbered files: domains from the
// domain folder (the file's number is their team) and own keywords from the
// word folder.
//
// Each file is written in one transaction and deleted after the commit, so
// an import that fails halfway leaves its file and none of its rows, and
// running it again does not write the same lines twice. Files with lower
// numbers are already written and deleted by then.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "common/status.h"

namespace manager {

// How far an import has come, for a progress display.
struct ImportProgress {
  int file_number = 0;        // the file being written
  size_t lines_done = 0;      // of that file
  size_t lines_in_file = 0;
  size_t rows_written = 0;    // over the whole run, committed or not
};

// Called every kProgressEveryLines lines and at the end of each file, on
// the caller's thread.
using ProgressFn = std::function<void(const ImportProgress&)>;
inline constexpr size_t kProgressEveryLines = 250;

// Keywords go to the server this many to a statement.
inline constexpr size_t kWordsPerInsert = 500;

// For every line of every file of `folder`: a new domain named by the line
// exactly as read (an empty line gives an empty name), team = the file's
// number, `title` and `footer` as given, a template set and address word
// drawn anew. One data module for the run. *rows (optional) counts the
// domains written.
common::Status BatchAddDomains(const std::string& folder, const std::string& title, const std::string& footer,
                               const ProgressFn& progress = {}, size_t* rows = nullptr);

// For every non-empty line of every file of `folder`: a `words` row with the
// line as read (a line of blanks is not empty). No check for keywords
// already present.
common::Status ImportOwnWords(const std::string& folder, const ProgressFn& progress = {}, size_t* rows = nullptr);

}  // namespace manager
