/*
 * Tests the access log in three ways: the exact text of a formatted line, whether GoAccess accepts
 * what a live server logs, and what happens to the file on reopen and at its size cap. The format
 * tests pass a fixed record and time straight to the formatter, so they need neither clock nor
 * file. The log tests open the log without its thread and call Flush themselves, so the lines are
 * on disk before the file is read back. Each of those works in a temporary folder of its own.
 */
#include "kernel/http/access_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/net/testing/raw_client.h"
#include "kernel/http/page_server.h"

namespace http {
namespace {

namespace fs = std::filesystem;
using net::testing::RawClient;

// A file that cannot be opened reads as an empty string, so its absence shows only in the caller's
// checks.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of its own under the temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/access_log_test_XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// 16 Dec 2026, 09:05:07 at UTC+08:00.
std::tm Moment(long gmtoff = 8 * 3600) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // Months count from 0, so 11 is December.
  t.tm_mon = 11;
  t.tm_mday = 16;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  // Seconds east of UTC. The clock fields stay the same for any offset, so the cases expect
  // 09:05:07 with only the zone text changing: -(3 * 3600 + 30 * 60) = -12600 prints as -0330.
  t.tm_gmtoff = gmtoff;
  return t;
}

net::AccessRecord Record() {
  net::AccessRecord r;
  r.status = 200;
  r.method = "GET";
  r.target = "/list?w=3&d=1";
  r.client = "203.0.113.9";
  r.host = "example.com";
  r.local_port = 80;
  r.body_bytes = 5120;
  return r;
}

TEST(AccessLine, Format) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each edits a fresh
    // Record().
    void (*change)(net::AccessRecord&);
    long gmtoff;
    const char* line;
  };
  const Case cases[] = {
      {"plain", [](net::AccessRecord&) {}, 8 * 3600,
       "example.com:80 203.0.113.9 - - [16/Dec/2026:09:05:07 +0800] \"GET /list?w=3&d=1 HTTP/1.1\" 200 5120 \"-\" "
       "\"-\"\n"},
      {"host's port dropped, the listener's shown; zone west of UTC",
       [](net::AccessRecord& r) {
         // The two ports differ so that the expected 8090 can only have come from local_port.
         r.host = "example.com:8080";
         r.local_port = 8090;
         r.http_version = 10;
         r.referer = "http://a.example/";
         r.user_agent = "Mozilla/5.0 (X11)";
       },
       -(3 * 3600 + 30 * 60),
       "example.com:8090 203.0.113.9 - - [16/Dec/2026:09:05:07 -0330] \"GET /list?w=3&d=1 HTTP/1.0\" 200 5120 "
       "\"http://a.example/\" \"Mozilla/5.0 (X11)\"\n"},
      {"IPv6 host and client",
       [](net::AccessRecord& r) {
         // The port must be cut after the closing bracket, not at the first colon, which belongs
         // to the address.
         r.host = "[::1]:8080";
         r.client = "::1";
       },
       0, "[::1]:80 ::1 - - [16/Dec/2026:09:05:07 +0000] \"GET /list?w=3&d=1 HTTP/1.1\" 200 5120 \"-\" \"-\"\n"},
      {"quotes, backslashes, control and non-ASCII bytes escaped",
       [](net::AccessRecord& r) {
         // Quote and backslash get a backslash; control and non-ASCII bytes become \x and two hex
         // digits, byte by byte, so the three bytes at the end give three escapes.
         r.target = "/a\"b\\c\x1b[31m\n\xe4\xb8\xad";
         r.user_agent = "bot \"x\"\r\n";
         r.referer = "\x7f";
         r.host = "ex ample\".com";
       },
       0,
       "ex\\x20ample\\\".com:80 203.0.113.9 - - [16/Dec/2026:09:05:07 +0000] "
       "\"GET /a\\\"b\\\\c\\x1b[31m\\x0a\\xe4\\xb8\\xad HTTP/1.1\" 200 5120 \"\\x7f\" \"bot \\\"x\\\"\\x0d\\x0a\"\n"},
      {"no request line, no host, no body",
       [](net::AccessRecord& r) {
         // With "-" for both method and target the quoted request shrinks to a single "-", without
         // the HTTP version. The empty host and the zero byte count print as "-" too.
         r.method = "-";
         r.target = "-";
         r.host = "";
         r.status = 400;
         r.body_bytes = 0;
       },
       0, "-:80 203.0.113.9 - - [16/Dec/2026:09:05:07 +0000] \"-\" 400 - \"-\" \"-\"\n"},
  };
  for (const Case& c : cases) {
    net::AccessRecord r = Record();
    c.change(r);
    EXPECT_EQ(FormatAccessLine(r, Moment(c.gmtoff)), c.line) << c.name;
  }
}

TEST(AccessLine, UnquotedFieldsStayOneToken) {
  // A blank in the host or client would shift every later field for the
  // analyser; in the quoted fields (agent, referer) blanks are plain text.
  std::string token, field;
  // The tab is escaped by both functions, the blank only by the token one.
  AppendLogToken(&token, "a b\tc");
  AppendLogField(&field, "a b\tc");
  EXPECT_EQ(token, "a\\x20b\\x09c");
  EXPECT_EQ(field, "a b\\x09c");
}

