// The HTTP/1.1 server every program of the system uses: asynchronous accept,
// read and write on a few I/O threads, handlers on a pool of worker threads,
// plain or TLS (OpenSSL).
//
// Each I/O thread runs an event loop of its own; the listeners hand new
// connections to the loops in turn, and a connection stays on its loop.
// A connection costs no thread: only a request whose head has fully arrived
// takes a worker, for as long as its handler runs (which may block on the
// database). An optional inline handler answers on the I/O thread, without
// a hand-off, what it can answer from memory. The handler is a plain function of the parsed request
// (message.h); the server adds keep-alive, HEAD, the Date header, and 500
// when the handler throws (the server goes on).
//
// Bounds, so that one client cannot hold the server:
//   - open connections, in all and (optionally) per client address; further
//     ones are closed as soon as accepted;
//   - a deadline for the TLS handshake and the request head (also the idle
//     time of a kept-alive connection), one for the body, one for writing;
//   - head size (431), malformed heads (400), body size (413; with no body
//     allowed every request with one gets 413 before it is read, after the
//     head check when there is one, whose answer goes first); all three
//     close the connection after the answer;
//   - requests waiting for a worker (503 beyond the cap).
// When accepting fails (no file descriptors left) the server waits 20 ms,
// doubling up to 1 s, before it tries again instead of spinning.
//
// An optional head check runs on a worker before the body is read (to check
// a key, say); its answer refuses the request without running the handler.
//
// This header includes no Boost: the Beast and Asio code lives in server.cc
// alone, so only that file pays for compiling it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/net/listen_address.h"
#include "common/net/message.h"
#include "common/status.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX
struct ssl_st;      // OpenSSL's SSL

namespace net {

using Handler = std::function<Response(const Request&)>;

// An answer made ahead of the request, such as a page kept in memory:
// `head` holds the status line and every header but Date, Server and
// Connection, each line ending in CRLF, without the blank line; `body` is
// what GET sends (the server drops it for HEAD). Written as it is, in one
// gather write after the head's per-second part: neither is copied. `owner`
// keeps both alive until written.
struct PreparedAnswer {
  int status = 200;
  std::string_view head;
  std::string_view body;
  std::shared_ptr<const void> owner;
  // Header lines of this answer alone, each ending in CRLF, written after
  // `head`; usually none.
  std::string extra_headers;
};

// Answers a request on the I/O thread when it can do so without blocking
// (a page in memory); nullopt hands the request to a worker and the
// handler, as without one. It sees only requests without a body, before
// the head check (which then does not run for what it answers). It must not
// throw; if it does, the request goes to a worker.
using InlineHandler = std::function<std::optional<PreparedAnswer>(const Request&)>;

// The head of `response` as the server writes it, but for the Date,
// Server and Connection lines and the blank line: for PreparedAnswer.
std::string PrepareHead(const Response& response);

// Looks at a request before its body is read (body still empty). An answer
// refuses the request: it is sent (the body is read and dropped within the
// head's deadline, so the answer is not lost to a reset) and the handler does
// not run. It may set `principal` for the handler and the access log.
using HeadCheck = std::function<std::optional<Response>(Request&)>;

// One answered request, for the access log.
struct AccessRecord {
  int status = 0;
  std::string_view method;  // "-" when the head could not be read
  std::string_view target;  // "-" likewise
  std::string_view client;  // the peer's address
  std::string_view note;    // the answer's console_note
  int64_t principal = 0;
  std::chrono::nanoseconds duration{0};  // from the complete head to the answer
  // For the access log and the metrics; empty when the head could not be
  // read.
  std::string_view path;           // percent-decoded, without the query
  std::string_view host;           // the Host header as sent
  std::string_view referer;        // the Referer header as sent
  std::string_view forwarded_for;  // the X-Forwarded-For headers, joined (message.h)
  std::string_view user_agent;     // the User-Agent header as sent
  int http_version = 11;           // 10 or 11
  uint16_t local_port = 0;         // the port the request came in on
  uint64_t body_bytes = 0;         // of the answer's body as sent (0 for HEAD, 304)
};

// What the server refused, for the metrics. Plain counts since the start.
struct ServerCounts {
  size_t open_connections = 0;
  uint64_t refused_total_cap = 0;    // closed at accept: max_connections reached
  uint64_t refused_address_cap = 0;  // closed at accept: the address's cap reached
  uint64_t refused_queue = 0;        // answered 503: max_queued_requests reached
};

// PEM files of a certificate (chain) and its private key.
struct TlsFiles {
  std::string cert_file;
  std::string key_file;
};

// Sets up the OpenSSL context of the TLS listeners that ListenTls opens
// (the server has set the protocol versions): the certificate chosen per
// handshake by server name, session tickets. An error fails ListenTls.
using TlsSetup = std::function<common::Status(ssl_ctx_st* context)>;

struct ServerOptions {
  static constexpr size_t kDefaultMaxHeaderBytes = 8 * 1024;

