// The writer's way to the site database: the shared pool, with a count of
// the statements a pass sends and of those that failed.
//
// The writer reports nothing but its console lines while it works: a failed
// statement has no effect and the pass goes on. The counts let the writer
// loop say once per pass that something failed, and let the benchmark report
// statements per domain. One ContentDb belongs to the writer thread alone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/db.h"
#include "common/status.h"
#include "kernel/core/failed_rows.h"

namespace quillon {

class ContentDb {
 public:
  // `clock` (not owned, outlives this) dates the domains' turns.
  explicit ContentDb(db::Pool* pool, const common::Clock& clock = common::SystemClock()) : pool_(pool), clock_(clock) {}
  ContentDb(const ContentDb&) = delete;
  ContentDb& operator=(const ContentDb&) = delete;

  // One statement on a pooled connection.
  common::Result<db::ResultSet> Query(std::string_view sql, const db::Params& params = {});
  common::Result<db::ExecResult> Execute(std::string_view sql, const db::Params& params = {});

  // One statement on a connection the caller holds (inside a transaction).
  common::Result<db::ResultSet> Query(db::Connection& conn, std::string_view sql, const db::Params& params = {});
  common::Result<db::ExecResult> Execute(db::Connection& conn, std::string_view sql, const db::Params& params = {});

  common::Result<db::Pool::Lease> Acquire();
  // `body` in one transaction on one connection (Pool::Transact): committed
  // when it returns Ok, rolled back otherwise, run again after a lost write
  // race. A failure to take a connection, begin or commit is counted here;
  // the body's own failures are counted by its statements.
  common::Status Transact(const db::Pool::TransactionBody& body);
  // Counts a failure that happened outside a statement (begin, commit).
  void NoteFailure(const common::Status& status);

  // The kernel's stop request as the writer sees it. The writer's steps
  // check it between domains and rows, so a stop waits for one row at most
  // and every row is written whole or not at all. Unset means never.
  void SetStop(std::function<bool()> stop) { stop_ = std::move(stop); }
  bool stopping() const { return stop_ && stop_(); }
  // The kernel's clock, for the dates the writer records.
  const common::Clock& clock() const { return clock_; }

  // Rows this writer could not process, skipped from then on ("txts 12").
  FailedRows& failed_rows() { return failed_rows_; }

  uint64_t statements() const { return statements_; }
  uint64_t failures() const { return failures_; }
  const std::string& last_error() const { return last_error_; }
  void ResetCounts();

  // Time spent per statement text, kept only while profiling is on (the
  // benchmark's breakdown).
  struct Cost {
    uint64_t calls = 0;
    std::chrono::nanoseconds time{0};
  };
  void EnableProfile(bool on) { profile_on_ = on; }
  const std::map<std::string, Cost, std::less<>>& profile() const { return profile_; }

 private:
  template <typename R, typename F>
  R Counted(std::string_view sql, F run);

  db::Pool* const pool_;
  const common::Clock& clock_;
  std::function<bool()> stop_;
  FailedRows failed_rows_{"文章书写模块", "row"};
  uint64_t statements_ = 0;
  uint64_t failures_ = 0;
  std::string last_error_;
  bool profile_on_ = false;
  std::map<std::string, Cost, std::less<>> profile_;
};

}  // namespace quillon
