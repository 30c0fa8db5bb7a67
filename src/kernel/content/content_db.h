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
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/db.h"
#include "common/status.h"
#include "kernel/core/failed_rows.h"
#include "kernel/core/kernel_state.h"
#include "kernel/core/writer_history.h"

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
  // Also true once a page was refused for the lease (FencedOut): the rest of
  // the pass would be refused too.
  bool stopping() const { return fenced_out_ || (stop_ && stop_()); }

  // The holding the writer works under (KernelState::fence); unset: pages
  // are stored without the lease check.
  void SetFence(std::optional<WriterFence> fence) { fence_ = std::move(fence); }
  const std::optional<WriterFence>& fence() const { return fence_; }
  // A page was refused: the lease is no longer held under `fence`.
  void FencedOut() { fenced_out_ = true; }
  bool fenced_out() const { return fenced_out_; }
  // Where written pages are recorded (not owned); null: nowhere.
  void SetHistory(WriterHistory* history) { history_ = history; }
  WriterHistory* history() const { return history_; }
  // Pages stored since ResetCounts.
  void CountPage() { ++pages_; }
  uint64_t pages() const { return pages_; }
  // The kernel's clock, for the dates the writer records.
  const common::Clock& clock() const { return clock_; }

  // Rows this writer could not process, skipped from then on ("txts 12").
  FailedRows& failed_rows() { return failed_rows_; }

  uint64_t statements() const { return statements_; }
  uint64_t failures() const { return failures_; }
  const std::string& last_error() const { return last_error_; }
  // Zeroes the counts and forgets a refusal for the lease (a new pass).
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
  std::optional<WriterFence> fence_;
  bool fenced_out_ = false;
  WriterHistory* history_ = nullptr;
  uint64_t pages_ = 0;
  FailedRows failed_rows_{"文章书写模块", "row"};
  uint64_t statements_ = 0;
  uint64_t failures_ = 0;
  std::string last_error_;
  bool profile_on_ = false;
  std::map<std::string, Cost, std::less<>> profile_;
};

}  // namespace quillon
