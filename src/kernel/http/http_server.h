// The HTTP/1.1 server of the kernel: asynchronous accept, read and write on
// a few I/O threads, page assembly on a pool of worker threads.
//
// A connection costs no thread: only a request whose head has fully arrived
// takes a worker, for as long as its handler runs (which may block on the
// database). The handler is a plain function of the parsed request; the
// server adds the rest: keep-alive, HEAD, gzip when asked, the Date and
// nosniff headers, the request log line, and 500 when the handler fails.
//
// Limits (limits.h): heads larger than kMaxHeaderBytes get 431, malformed
// ones 400, requests with a body 413, and all three close the connection; a
// head that has not fully arrived within the read timeout closes it too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"
#include "kernel/http/limits.h"
#include "kernel/http/request.h"

namespace http {

using Handler = std::function<Response(const Request&)>;

struct ServerOptions {
  size_t worker_threads = kWorkerThreads;
  size_t io_threads = kIoThreads;
  std::chrono::milliseconds read_timeout = kReadTimeout;
  std::chrono::milliseconds write_timeout = kWriteTimeout;
  size_t max_connections = kMaxConnections;
  size_t max_queued_requests = kMaxQueuedRequests;
  // One console line per request (request_log.h), with the handler's
  // console note before it.
  bool log_requests = true;
};

class HttpServer {
 public:
  explicit HttpServer(Handler handler, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds and listens on "host:port"; an empty host (":80") means every
  // address. Call once, before Start or Run.
  common::Status Listen(std::string_view address);
  // The bound port (useful after listening on port 0).
  uint16_t port() const;

  // Starts the I/O and worker threads and returns.
  void Start();
  // Start(), then waits until Stop() and joins every thread.
  void Run();
  // Ends serving promptly: no new connection or request is taken, open
  // connections are dropped, requests still waiting for a worker are not
  // assembled. Safe from any thread, more than once.
  void Stop();
  // Joins the threads after Stop(); the destructor does it too.
  void Join();

  // Open connections now (for tests and the benchmark).
  size_t connections() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Splits "host:port" (or "[v6]:port", ":port"); false when the port is not
// a number from 0 to 65535.
bool SplitListenAddress(std::string_view address, std::string* host, uint16_t* port);

}  // namespace http
