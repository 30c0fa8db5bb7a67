// A fresh database for one test: created on the private server (scripts/db),
// loaded from a schema file (schema/site.sql by default), dropped afterwards.
//
// The server's address comes from the environment variable QUILLON_TEST_DSN
// ("user:pass@tcp(host:port)/") or, when unset, from var/db/test-dsn, which
// scripts/db writes. The database user may create databases named quillon_*.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/connection_string.h"
#include "common/db.h"

namespace testing_support {

// The server's address without a database; fails the test when unknown.
common::ConnectionParams ServerParams();

class TestDatabase {
 public:
  // Creates quillon_t<pid>_<n> and loads `schema_file` (relative to the
  // source tree) into it. ok() says whether that worked; error() why not.
  explicit TestDatabase(const std::string& schema_file = "schema/site.sql");
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& name() const { return params_.database; }
  const common::ConnectionParams& params() const { return params_; }
  std::string connection_string() const { return common::BuildConnectionString(params_); }

  // A pool on this database, made with it; safe to share between threads.
  db::Pool& pool();

  // Runs each statement of `sql` (separated by ";" at line ends); fails the
  // test on an error.
  void Exec(const std::string& sql);
  // One value of a query, NULL as "NULL"; fails the test on an error.
  std::string Scalar(const std::string& sql);

 private:
  common::ConnectionParams params_;
  std::unique_ptr<db::Pool> pool_;
  std::string error_;
};

// Runs every statement of a SQL script (split at ";" ending a line, "--"
// comment lines dropped) on one connection.
common::Status RunScript(db::Connection& conn, const std::string& script);

// A GoogleTest fixture with a fresh database per test.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>();
    ASSERT_TRUE(db_->ok()) << db_->error();
  }
  void TearDown() override { db_.reset(); }
  TestDatabase& database() { return *db_; }
  db::Pool& pool() { return db_->pool(); }

  std::unique_ptr<TestDatabase> db_;
};

}  // namespace testing_support