// GoAccess's verdict on `file`: total and failed requests.
std::pair<int, int> GoAccessCounts(const fs::path& file, const fs::path& dir) {
  const fs::path json = dir / "report.json";
  // VCOMBINED expects the virtual host and port ahead of the combined fields. Ignoring the global
  // configuration keeps the machine's own GoAccess settings out of the result.
  const std::string command = std::string(QUILLON_GOACCESS) + " " + file.string() +
                              " --log-format=VCOMBINED --no-global-config -o " + json.string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const std::string report = ReadAll(json);
  // Takes the number after the first "key": in the report; the 3 skips two quotes and the colon. A
  // missing key gives -1, which can never equal an expected count.
  auto number = [&](const std::string& key) {
    const size_t at = report.find("\"" + key + "\":");
    return at == std::string::npos ? -1 : std::atoi(report.c_str() + at + key.size() + 3);
  };
  return {number("total_requests"), number("failed_requests")};
}

TEST(AccessLog, GoAccessReadsEveryLineAServerWrites) {
  TempDir dir;
  const fs::path file = dir.path() / "access.log";
  // The cap of 1048576 bytes is far above what these few lines need, so no rotation takes lines
  // out of the file read below.
  auto log = AccessLog::Open(file.string(), 1 << 20, /*start_thread=*/false);
  ASSERT_TRUE(log.ok()) << log.status().message();
  ServerOptions options;
  options.log_requests = false;
  // The callback holds a bare pointer, so the log must outlive the server; declaring it first
  // ensures that.
  options.observe = [l = log->get()](const net::AccessRecord& r) { l->Write(r); };
  PageServer server(
      [](const Request& r) {
        if (r.path == "/missing") return Response::NotFound();
        return Response::Html("page " + r.path);
      },
      options);
  // Port 0 lets the system pick a free port, which the clients then get from server.port().
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  server.Start();
  // What clients send, well-formed or not.
  const std::string requests[] = {
      "GET / HTTP/1.1\r\nHost: example.com\r\nUser-Agent: Mozilla/5.0 (X11; Linux)\r\n\r\n",
      "GET /list?w=1&d=2 HTTP/1.0\r\nHost: example.com:8080\r\nReferer: http://a.example/?q=\"x\"\r\n\r\n",
      "HEAD /missing HTTP/1.1\r\nHost: [::1]\r\nUser-Agent: \"quoted\" \\ agent \xe4\xb8\xad\r\n\r\n",
      "GET /%22%5C%0A?x=\xff HTTP/1.1\r\nHost: a\"b c\r\n\r\n",
      "GET / HTTP/1.1\r\n\r\n",  // no Host at all
      "BROKEN\r\n\r\n",          // 400: no request line to log
  };
  for (const std::string& bytes : requests) {
    RawClient c(server.port());
    ASSERT_TRUE(c.Send(bytes));
    // Any non-zero status will do, since some of these requests are meant to be refused.
    EXPECT_NE(c.Read().status, 0) << bytes;
  }
  // The server is stopped and joined before the flush, so that no request is still being logged
  // when the file is read.
  server.Stop();
  server.Join();
  (*log)->Flush();
  const std::string text = ReadAll(file);
  // One newline per request, refused ones included; a raw line break let through from a request
  // would raise the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::size(requests)) << text;
  EXPECT_EQ(GoAccessCounts(file, dir.path()), std::make_pair(static_cast<int>(std::size(requests)), 0)) << text;
  // The lines say what happened.
  EXPECT_NE(text.find("\"HEAD /missing HTTP/1.1\" 404 - \"-\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"GET /list?w=1&d=2 HTTP/1.0\" 200 "), std::string::npos) << text;
  EXPECT_NE(text.find(" 127.0.0.1 - - ["), std::string::npos) << text;
}

TEST(AccessLog, ReopenWritesToTheFileByItsNameAgain) {
  TempDir dir;
  const fs::path file = dir.path() / "access.log";
  const fs::path rotated = dir.path() / "access.log.1";
  auto log = AccessLog::Open(file.string(), 1 << 20, /*start_thread=*/false);
  ASSERT_TRUE(log.ok());
  net::AccessRecord r = Record();
  r.target = "/before";
  (*log)->Write(r);
  (*log)->Flush();
  // What logrotate does: rename, then signal.
  fs::rename(file, rotated);
  // A rename does not affect an open file, so this line must follow the old file to its new name.
  r.target = "/renamed";
  (*log)->Write(r);
  (*log)->Flush();  // no reopen asked: still the renamed file
  (*log)->Reopen();
  r.target = "/after";
  (*log)->Write(r);
  (*log)->Flush();
  const std::string old_text = ReadAll(rotated);
  const std::string new_text = ReadAll(file);
  EXPECT_NE(old_text.find("/before"), std::string::npos);
  EXPECT_NE(old_text.find("/renamed"), std::string::npos);
  // The reopened file has to start afresh under the old name, without the earlier lines.
  EXPECT_EQ(new_text.find("/before"), std::string::npos);
  EXPECT_NE(new_text.find("/after"), std::string::npos);
}

TEST(AccessLog, TheCapRotatesBetweenLines) {
  TempDir dir;
  const fs::path file = dir.path() / "access.log";
  const uint64_t cap = 400;
  auto log = AccessLog::Open(file.string(), cap, /*start_thread=*/false);
  ASSERT_TRUE(log.ok());
  // Each line is 106 bytes, so three (318) fit under the cap of 400 and a fourth (424) does not;
  // ten lines must therefore rotate.
  for (int i = 0; i < 10; ++i) {
    (*log)->Write(Record());
    (*log)->Flush();
  }
  EXPECT_LE(fs::file_size(file), cap);
  ASSERT_TRUE(fs::exists(dir.path() / "access.log.1"));
  EXPECT_LE(fs::file_size(dir.path() / "access.log.1"), cap);
  const std::string text = ReadAll(file);
  // A line split by the rotation would leave this file starting or ending in mid-line.
  EXPECT_TRUE(text.starts_with("example.com:80 ") && text.ends_with("\"-\"\n")) << text;
}

}  // namespace
}  // namespace http
