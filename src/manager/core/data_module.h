// The per-operation database access of the manager (`TDataModule1`).
//
// Every database operation of every window makes one of these, runs its
// statements through it and lets it go out of scope: the connection is made
// from a copy of the settings it was given, at the first statement, and
// closed when the module is destroyed, on every path. Nothing is kept between
// operations or shared between threads, so a module belongs to the thread
// that made it.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "common/db.h"
#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

class TDataModule1 {
 public:
  // Connects from the given settings (copied now).
  explicit TDataModule1(const Dblink& link);
  ~TDataModule1();
  TDataModule1(const TDataModule1&) = delete;
  TDataModule1& operator=(const TDataModule1&) = delete;

  // A reading statement; values bound to the "?" in order.
  common::Result<db::ResultSet> Query(std::string_view sql, const db::Params& params = {});
  // A writing statement.
  common::Result<db::ExecResult> Execute(std::string_view sql, const db::Params& params = {});
  // The first column of the first row read as a decimal integer (NULL,
  // empty or unparsable: 0; no row: 0). For "select count(*) ..." statements.
  common::Result<int64_t> QueryInt(std::string_view sql, const db::Params& params = {});

  // One transaction over the statements up to Commit(), for imports that
  // write a whole file or nothing. The connection opens here if needed; a
  // module destroyed before Commit() closes its connection, which rolls the
  // transaction back.
  common::Status Begin();
  common::Status Commit();
  common::Status Rollback();

  // True once the first statement has opened the connection.
  bool connected() const { return conn_ != nullptr; }

 private:
  common::Status Connect();

  const Dblink link_;
  std::unique_ptr<db::Connection> conn_;
};

}  // namespace manager
