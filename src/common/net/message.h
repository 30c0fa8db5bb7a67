// What a handler sees of a request and what it gives back.
//
// Handlers never touch a socket: the server (server.h) parses the request
// into a Request, calls the handler on a worker thread, and writes the
// Response. Everything here is plain data, so handlers can be tested without
// a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace net {

struct Request {
  std::string method;      // "GET", "HEAD", ...
  std::string target;      // as sent: path and query, still encoded
  std::string path;        // the path, percent-decoded once
  std::string raw_query;   // the part after "?", still encoded
  std::string host;        // the Host header as sent
  std::string client;      // the peer's address, for the request log
  bool secure = false;     // came over TLS
  std::string user_agent;  // the User-Agent header as sent
  // The X-Forwarded-For headers as sent, several joined by ", "; empty when
  // absent. Believed only from a trusted proxy (kernel/http/client_address.h).
  std::string forwarded_for;
  std::string referer;  // the Referer header as sent, for the access log
  bool accepts_gzip = false;
  // Conditional request headers as sent, empty when absent.
  std::string if_none_match;
  std::string if_modified_since;
  std::string authorization;  // the Authorization header as sent
  // The body, for servers that take one (ServerOptions::max_body_bytes).
  std::string body;
  // Who the server's head check admitted (an account id), 0 when none.
  int64_t principal = 0;

  // The first value of query parameter `name`, decoded; nullopt when absent.
  std::optional<std::string> Query(std::string_view name) const;
};

// A file answer: the server streams it from the open descriptor, which this
// object owns until the server takes it.
class FileBody {
 public:
  FileBody(int fd, uint64_t size) : fd_(fd), size_(size) {}
  FileBody(FileBody&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  FileBody& operator=(FileBody&& o) noexcept;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();

  int fd() const { return fd_; }
  uint64_t size() const { return size_; }
  // Hands the descriptor over; this object no longer closes it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
  uint64_t size_;
};

struct Response {
  int status = 200;
  std::string content_type;  // empty: no Content-Type header
  std::string body;
  // Set when `body` is already encoded ("gzip"): the server sends it as it
  // is with this Content-Encoding instead of compressing it again.
  std::string content_encoding;
  // Extra headers, in order (Last-Modified, Cache-Control, ...).
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body comes from this file instead of `body`.
  std::optional<FileBody> file;
  // Text the access log writes just before this request's line, in the
  // same write: handlers stay free of side effects and the two lines of one
  // request never get split by another thread's output.
  std::string console_note;

  static Response Status(int status) {
    Response r;
    r.status = status;
    return r;
  }
  // The framework-style not-found answer.
  static Response NotFound();
  static Response Html(std::string body);
};

// Percent-decodes `s` ("%41" → "A"); with plus_as_space, "+" becomes " " as
// in form-encoded queries. nullopt when a "%" is not followed by two hex
// digits.
std::optional<std::string> PercentDecode(std::string_view s, bool plus_as_space);

// The query's parameters in order, keys and values decoded. A pair whose
// key or value has a broken escape, or that holds ";", is dropped, the
// others are kept.
std::vector<std::pair<std::string, std::string>> ParseQuery(std::string_view raw_query);

// True when an Accept-Encoding header value lists gzip (or "*") with a
// quality above zero: "gzip", "deflate, gzip;q=0.5", "*". "gzip;q=0" and
// "identity" do not count.
bool AcceptsGzip(std::string_view accept_encoding);

}  // namespace net
