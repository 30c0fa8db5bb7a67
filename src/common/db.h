// The database layer every program uses: MariaDB Connector/C behind a small
// surface of connections, a pool, and statements with bound parameters.
//
// Values come back as text, NULL told apart from the empty text
// (std::optional<std::string>); the parsing conventions live in text.h.
// Statements are prepared once per connection and kept for its life, so a
// statement text used again on the same connection costs one round trip.
// Nothing here prints; every error carries the server's message.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "common/connection_string.h"
#include "common/lifetime_bound.h"
#include "common/status.h"
#include "common/thread_annotations.h"

struct st_mysql;
struct st_mysql_stmt;

namespace db {

using common::Result;
using common::Status;

// One value of a row: NULL is nullopt.
using Value = std::optional<std::string>;

// A bound parameter: NULL, an integer or a text (bytes passed unchanged).
//
// A text from a string the caller keeps (an lvalue, a view, a literal) is
// kept as a view of it, without a copy: that string must outlive every copy
// of the Param (Clang checks what it can: lifetimebound). A text from a
// temporary string (std::to_string(n), a + b) is moved into the Param, so a
// list built from temporaries never points at freed memory.
class Param {
 public:
  Param(std::nullptr_t) {}                                                         // NOLINT: implicit by design
  Param(int v) : v_(static_cast<int64_t>(v)) {}                                    // NOLINT
  Param(long v) : v_(static_cast<int64_t>(v)) {}                                   // NOLINT
  Param(long long v) : v_(static_cast<int64_t>(v)) {}                              // NOLINT
  Param(unsigned v) : v_(static_cast<int64_t>(v)) {}                               // NOLINT
  Param(std::string_view v) : v_(v) {}                                             // NOLINT
  Param(const std::string& v QUILLON_LIFETIME_BOUND) : v_(std::string_view(v)) {}  // NOLINT
  Param(std::string&& v) : v_(std::move(v)) {}                                     // NOLINT
  Param(const char* v) : v_(std::string_view(v)) {}                                // NOLINT
  // A text that may be NULL.
  Param(const std::optional<std::string>& v QUILLON_LIFETIME_BOUND) {  // NOLINT
    if (v) v_ = std::string_view(*v);
  }
  Param(std::optional<std::string>&& v) {  // NOLINT
    if (v) v_ = std::move(*v);
  }

  bool is_null() const { return std::holds_alternative<std::monostate>(v_); }
  bool is_int() const { return std::holds_alternative<int64_t>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  // Valid while this Param (and, for a view, the caller's string) lives.
  std::string_view as_text() const {
    if (const auto* owned = std::get_if<std::string>(&v_)) return *owned;
    return std::get<std::string_view>(v_);
  }

 private:
  std::variant<std::monostate, int64_t, std::string_view, std::string> v_;
};

using Params = std::vector<Param>;

class Row {
 public:
  Row() = default;
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
  size_t size() const { return values_.size(); }
  const Value& operator[](size_t i) const { return values_[i]; }
  // The value as text, NULL read as "".
  const std::string& Text(size_t i) const;
  std::vector<Value>& values() { return values_; }
  const std::vector<Value>& values() const { return values_; }

 private:
  std::vector<Value> values_;
};

struct ResultSet {
  std::vector<std::string> columns;
  std::vector<Row> rows;

  bool empty() const { return rows.empty(); }
  // Index of a column by name, or -1.
  int ColumnIndex(std::string_view name) const;
  // The first row's value of the named column as text; empty when there is
  // no row or no such column.
  std::string FirstText(std::string_view name) const;
};

struct ExecResult {
  uint64_t affected_rows = 0;
  uint64_t insert_id = 0;
};

// Error codes of the client library that mean the connection itself is gone.
// A Galera node that left its cluster answers every statement with 1047
// ("WSREP has not yet prepared node for application use"); that connection
// is given up too, so the next one, made through the load balancer, reaches
// a node that is in the cluster.
bool IsConnectionError(unsigned error_code);

// ER_LOCK_DEADLOCK: InnoDB chose this transaction as a deadlock's victim, or
// (on a Galera cluster) it lost a certification conflict with a transaction
// committed on another node. Either way the server has rolled the whole
// transaction back, so running it again from its start is safe.
inline constexpr unsigned kErrDeadlock = 1213;
// ER_AUTOINC_READ_FAILED: InnoDB could not take the table's auto-increment
// lock for an INSERT ... SELECT that raced with another insert (seen with
// concurrent existence-tested inserts); the statement had no effect.
inline constexpr unsigned kErrAutoincRead = 1467;

// Whether a statement or transaction that failed with `error_code` lost a
// race with another writer and is safe to run again from its start.
inline bool LostWriteRace(unsigned error_code) { return error_code == kErrDeadlock || error_code == kErrAutoincRead; }

// A seam for tests: a gate every statement of every connection passes just
// before it is sent (prepared and text statements, START TRANSACTION and
// COMMIT; not ROLLBACK, so what failed can always be undone). The gate may
// act meanwhile (another connection may write) or fail the statement: a
// non-zero answer is the server error code the statement then fails with,
// unsent, as if the server had refused it. Programs never install one; tests
// do, through tests/support/statement_faults.h.
class StatementGate {
 public:
  virtual ~StatementGate() = default;
  // `database`: the connection's database; `sql`: the statement text.
  // Called on the thread that runs the statement; 0 lets it through.
  virtual unsigned Before(std::string_view database, std::string_view sql) = 0;
};

// Installs `gate` for the whole process (nullptr removes it) and returns the
// one it replaces. Without a gate a statement costs one atomic load more.
StatementGate* SetStatementGate(StatementGate* gate);

// One open connection. Not thread-safe: one thread uses it at a time.
class Connection {
 public:
  // Connects with the given fields; the character set is utf8mb4, which
  // carries every text the utf8 of the connection string names.
  static Result<std::unique_ptr<Connection>> Open(const common::ConnectionParams& params);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<ResultSet> Query(std::string_view sql, const Params& params = {});
  Result<ExecResult> Execute(std::string_view sql, const Params& params = {});
  // Runs a statement that cannot be prepared (or needs no parameters) over the
  // text protocol; reads its rows if it returns any.
  Result<ResultSet> QueryText(std::string_view sql);

