// One spider task (SpiderRun01): runs one definition over its search list and
// stores what it found — new titles into `titles`, new related terms that pass
// the keyword rules into `words`.
//
// Several tasks store at the same time, in this kernel and in others on the
// same database (during a writer-lease takeover). A title or term is tested
// and inserted in one statement (INSERT ... SELECT ... WHERE NOT EXISTS), and
// `titles`.`title` and `words`.`word` each have a unique key behind it, so
// two tasks never store the same new title or keyword, whatever isolation
// the server is set to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/db.h"
#include "kernel/core/failed_rows.h"
#include "kernel/spider/page_fetcher.h"

namespace quillon {

// How tasks fetch and when they give up; the kernel uses the defaults.
struct SpiderOptions {
  FetchOptions fetch;
  // True once the kernel is stopping: a task then ends after its current page
  // or stored row. Unset means never.
  std::function<bool()> stop;
  // Where terms and titles that cannot be stored are reported once and then
  // skipped; unset means the process-wide record of the kernel's spiders.
  FailedRows* failed = nullptr;
};

// The longest keyword and title `words`.`word` and `titles`.`title` hold, in
// characters.
inline constexpr size_t kMaxWordChars = 255;
inline constexpr size_t kMaxTitleChars = 500;

// The arguments of one task, in the order the schedule hands them over.
struct SpiderTask {
  std::string tag;
  std::string url;
  std::vector<std::string> word;  // the search list
  std::string page_type;
  std::string max_page;  // as read; unparsable text gives 0
  std::string w_char;
  std::string p_char;
  std::string reg_title;
  std::string reg_about;
  std::vector<std::string> mainwords;
};

// What one task did; the schedule and the benchmark read it.
struct SpiderTaskReport {
  int64_t pages = 0;         // page requests made
  int64_t titles_found = 0;  // titles the engine returned
  int64_t terms_found = 0;   // related terms the engine returned
  int64_t titles_stored = 0;
  int64_t words_stored = 0;
  int64_t statements = 0;  // database statements issued
};

// Runs the task to its end: fetch, clean, store, with the console lines of
// each step.
SpiderTaskReport SpiderRun01(db::Pool& pool, const SpiderTask& task, const SpiderOptions& options = {});

// Stores one cleaned title unless an equal one exists. Returns whether a row
// was inserted; fails when the statement failed.
common::Result<bool> StoreTitle(db::Pool& pool, std::string_view title);

// Inserts `word` unless an equal `words` row exists: the value looked for is
// the value stored, so a term that arrives with spaces around it is found
// once it has been stored trimmed. A row another writer added meanwhile
// counts as existing (false), never as a failure.
common::Result<bool> StoreWord(db::Pool& pool, std::string_view word);

// The keyword filter with its setting: reads `config`.`del_en` (row 1) and,
// when it is neither empty (NULL included) nor "0", applies DelEnVerdict.
// Returns 0 to accept the term, 1 to reject it. A setting that cannot be read
// counts as off. `*statements` (if given) counts the read.
int del_en(db::Pool& pool, const std::vector<std::string>& mainwords, std::string_view word,
           int64_t* statements = nullptr);

}  // namespace quillon
