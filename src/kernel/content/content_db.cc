#include "kernel/content/content_db.h"

namespace quillon {

template <typename R>
R ContentDb::Counted(R result) {
  ++statements_;
  if (!result.ok()) NoteFailure(result.status());
  return result;
}

common::Result<db::ResultSet> ContentDb::Query(std::string_view sql, const db::Params& params) {
  return Counted(pool_->Query(sql, params));
}

common::Result<db::ExecResult> ContentDb::Execute(std::string_view sql, const db::Params& params) {
  return Counted(pool_->Execute(sql, params));
}

common::Result<db::ResultSet> ContentDb::Query(db::Connection& conn, std::string_view sql,
                                               const db::Params& params) {
  return Counted(conn.Query(sql, params));
}

common::Result<db::ExecResult> ContentDb::Execute(db::Connection& conn, std::string_view sql,
                                                  const db::Params& params) {
  return Counted(conn.Execute(sql, params));
}

common::Result<db::Pool::Lease> ContentDb::Acquire() {
  auto lease = pool_->Acquire();
  if (!lease.ok()) NoteFailure(lease.status());
  return lease;
}

void ContentDb::NoteFailure(const common::Status& status) {
  if (status.ok()) return;
  ++failures_;
  last_error_ = status.message();
}

void ContentDb::ResetCounts() {
  statements_ = 0;
  failures_ = 0;
  last_error_.clear();
}

}  // namespace quillon