  // Run the sockets, each its own event loop, never blocked; 0: one per
  // core the process may run on.
  size_t io_threads = 1;
  // Each loop stays on a core of its own (when there are no more loops
  // than cores), and a new connection goes to the loop on the core its
  // packets arrive on (SO_INCOMING_CPU): the connection's network work and
  // its answers share that core's caches and need no wake-up of another
  // core. Else connections go to the loops in turn.
  bool pin_io_threads = false;
  size_t worker_threads = 16;  // run the handlers
  // The TLS handshake and the request head, and the wait for the next
  // request on a kept-alive connection.
  std::chrono::milliseconds head_timeout{10'000};
  std::chrono::milliseconds body_timeout{15'000};
  std::chrono::milliseconds write_timeout{30'000};
  size_t max_header_bytes = kDefaultMaxHeaderBytes;
  size_t max_body_bytes = 0;  // 0: requests with a body get 413
  size_t max_connections = 8192;
  size_t max_connections_per_address = 0;  // 0: no cap per address
  size_t max_queued_requests = 4096;
  // False: every connection closes after its first answer.
  bool keep_alive = true;
  std::optional<TlsFiles> tls;  // plain HTTP when empty
  // For ListenTls: a listener beside the plain one whose certificates the
  // setup chooses. Requests that come over it have `secure` set.
  TlsSetup tls_setup;
  // A handshake the setup paused (its ClientHello callback returned
  // SSL_CLIENT_HELLO_RETRY: a certificate to load from the database, say):
  // runs on a worker and does what the callback waits for; the handshake
  // then goes on on its I/O thread, which served other connections
  // meanwhile. None: such a handshake fails.
  std::function<void(ssl_st* ssl)> tls_wait;
  std::string server_name;  // the Server header; none when empty

  HeadCheck head_check;  // none when empty
  // Answers on the I/O thread what needs no worker; none when empty.
  InlineHandler inline_handler;
  // Server events: accept trouble, the text of a handler's exception.
  std::function<void(const std::string& line)> log;
  // One call per answered request, just before the answer is written.
  std::function<void(const AccessRecord&)> access_log;
  // The answer the server makes itself (400, 413, 431, 500, 503); an empty
  // answer with that status when not set.
  std::function<Response(int status)> error_answer;
};

class HttpServer {
 public:
  explicit HttpServer(Handler handler, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Loads the TLS files (when set), binds and listens. An empty host means
  // every address (IPv6 and IPv4 where the system allows both). Call once,
  // before Start or Run.
  common::Status Listen(const ListenAddress& address);
  common::Status Listen(std::string_view address);
  // A further listener that speaks TLS with the context `tls_setup` sets
  // up (a second port beside the plain one). Call after Listen, before
  // Start or Run.
  common::Status ListenTls(const ListenAddress& address);
  common::Status ListenTls(std::string_view address);
  // The bound port (useful after listening on port 0).
  uint16_t port() const;
  // The TLS listener's bound port, 0 when there is none.
  uint16_t tls_port() const;

  // Starts the I/O and worker threads and returns.
  void Start();
  // Start(), then waits until Stop() and joins every thread.
  void Run();
  // Ends serving promptly: no new connection or request is taken, requests
  // still waiting for a worker are not handled. Safe from any thread, more
  // than once.
  void Stop();
  // Joins the threads after Stop() and drops the open connections; the
  // destructor does it too. The port is free when it returns.
  void Join();

  // Open connections now (for tests, the log and the benchmark).
  size_t connections() const;
  ServerCounts counts() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
