// Rows a loop cannot process: a `txts` row whose sentences the database
// refuses, a spider term that does not fit its column. Such a row would fail
// again at every pass; instead it is reported once, with its key, and
// skipped for the life of the process, so no loop retries one row forever
// and no loop stops over one row.
//
// A failure of the connection (the server went away), a deadlock or a lock
// wait time-out is not the row's fault: it is not recorded, and the row is
// tried again.
// Safe for concurrent use (the spider tasks of a pass share one).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/status.h"
#include "common/thread_annotations.h"

namespace quillon {

// The words the server's deadlock and lock wait time-out messages end with.
inline constexpr std::string_view kRetryHint = "try restarting transaction";
// The server's message when an insert lost the race for the table's
// auto-increment lock; the statement had no effect.
inline constexpr std::string_view kAutoincReadHint = "Failed to read auto-increment value";

// Whether a statement that failed with `status` may well succeed when sent
// again: a lost connection, a deadlock, a lock wait time-out.
bool IsTransient(const common::Status& status);

class FailedRows {
 public:
  // `module` names the console line's module; `what` the kind of row
  // ("txts", "word").
  FailedRows(std::string module, std::string what) : module_(std::move(module)), what_(std::move(what)) {}

  // Whether `key` failed before and is to be skipped.
  bool Skipped(std::string_view key) const;

  // Records that `key` failed with `status` and prints one console line
  // naming it, unless the failure is the connection's. Returns whether the
  // row was recorded.
  bool Note(std::string_view key, const common::Status& status);

  // Records `key` as refused for `reason` without a statement having run
  // (a value that cannot fit); prints the line the first time only.
  void Refuse(std::string_view key, std::string_view reason);

 private:
  // More distinct failures than this are still reported but no longer
  // remembered, so a flood of bad input cannot grow the set without bound.
  static constexpr size_t kMaxRemembered = 100000;

  void Record(std::string_view key, std::string_view reason);

  const std::string module_;
  const std::string what_;
  mutable common::Mutex mu_;
  std::unordered_set<std::string> keys_ GUARDED_BY(mu_);
};

}  // namespace quillon
