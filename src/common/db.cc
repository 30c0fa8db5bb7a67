/*
 * Sends SQL to the server and turns its rows and errors into plain values. A pool call borrows a
 * connection through Acquire; the connection asks the gate, finds or prepares the statement,
 * binds, executes and copies the rows out; the end of the lease hands the connection to Release.
 * Failures meet in two fields of the connection: last_error_, which the pool's retry loops read,
 * and broken_, which stays set once set and makes Release drop the connection. A retry decision
 * must therefore read last_error_ before another statement runs on that connection.
 */
#include "common/db.h"

#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

namespace db {
namespace {

constexpr unsigned kConnectTimeoutSeconds = 5;
// A statement that takes longer than this is given up as failed; it bounds
// how long a thread can hang on a server that stopped answering.
constexpr unsigned kReadWriteTimeoutSeconds = 300;
// Column values up to this size are read in one go; longer ones are fetched
// again in full.
constexpr unsigned long kInlineColumnBytes = 512;
// Statement texts that embed numbers are distinct texts; this bounds how
// many prepared statements one connection keeps on the server.
constexpr size_t kMaxPreparedPerConnection = 128;

// Shared by every connection of the process and not owned. Replacing it does not wait for a Before
// call already running on another thread, so a gate must outlive such calls.
std::atomic<StatementGate*> g_gate{nullptr};

void LibraryInit() {
  // The client library's initialization must not run on two threads at once; call_once makes
  // concurrent first connections wait for one run of it.
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

}  // namespace

StatementGate* SetStatementGate(StatementGate* gate) { return g_gate.exchange(gate, std::memory_order_acq_rel); }

// A code listed here makes Fail, FailStmt and PassGate mark the connection broken for good. Other
// codes, such as 1213 for a deadlock, fail the statement but keep the connection in use.
bool IsConnectionError(unsigned code) {
  switch (code) {
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_LOST_EXTENDED:
    // Here the socket may still be up, but the client and server no longer agree on whose turn it
    // is, so the connection is given up like a lost one.
    case CR_COMMANDS_OUT_OF_SYNC:
    case ER_CONNECTION_KILLED:
    case ER_SERVER_SHUTDOWN:
    case ER_NEW_ABORTING_CONNECTION:
    case 4031:                  // the server closed an idle connection (wait_timeout)
    case ER_UNKNOWN_COM_ERROR:  // 1047: a Galera node outside its cluster
      return true;
    default:
      return false;
  }
}

// Returns a reference, so NULL needs a string that outlives the call: the static one. The index is
// not checked and must be below size().
const std::string& Row::Text(size_t i) const {
  static const std::string kEmpty;
  const Value& v = values_[i];
  return v ? *v : kEmpty;
}

// Compares names byte for byte, so case matters. When two columns share a name, the first one
// wins.
int ResultSet::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// A NULL in the first row also reads as empty, so callers cannot tell it from a missing row or
// column.
std::string ResultSet::FirstText(std::string_view name) const {
  const int i = ColumnIndex(name);
  if (i < 0 || rows.empty()) return {};
  return rows[0].Text(static_cast<size_t>(i));
}

// A cached statement. The parameter count and column names are read once, when it is prepared, and
// serve every later run. It owns the handle, so erasing the map entry closes the statement.
struct Connection::Prepared {
  MYSQL_STMT* stmt = nullptr;
  unsigned param_count = 0;
  std::vector<std::string> columns;
  ~Prepared() {
    if (stmt) mysql_stmt_close(stmt);
  }
};

Result<std::unique_ptr<Connection>> Connection::Open(const common::ConnectionParams& p) {
  LibraryInit();
  // From here on the destructor closes the handle, so each early return below frees a half-opened
  // connection.
  std::unique_ptr<Connection> conn(new Connection());
  conn->mysql_ = mysql_init(nullptr);
  if (!conn->mysql_) return Status::Internal("connect: out of memory");
  // The options must be set before mysql_real_connect, which is what applies them.
  unsigned timeout = kConnectTimeoutSeconds;
  mysql_options(conn->mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  unsigned rw_timeout = kReadWriteTimeoutSeconds;
  mysql_options(conn->mysql_, MYSQL_OPT_READ_TIMEOUT, &rw_timeout);
  mysql_options(conn->mysql_, MYSQL_OPT_WRITE_TIMEOUT, &rw_timeout);
  mysql_options(conn->mysql_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // A silent reconnect would lose the open transaction and the prepared statements without setting
  // broken_; with it off, a lost connection surfaces as an error.
  my_bool reconnect = 0;
  mysql_options(conn->mysql_, MYSQL_OPT_RECONNECT, &reconnect);
  const unsigned port = p.ToPort();
  if (!mysql_real_connect(conn->mysql_, p.host.c_str(), p.user.c_str(), p.password.c_str(),
                          p.database.empty() ? nullptr : p.database.c_str(), port, nullptr, 0)) {
    return Status::Unavailable(std::string("connect: ") + mysql_error(conn->mysql_));
  }
  conn->database_ = p.database;
  return conn;
}

Connection::~Connection() {
  // Closing a statement uses the connection's handle, so the statements go first. Left to member
  // destruction, they would be closed after mysql_close.
  prepared_.clear();
  if (mysql_) mysql_close(mysql_);
}

uint64_t Connection::ServerThreadId() const { return mysql_thread_id(mysql_); }

// Call it right after the failed library call, since the next call on the handle may overwrite the
// code and the message. The status depends on broken_, not on this code alone: once broken, every
// failure is kUnavailable.
Status Connection::Fail(std::string_view step) {
  const unsigned code = mysql_errno(mysql_);
  last_error_ = code;
  if (IsConnectionError(code)) broken_ = true;
  return Status(broken_ ? common::StatusCode::kUnavailable : common::StatusCode::kIoError,
                std::string(step) + ": " + mysql_error(mysql_));
}

// Like Fail, but statement calls keep their error on the statement handle, so it must be read
// before that handle is closed.
Status Connection::FailStmt(std::string_view step, MYSQL_STMT* stmt) {
  const unsigned code = mysql_stmt_errno(stmt);
  last_error_ = code;
  if (IsConnectionError(code)) broken_ = true;
  return Status(broken_ ? common::StatusCode::kUnavailable : common::StatusCode::kIoError,
                std::string(step) + ": " + mysql_stmt_error(stmt));
}

Status Connection::PassGate(std::string_view step, std::string_view sql) {
  StatementGate* gate = g_gate.load(std::memory_order_acquire);
  if (gate == nullptr) return Status::Ok();
  // The answer is treated like a server error: 1213 sets last_error_ and gives kIoError, so the
  // pool's retry loops run; 1047 also sets broken_ and gives kUnavailable.
  const unsigned code = gate->Before(database_, sql);
  if (code == 0) return Status::Ok();
  last_error_ = code;
  if (IsConnectionError(code)) broken_ = true;
  return Status(broken_ ? common::StatusCode::kUnavailable : common::StatusCode::kIoError,
                std::string(step) + ": refused by the statement gate (error " + std::to_string(code) + ")");
}

void Connection::Forget(std::string_view sql) { prepared_.erase(std::string(sql)); }

// The returned pointer belongs to the cache. It is valid until Forget drops this text or a later
// Prepare empties the full cache.
Result<Connection::Prepared*> Connection::Prepare(std::string_view sql) {
  if (broken_) return Status::Unavailable("prepare: the connection is broken");
  auto it = prepared_.find(std::string(sql));
  if (it != prepared_.end()) return it->second.get();
  // The whole cache is emptied rather than one entry picked: with 128 texts held, the 129th
  // distinct one closes them all and is then the only entry.
  if (prepared_.size() >= kMaxPreparedPerConnection) prepared_.clear();

  auto prepared = std::make_unique<Prepared>();
  prepared->stmt = mysql_stmt_init(mysql_);
  if (!prepared->stmt) return Fail("prepare");
  if (mysql_stmt_prepare(prepared->stmt, sql.data(), sql.size()) != 0) {
    return FailStmt("prepare", prepared->stmt);
  }
  prepared->param_count = mysql_stmt_param_count(prepared->stmt);
  // There is no metadata for a statement that returns no rows, such as an UPDATE; columns then
  // stays empty.
  if (MYSQL_RES* meta = mysql_stmt_result_metadata(prepared->stmt)) {
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    prepared->columns.reserve(n);
    for (unsigned i = 0; i < n; ++i) prepared->columns.emplace_back(fields[i].name, fields[i].name_length);
    mysql_free_result(meta);
  }
  Prepared* raw = prepared.get();
  prepared_.emplace(std::string(sql), std::move(prepared));
  return raw;
}

// The one path for prepared statements, shared by Query and Execute; exec is null for Query. The
// statement is executed at most twice, the second time only after the server asked for a new
// prepare.
Result<ResultSet> Connection::Run(std::string_view sql, const Params& params, ExecResult* exec) {
  // Cleared first so that a failure without a server code, such as a wrong parameter count, does
  // not leave an old 1213 behind that would make the pool retry.
  last_error_ = 0;
  if (broken_) return Status::Unavailable("prepare: the connection is broken");
  // Asked outside the loop, so a second prepare does not pass the gate twice.
  if (Status s = PassGate("execute", sql); !s.ok()) return s;
  for (int attempt = 0;; ++attempt) {
    auto prepared = Prepare(sql);
    if (!prepared.ok()) return prepared.status();
    Prepared* p = *prepared;
    MYSQL_STMT* stmt = p->stmt;
    // The bind call takes a bare array and reads as many entries as the statement has parameters,
    // so a shorter list would be read past its end.
    if (params.size() != p->param_count) {
      return Status::Invalid("bind: the statement takes " + std::to_string(p->param_count) + " parameters, " +
                             std::to_string(params.size()) + " given");
    }

    // The binds point into ints and lengths, so these are sized once and never grow; all three
    // must stay alive until the execute call has read them.
    std::vector<MYSQL_BIND> binds(params.size());
    std::vector<long long> ints(params.size());
    std::vector<unsigned long> lengths(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      MYSQL_BIND& b = binds[i];
      std::memset(&b, 0, sizeof b);
      const Param& param = params[i];
      if (param.is_null()) {
        b.buffer_type = MYSQL_TYPE_NULL;
      } else if (param.is_int()) {
        ints[i] = param.as_int();
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &ints[i];
      } else {
        const std::string_view text = param.as_text();
        lengths[i] = text.size();
        b.buffer_type = MYSQL_TYPE_STRING;
        // The library only reads bound input buffers.
        b.buffer = const_cast<char*>(text.data());
        b.buffer_length = text.size();
        b.length = &lengths[i];
      }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0) return FailStmt("bind", stmt);

    if (mysql_stmt_execute(stmt) != 0) {
      // The server may drop a prepared statement when the tables it reads
      // change shape; prepare it again once.
      if (mysql_stmt_errno(stmt) == ER_NEED_REPREPARE && attempt == 0) {
        Forget(sql);
        continue;
      }
      // The error is read before Forget, which closes the statement and its message with it. A
      // failed text is prepared afresh next time; on a broken connection the cache goes with the
      // connection.
      Status s = FailStmt("execute", stmt);
      if (!broken_) Forget(sql);
      return s;
    }

    ResultSet result;
    const unsigned field_count = mysql_stmt_field_count(stmt);
    if (field_count > 0) {
      result.columns = p->columns;
      std::vector<MYSQL_BIND> out(field_count);
      // One set of buffers serves every row: each fetch overwrites it, so values are copied out
      // before the next fetch.
      std::vector<std::array<char, kInlineColumnBytes>> buffers(field_count);
      std::vector<unsigned long> out_lengths(field_count);
      std::vector<my_bool> nulls(field_count);
      std::vector<my_bool> errors(field_count);
      for (unsigned i = 0; i < field_count; ++i) {
        MYSQL_BIND& b = out[i];
        std::memset(&b, 0, sizeof b);
        // Asking for strings makes the library convert numbers and dates, so every column arrives
        // as text.
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = buffers[i].data();
        b.buffer_length = kInlineColumnBytes;
        b.length = &out_lengths[i];
        b.is_null = &nulls[i];
        b.error = &errors[i];
      }
      if (mysql_stmt_bind_result(stmt, out.data()) != 0) {
        // The error is taken before the result is freed. Freeing discards the unread rows, which
        // would otherwise block the next statement on this connection.
        Status s = FailStmt("read", stmt);
        mysql_stmt_free_result(stmt);
        return s;
      }
      while (true) {
        const int rc = mysql_stmt_fetch(stmt);
        if (rc == MYSQL_NO_DATA) break;
        // Only 1 is an error. A fetch that reports truncated data goes on, because long columns
        // are read again below.
        if (rc == 1) {
          Status s = FailStmt("read", stmt);
          mysql_stmt_free_result(stmt);
          return s;
        }
        std::vector<Value> values(field_count);
        for (unsigned i = 0; i < field_count; ++i) {
          if (nulls[i]) continue;
          const unsigned long len = out_lengths[i];
          // The length is that of the whole value even when the buffer holds only its start. A
          // value of 512 bytes is taken from the buffer; one of 2000 bytes leaves 512 there and is
          // fetched again from offset 0 into a string of 2000.
          if (len <= kInlineColumnBytes) {
            values[i].emplace(buffers[i].data(), len);
            continue;
          }
          std::string full(len, '\0');
          MYSQL_BIND b;
          std::memset(&b, 0, sizeof b);
          unsigned long got = 0;
          b.buffer_type = MYSQL_TYPE_STRING;
          b.buffer = full.data();
          b.buffer_length = len;
          b.length = &got;
          if (mysql_stmt_fetch_column(stmt, &b, i, 0) != 0) {
            Status s = FailStmt("read", stmt);
            mysql_stmt_free_result(stmt);
            return s;
          }
          full.resize(std::min(got, len));
          values[i] = std::move(full);
        }
        result.rows.emplace_back(std::move(values));
      }
      mysql_stmt_free_result(stmt);
    }
    if (exec) {
      exec->affected_rows = mysql_stmt_affected_rows(stmt);
      exec->insert_id = mysql_stmt_insert_id(stmt);
    }
    return result;
  }
}

Result<ResultSet> Connection::Query(std::string_view sql, const Params& params) { return Run(sql, params, nullptr); }

// Rows the statement may return are read and dropped, which leaves the connection ready for the
// next statement.
Result<ExecResult> Connection::Execute(std::string_view sql, const Params& params) {
  ExecResult exec;
  auto r = Run(sql, params, &exec);
  if (!r.ok()) return r.status();
  return exec;
}

Result<ResultSet> Connection::QueryText(std::string_view sql) {
  last_error_ = 0;
  if (broken_) return Status::Unavailable("query: the connection is broken");
  if (Status s = PassGate("query", sql); !s.ok()) return s;
  if (mysql_real_query(mysql_, sql.data(), sql.size()) != 0) return Fail("query");
  ResultSet result;
  MYSQL_RES* res = mysql_store_result(mysql_);
  if (!res) {
    // A null result has two meanings: the statement returns no rows, or reading them failed. A
    // non-zero field count means rows were due, so it is a failure.
    if (mysql_field_count(mysql_) != 0) return Fail("read");
    return result;
  }
  const unsigned n = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  for (unsigned i = 0; i < n; ++i) result.columns.emplace_back(fields[i].name, fields[i].name_length);
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    // The lengths hold for the current row only, and keep values with zero bytes inside whole.
    unsigned long* lengths = mysql_fetch_lengths(res);
    std::vector<Value> values(n);
    for (unsigned i = 0; i < n; ++i) {
      if (row[i]) values[i].emplace(row[i], lengths[i]);
    }
    result.rows.emplace_back(std::move(values));
  }
  mysql_free_result(res);
  return result;
}

Status Connection::Begin() {
  static constexpr std::string_view kStart = "START TRANSACTION";
  last_error_ = 0;
  if (broken_) return Status::Unavailable("begin: the connection is broken");
  if (Status s = PassGate("begin", kStart); !s.ok()) return s;
  if (mysql_real_query(mysql_, kStart.data(), kStart.size()) != 0) return Fail("begin");
  return Status::Ok();
}

Status Connection::Commit() {
  last_error_ = 0;
  if (Status s = PassGate("commit", "COMMIT"); !s.ok()) return s;
  if (mysql_commit(mysql_) != 0) return Fail("commit");
  return Status::Ok();
}

// A successful rollback leaves last_error_ alone: Transact reads it after the rollback to learn
// why the transaction failed.
Status Connection::Rollback() {
  if (mysql_rollback(mysql_) != 0) return Fail("rollback");
  return Status::Ok();
}

Status Connection::Ping() {
  if (mysql_ping(mysql_) != 0) {
    // Any failed ping counts as a dead connection, whatever its code, and last_error_ is not
    // updated.
    broken_ = true;
    return Status::Unavailable(std::string("ping: ") + mysql_error(mysql_));
  }
  return Status::Ok();
}

// ---------------------------------------------------------------------------

Pool::Pool(common::ConnectionParams params, size_t max_idle, const common::Clock& clock)
    : params_(std::move(params)), max_idle_(max_idle), clock_(clock) {}

Pool::~Pool() = default;

Result<std::unique_ptr<Pool>> Pool::Open(std::string_view connection_string, size_t max_idle) {
  // No server is contacted here; a wrong host or password shows up at the first Acquire.
  auto params = common::ParseConnectionString(connection_string);
  if (!params.ok()) return params.status();
  return std::make_unique<Pool>(std::move(params).value(), max_idle);
}

Pool::Lease::~Lease() {
  // A lease that was moved from holds no connection and gives nothing back.
  if (pool_ && conn_) pool_->Release(std::move(conn_));
}

Result<Pool::Lease> Pool::Acquire() {
  while (true) {
    Idle idle;
    bool suspect = false;
    {
      // The lock covers only taking an entry. Pinging and connecting wait on the network, so they
      // run without it and do not hold up other threads.
      common::MutexLock lock(mu_);
      if (idle_.empty()) break;
      idle = std::move(idle_.back());
      idle_.pop_back();
      suspect = idle.since < suspect_before_;
    }
    const auto now = clock_.Now();
    if (suspect || now - idle.since > kPingAfterIdle) {
      if (!idle.conn->Ping().ok()) continue;  // dead: drop it and look again
    }
    // Counted only once a usable connection is in hand, so each count is matched by the one
    // Release takes off.
    in_use_.fetch_add(1, std::memory_order_relaxed);
    return Lease(this, std::move(idle.conn));
  }
  auto conn = Connection::Open(params_);
  if (!conn.ok()) {
    connect_errors_.fetch_add(1, std::memory_order_relaxed);
    return conn.status();
  }
  in_use_.fetch_add(1, std::memory_order_relaxed);
  return Lease(this, std::move(conn).value());
}

void Pool::Release(std::unique_ptr<Connection> conn) {
  in_use_.fetch_sub(1, std::memory_order_relaxed);
  const auto now = clock_.Now();
  common::UniqueLock lock(mu_);
  // Example: a connection idle for 4 seconds is normally handed out without a ping, but if another
  // one breaks meanwhile, its since is earlier than suspect_before_ and it is pinged.
  if (conn->broken()) {
    // A connection that died usually means the server restarted: the other
    // idle connections are likely dead too, so check each before reuse.
    suspect_before_ = now;
  } else if (idle_.size() < max_idle_) {
    idle_.push_back(Idle{std::move(conn), now});
    return;
  }
  lock.unlock();
  conn.reset();  // closes the socket outside the lock
}

// Three separate relaxed loads, so the numbers need not belong to the same instant.
Pool::Counts Pool::counts() const {
  Counts c;
  c.in_use = in_use_.load(std::memory_order_relaxed);
  c.connect_errors = connect_errors_.load(std::memory_order_relaxed);
  c.retries = retries_.load(std::memory_order_relaxed);
  return c;
}

size_t Pool::IdleCount() const {
  common::MutexLock lock(mu_);
  return idle_.size();
}

namespace {

// Attempts count from 1, so the pauses are 20, 40 and 60 ms; the fourth attempt is the last and
// has no pause after it.
void DeadlockPause(int attempt) { std::this_thread::sleep_for(Pool::kDeadlockPauseStep * attempt); }

}  // namespace

Result<ResultSet> Pool::Query(std::string_view sql, const Params& params) {
  bool reconnected = false;
  for (int attempt = 1;; ++attempt) {
    auto lease = Acquire();
    if (!lease.ok()) return lease.status();
    auto r = (*lease)->Query(sql, params);
    if (r.ok()) return r;
    // Leaving the iteration ends the lease, so Release drops the dead connection and marks the
    // idle ones suspect before the next Acquire. This happens once per call and uses up one of the
    // attempts.
    if ((*lease)->broken() && !reconnected) {
      reconnected = true;
      retries_.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    if (LostWriteRace((*lease)->last_error()) && attempt < kDeadlockAttempts) {
      retries_.fetch_add(1, std::memory_order_relaxed);
      DeadlockPause(attempt);
      continue;
    }
    return r;
  }
}

Result<ExecResult> Pool::Execute(std::string_view sql, const Params& params) {
  for (int attempt = 1;; ++attempt) {
    auto lease = Acquire();
    if (!lease.ok()) return lease.status();
    auto r = (*lease)->Execute(sql, params);
    // A lost connection is not in LostWriteRace, so it ends the loop here and the write is not
    // sent twice.
    if (r.ok() || !LostWriteRace((*lease)->last_error()) || attempt >= kDeadlockAttempts) return r;
    retries_.fetch_add(1, std::memory_order_relaxed);
    DeadlockPause(attempt);
  }
}

Status Pool::Transact(const TransactionBody& body, int* attempts) {
  // Stays 0 when no connection could be had or the transaction could not be started, since the
  // body did not run.
  if (attempts) *attempts = 0;
  for (int attempt = 1;; ++attempt) {
    auto lease = Acquire();
    if (!lease.ok()) return lease.status();
    Connection& conn = **lease;
    Status s;
    {
      // The inner scope makes the rollback happen before the pause, so no locks are held while
      // sleeping, and before the lease returns the connection to the pool.
      Transaction tx(&conn);
      s = tx.begin_status();
      if (s.ok()) {
        if (attempts) *attempts = attempt;
        s = body(conn);
        if (s.ok()) s = tx.Commit();
      }
    }  // rolled back here unless committed
    // last_error_ is the code of the connection's latest call, so the body must not run another
    // statement after the one that failed: a success would clear the 1213 and with it the retry.
    if (s.ok() || !LostWriteRace(conn.last_error()) || attempt >= kDeadlockAttempts) return s;
    retries_.fetch_add(1, std::memory_order_relaxed);
    DeadlockPause(attempt);
  }
}

Status Pool::Ping() {
  auto lease = Acquire();
  if (!lease.ok()) return lease.status();
  return (*lease)->Ping();
}

// ---------------------------------------------------------------------------

Transaction::Transaction(Connection* conn) : conn_(conn) {
  // If this fails, open_ stays false and the destructor sends no rollback.
  begin_ = conn_->Begin();
  open_ = begin_.ok();
}

Transaction::~Transaction() {
  if (open_) (void)conn_->Rollback();
}

Status Transaction::Commit() {
  // After a failed start the caller gets that error again; a second Commit after a successful one
  // gets the internal error.
  if (!open_) return begin_.ok() ? Status::Internal("commit: the transaction is not open") : begin_;
  // A commit that failed leaves the transaction open on the connection;
  // the destructor rolls it back, so its writes never reach the next user
  // of a pooled connection.
  Status s = conn_->Commit();
  if (s.ok()) open_ = false;
  return s;
}

}  // namespace db
