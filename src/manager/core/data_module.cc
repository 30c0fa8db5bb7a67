/*
 * Runs a caller's statements over one database connection that is opened on first use. Query,
 * Execute and Begin go through Connect, so a failed connection comes back as their own error;
 * Commit and Rollback never open one.
 */
#include "manager/core/data_module.h"

#include "common/text.h"

namespace manager {

TDataModule1::TDataModule1(const Dblink& link) : link_(link) {}

TDataModule1::~TDataModule1() = default;

common::Status TDataModule1::Connect() {
  if (conn_) return common::Status::Ok();
  auto conn = db::Connection::Open(link_.ToConnectionParams());
  // conn_ stays null on failure, so the next statement tries to connect again.
  if (!conn.ok()) return conn.status();
  conn_ = std::move(conn).value();
  return common::Status::Ok();
}

common::Result<db::ResultSet> TDataModule1::Query(std::string_view sql, const db::Params& params) {
  if (auto s = Connect(); !s.ok()) return s;
  return conn_->Query(sql, params);
}

common::Result<db::ExecResult> TDataModule1::Execute(std::string_view sql, const db::Params& params) {
  if (auto s = Connect(); !s.ok()) return s;
  return conn_->Execute(sql, params);
}

common::Result<int64_t> TDataModule1::QueryInt(std::string_view sql, const db::Params& params) {
  auto r = Query(sql, params);
  if (!r.ok()) return r.status();
  // Guards the [0][0] access below; a failed query has already returned its error, so it is not
  // mistaken for 0.
  if (r->rows.empty() || r->rows[0].size() == 0) return int64_t{0};
  return common::IntOr(r->rows[0][0]);
}

common::Status TDataModule1::Begin() {
  if (auto s = Connect(); !s.ok()) return s;
  return conn_->Begin();
}

common::Status TDataModule1::Commit() {
  if (!conn_) return common::Status::Internal("commit without a transaction");
  return conn_->Commit();
}

common::Status TDataModule1::Rollback() {
  // Without a connection nothing can have begun, so there is nothing to undo.
  if (!conn_) return common::Status::Ok();
  return conn_->Rollback();
}

}  // namespace manager
