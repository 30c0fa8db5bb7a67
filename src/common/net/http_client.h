// The HTTP client every program of the system uses: one request at a time
// over libcurl, with bounds on how long a request may take and how much it
// may bring back, redirects followed or not, and TLS always verified.
//
// Peers outside the system may misbehave: one that accepts and never
// answers, or one that streams without end. Without bounds such a peer would
// hold its caller for ever; hence the time-outs and the body cap.
//
// One HttpClient belongs to one thread. It wraps one curl handle, which keeps
// its connections open between requests unless told otherwise. No cookies are
// kept: the cookie engine is never switched on. Only http:// and https://
// addresses are fetched, first or by redirect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace net {

// Each caller sets the bounds that suit its peers; the defaults are a start.
struct ClientOptions {
  // Opening the TCP (and TLS) connection.
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(10);
  // The whole request, redirects and body included.
  std::chrono::milliseconds request_timeout = std::chrono::minutes(1);
  // Bytes of answer body kept (after decompression when decoding).
  size_t max_body_bytes = size_t{8} << 20;
  // Redirects followed in a row before the request fails; 0 follows none
  // (the 3xx answer is returned as it is).
  long max_redirects = 0;
  // True: libcurl asks for gzip and deflate itself and decodes the body.
  // False: the body arrives as sent, Accept-Encoding is the caller's.
  bool decode_content = false;
  // A PEM file of the authorities that sign the peer's certificate; the
  // system's authorities when empty. Certificates and host names are always
  // verified.
  std::string ca_file;
  // The User-Agent header; none when empty.
  std::string user_agent;
  // False: every request opens a connection of its own and closes it.
  bool reuse_connections = true;
  // When set, a request under way is abandoned soon after it turns true.
  const std::atomic<bool>* cancel = nullptr;
  // The same as a question, for callers whose stop signal is one: asked on
  // the request's thread on every transfer step and, while the peer is
  // silent, about once a second; true abandons the request.
  std::function<bool()> abandon;
};

struct ClientRequest {
  std::string method = "GET";  // "GET" or "POST"
  std::string url;             // sent as it is (encode it first)
  // Extra headers, "Name: value" each ("Name:" removes one libcurl adds).
  std::vector<std::string> headers;
  std::string body;  // for POST
};

// The answer, after any redirects.
struct ClientResponse {
  long status = 0;
  std::string content_type;      // as sent by the last answer
  std::string content_encoding;  // likewise
  // Every header of the last answer, names as sent, in order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The HTTP library's own name and version ("libcurl/8.5.0"), for callers
// that send no User-Agent of their own but must send one.
std::string LibraryUserAgent();

class HttpClient {
 public:
  explicit HttpClient(ClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request. Fails when no full answer came: InvalidArgument when
  // the body passes the cap or a header holds a line break, Unavailable for
  // everything else (no connection, a time-out, too many redirects, a
  // certificate not verified, another scheme, cancelled), with libcurl's
  // explanation.
  common::Result<ClientResponse> Send(const ClientRequest& request);

  const ClientOptions& options() const { return options_; }

 private:
  struct Handle;
  ClientOptions options_;
  std::unique_ptr<Handle> handle_;
};

}  // namespace net
