// The access log (QUILLON_ACCESS_LOG=FILE, off by default): one line per
// answer in the combined log format with the virtual host first, as
// Apache's vhost_combined writes it and log analysers (GoAccess's VCOMBINED)
// read it:
//
//   example.com:80 203.0.113.9 - - [16/Dec/2026:09:12:01 +0800] "GET /list?w=3&d=1 HTTP/1.1" 200 5120 "-" "Mozilla/5.0"
//
// Client text (host, request line, referer, agent) is escaped as Apache
// does: '"' and '\' get a backslash, control bytes and bytes above 0x7e
// become "\xhh" (in the unquoted host and client blanks too), so a line
// cannot be forged or cut and every field stays one token. An empty field is "-", as is a body of no bytes.
//
// Lines go through the console's buffered writer (common/console_writer.h):
// a request only copies its line into memory and never waits for the disk;
// when the buffer is full the line is dropped and counted (the metrics show
// the count; the file gets no report line, which would break its format).
// The file has a size cap with one previous file kept, as the console file
// (QUILLON_ACCESS_LOG_MAX in MiB), for installations without logrotate;
// with logrotate, SIGUSR1 reopens the file by its name (Reopen).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "common/console_writer.h"
#include "common/net/server.h"
#include "common/status.h"

namespace http {

inline constexpr const char* kAccessLogEnv = "QUILLON_ACCESS_LOG";
inline constexpr const char* kAccessLogMaxEnv = "QUILLON_ACCESS_LOG_MAX";
inline constexpr int64_t kDefaultAccessLogMiB = 1024;

// The client address the log shows for a request. Today the peer's address;
// the one place where a trusted proxy's X-Forwarded-For will come in.
std::string_view LoggedClient(const net::AccessRecord& record);

// Appends `text` escaped as described above ("-" when empty).
void AppendLogField(std::string* out, std::string_view text);
// The same with blanks escaped too ("\x20"): the unquoted fields (host,
// client), which must stay one token.
void AppendLogToken(std::string* out, std::string_view text);

// The line, with its line break, for the given local time (tm_gmtoff gives
// the zone).
std::string FormatAccessLine(const net::AccessRecord& record, const std::tm& local_time);

class AccessLog {
 public:
  // Opens (appends to, or makes with mode 0600) `path` with a cap of
  // `max_bytes`. With `start_thread` false nothing is written until Flush
  // (tests).
  static common::Result<std::unique_ptr<AccessLog>> Open(const std::string& path, uint64_t max_bytes,
                                                         bool start_thread = true);
  // Writes what is queued.
  ~AccessLog();

  // Formats the line and hands it to the writer; never waits.
  void Write(const net::AccessRecord& record);
  // The next write goes to a file opened again by its name: the one
  // logrotate renamed keeps what was written before. Safe from any thread
  // (and cheap: only a flag is set).
  void Reopen();
  // Writes what is queued now.
  void Flush();
  uint64_t dropped() const { return writer_->dropped_total(); }

 private:
  class Sink;
  AccessLog() = default;
  Sink* sink_ = nullptr;  // owned by writer_
  std::unique_ptr<common::ConsoleWriter> writer_;
};

}  // namespace http
