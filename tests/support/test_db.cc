/*
 * Creates a database for one test and drops it afterwards. ServerParams() finds the server; the
 * constructor makes the database, may fill it from a schema file through RunScript(), and builds
 * the pool that Exec() and Scalar() use. A failed construction is kept in error_ and not thrown,
 * so a test has to check for it first.
 */
#include "support/test_db.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "common/text.h"
#include "quillon/source_dir.h"

namespace testing_support {
namespace {

// A file that cannot be opened gives an empty string, which the constructor reports as unreadable.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

// A non-empty environment variable wins over the file. On failure the empty host in the result
// tells the constructor to stop.
common::ConnectionParams ServerParams() {
  std::string dsn;
  if (const char* env = std::getenv("QUILLON_TEST_DSN"); env && *env) {
    dsn = env;
  } else {
    dsn = common::ReadConnectionFile(std::string(QUILLON_SOURCE_DIR) + "/var/db/test-dsn");
  }
  auto params = common::ParseConnectionString(dsn);
  if (!params.ok()) {
    ADD_FAILURE() << "no test database server: start it with scripts/db start (" << params.status().message() << ")";
    return {};
  }
  return params.value();
}

// Sends a statement when a line ends in ';', so "CREATE TABLE t (" and "id INT);" go out as one.
// Scripts must therefore end each statement at a line's end and have no other line ending in ';'.
// The first failure stops the run; statements before it stay applied.
common::Status RunScript(db::Connection& conn, const std::string& script) {
  std::string statement;
  std::istringstream in(script);
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view trimmed = common::TrimWhitespace(line);
    if (trimmed.empty() || trimmed.substr(0, 2) == "--") continue;
    statement += line;
    statement += '\n';
    if (trimmed.back() == ';') {
      auto r = conn.QueryText(statement);
      if (!r.ok()) return r.status().WithContext(statement.substr(0, 60));
      statement.clear();
    }
  }
  // The last statement may lack its ';'.
  if (!std::string(common::TrimWhitespace(statement)).empty()) {
    auto r = conn.QueryText(statement);
    if (!r.ok()) return r.status();
  }
  return common::Status::Ok();
}

TestDatabase::TestDatabase(const std::string& schema_file) {
  static std::atomic<int> counter{0};
  params_ = ServerParams();
  if (params_.host.empty()) {
    error_ = "no test database server";
    return;
  }
  // Process id and counter keep parallel test programs and several instances in one program apart:
  // process 4321 gets quillon_t4321_0, then quillon_t4321_1.
  params_.database = "quillon_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  common::ConnectionParams server = params_;
  // Connects without a database, since the named one does not exist yet.
  server.database.clear();
  auto conn = db::Connection::Open(server);
  if (!conn.ok()) {
    error_ = conn.status().message();
    return;
  }
  auto& c = **conn;
  // Clears what an earlier process with the same id may have left behind.
  auto r = c.QueryText("DROP DATABASE IF EXISTS `" + params_.database + "`");
  if (r.ok())
    r = c.QueryText("CREATE DATABASE `" + params_.database + "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  if (r.ok()) r = c.QueryText("USE `" + params_.database + "`");
  if (!r.ok()) {
    error_ = r.status().message();
    return;
  }
  if (!schema_file.empty()) {
    const std::string script = ReadFile(std::string(QUILLON_SOURCE_DIR) + "/" + schema_file);
    if (script.empty()) {
      error_ = "cannot read " + schema_file;
      return;
    }
    auto s = RunScript(c, script);
    if (!s.ok()) error_ = s.message();
  }
  // Made here, not on first use: tests call pool() from many threads at once.
  pool_ = std::make_unique<db::Pool>(params_);
}

TestDatabase::~TestDatabase() {
  // The pool goes first, so it no longer holds connections to the database being dropped.
  pool_.reset();
  if (params_.database.empty() || params_.host.empty()) return;
  common::ConnectionParams server = params_;
  server.database.clear();
  auto conn = db::Connection::Open(server);
  if (conn.ok()) (void)(*conn)->QueryText("DROP DATABASE IF EXISTS `" + params_.database + "`");
}

db::Pool& TestDatabase::pool() {
  if (!pool_) pool_ = std::make_unique<db::Pool>(params_);  // only when construction failed early
  return *pool_;
}

// A failed ASSERT_TRUE leaves only this method; the calling test runs on.
void TestDatabase::Exec(const std::string& sql) {
  auto lease = pool().Acquire();
  ASSERT_TRUE(lease.ok()) << lease.status().message();
  auto s = RunScript(**lease, sql);
  ASSERT_TRUE(s.ok()) << s.message() << "\nin: " << sql;
}

// SQL NULL comes back as "NULL" and an empty result as ""; a failed query also gives "" but marks
// the test failed.
std::string TestDatabase::Scalar(const std::string& sql) {
  auto r = pool().Query(sql);
  if (!r.ok()) {
    ADD_FAILURE() << r.status().message() << "\nin: " << sql;
    return "";
  }
  if (r->rows.empty() || r->rows[0].size() == 0) return "";
  const auto& v = r->rows[0][0];
  return v ? *v : "NULL";
}

}  // namespace testing_support
