/*
 * Passes each statement to the pool or to a connection the caller holds, and keeps count of
 * statements and failures on the way. All four Query and Execute forms go through Counted, while
 * Acquire and Transact report failures that belong to no statement. Results are returned
 * unchanged, so callers still decide what a failure means.
 */
#include "kernel/content/content_db.h"

namespace quillon {

template <typename R, typename F>
R ContentDb::Counted(std::string_view sql, F run) {
  ++statements_;
  std::chrono::steady_clock::time_point start;
  if (profile_on_) start = std::chrono::steady_clock::now();
  R result = run();
  if (profile_on_) {
    // The map's transparent comparison finds a string_view directly; a std::string key is built
    // only the first time a text is seen.
    auto it = profile_.find(sql);
    if (it == profile_.end()) it = profile_.emplace(std::string(sql), Cost{}).first;
    ++it->second.calls;
    it->second.time += std::chrono::steady_clock::now() - start;
  }
  if (!result.ok()) NoteFailure(result.status());
  return result;
}

common::Result<db::ResultSet> ContentDb::Query(std::string_view sql, const db::Params& params) {
  return Counted<common::Result<db::ResultSet>>(sql, [&] { return pool_->Query(sql, params); });
}

common::Result<db::ExecResult> ContentDb::Execute(std::string_view sql, const db::Params& params) {
  return Counted<common::Result<db::ExecResult>>(sql, [&] { return pool_->Execute(sql, params); });
}

common::Result<db::ResultSet> ContentDb::Query(db::Connection& conn, std::string_view sql, const db::Params& params) {
  return Counted<common::Result<db::ResultSet>>(sql, [&] { return conn.Query(sql, params); });
}

common::Result<db::ExecResult> ContentDb::Execute(db::Connection& conn, std::string_view sql,
                                                  const db::Params& params) {
  return Counted<common::Result<db::ExecResult>>(sql, [&] { return conn.Execute(sql, params); });
}

common::Result<db::Pool::Lease> ContentDb::Acquire() {
  auto lease = pool_->Acquire();
  if (!lease.ok()) NoteFailure(lease.status());
  return lease;
}

common::Status ContentDb::Transact(const db::Pool::TransactionBody& body) {
  bool body_failed = false;
  common::Status s = pool_->Transact([&](db::Connection& conn) {
    common::Status b = body(conn);
    body_failed = !b.ok();
    return b;
  });
  // When the body failed, its statements have already been counted, and counting the status again
  // would also replace their message in last_error_. A failed begin or commit leaves body_failed
  // false and is noted here.
  if (!body_failed) NoteFailure(s);
  return s;
}

void ContentDb::NoteFailure(const common::Status& status) {
  if (status.ok()) return;
  ++failures_;
  last_error_ = status.message();
}

void ContentDb::ResetCounts() {
  statements_ = 0;
  failures_ = 0;
  pages_ = 0;
  fenced_out_ = false;
  last_error_.clear();
  profile_.clear();
}

}  // namespace quillon