  Status Begin();
  Status Commit();
  Status Rollback();
  Status Ping();

  // True once an error showed that the connection is dead; a pool drops it.
  bool broken() const { return broken_; }
  // The server's or the library's code of the last failed call on this
  // connection, 0 when the last call succeeded.
  unsigned last_error() const { return last_error_; }
  // The server's thread id of this connection.
  uint64_t ServerThreadId() const;

 private:
  Connection() = default;
  struct Prepared;
  Result<Prepared*> Prepare(std::string_view sql);
  Result<ResultSet> Run(std::string_view sql, const Params& params, ExecResult* exec);
  Status Fail(std::string_view step);
  // Asks the installed StatementGate, if any, about `sql`.
  Status PassGate(std::string_view step, std::string_view sql);
  Status FailStmt(std::string_view step, st_mysql_stmt* stmt);
  void Forget(std::string_view sql);

  st_mysql* mysql_ = nullptr;
  std::string database_;
  bool broken_ = false;
  unsigned last_error_ = 0;
  std::unordered_map<std::string, std::unique_ptr<Prepared>> prepared_;
};

// A pool of connections safe for concurrent use: no limit on open
// connections, up to max_idle idle ones kept. A connection that broke is
// dropped when it comes back; an idle one unused for a while (on the pool's
// clock) is pinged before it is handed out, so a server restart costs at
// most one failed statement.
class Pool {
 public:
  static constexpr size_t kDefaultMaxIdle = 1000;
  static constexpr std::chrono::seconds kPingAfterIdle{10};

  // `clock` (not owned) outlives the pool.
  explicit Pool(common::ConnectionParams params, size_t max_idle = kDefaultMaxIdle,
                const common::Clock& clock = common::SystemClock());
  // Parses the connection string; fails only when it does not parse.
  static Result<std::unique_ptr<Pool>> Open(std::string_view connection_string, size_t max_idle = kDefaultMaxIdle);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // A connection lent from the pool, given back when the lease ends.
  class Lease {
   public:
    Lease(Pool* pool, std::unique_ptr<Connection> conn) : pool_(pool), conn_(std::move(conn)) {}
    Lease(Lease&&) noexcept = default;
    Lease& operator=(Lease&&) noexcept = default;
    ~Lease();
    Connection* operator->() const { return conn_.get(); }
    Connection& operator*() const { return *conn_; }

   private:
    Pool* pool_;
    std::unique_ptr<Connection> conn_;
  };

  Result<Lease> Acquire();

  // How often a statement or transaction that lost a deadlock or a
  // certification conflict is run in all, and the pause before the n-th
  // retry (n times the step, so the two sides do not meet again at once).
  static constexpr int kDeadlockAttempts = 4;
  static constexpr std::chrono::milliseconds kDeadlockPauseStep{20};

  // One statement on a pooled connection, in autocommit mode, so a
  // deadlock's victim is the whole statement: it is run again, up to
  // kDeadlockAttempts times in all. A read that fails because its
  // connection had died is tried once more on a new connection; a write is
  // not (it may have been applied before the connection died).
  Result<ResultSet> Query(std::string_view sql, const Params& params = {});
  Result<ExecResult> Execute(std::string_view sql, const Params& params = {});

  // Runs `body` inside one transaction on one pooled connection and commits.
  // When the body or the commit fails with a deadlock (kErrDeadlock), the
  // transaction is rolled back and the whole body runs again, up to
  // kDeadlockAttempts times in all; any other failure rolls back and is
  // returned at once. The body must therefore do nothing outside the
  // database that cannot be done twice, and must return the status of the
  // statement that failed. `attempts`, when given, receives how often the
  // body ran.
  using TransactionBody = std::function<Status(Connection&)>;
  Status Transact(const TransactionBody& body, int* attempts = nullptr);

  // Opens (or takes) a connection and pings it.
  Status Ping();

  const common::ConnectionParams& params() const { return params_; }
  size_t IdleCount() const;

  // For the metrics: connections lent out now, connections that could not
  // be opened, statements and transactions run again (a lost deadlock or
  // write race, a read after its connection died). The pool never waits
  // for a connection: one is opened when none is idle.
  struct Counts {
    int64_t in_use = 0;
    uint64_t connect_errors = 0;
    uint64_t retries = 0;
  };
  Counts counts() const;

 private:
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  void Release(std::unique_ptr<Connection> conn);

  const common::ConnectionParams params_;
  const size_t max_idle_;
  const common::Clock& clock_;
  mutable common::Mutex mu_;
  std::vector<Idle> idle_ GUARDED_BY(mu_);  // most recently returned last
  std::atomic<int64_t> in_use_{0};
  std::atomic<uint64_t> connect_errors_{0};
  std::atomic<uint64_t> retries_{0};
  // Idle connections returned before this moment are pinged before reuse.
  std::chrono::steady_clock::time_point suspect_before_ GUARDED_BY(mu_){};
};

// A transaction on one connection: rolled back unless Commit() succeeded.
class Transaction {
 public:
  explicit Transaction(Connection* conn);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  const Status& begin_status() const { return begin_; }
  Status Commit();

 private:
  Connection* conn_;
  Status begin_;
  bool open_ = false;
};

}  // namespace db
