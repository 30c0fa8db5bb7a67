// The kernel's web server: the shared HTTP server (common/net/server.h) with
// the kernel's limits (limits.h) and what the kernel's pages add to every
// answer: gzip when the client takes it and the page is worth it (with
// Vary), the nosniff header, and one console line per request
// (request_log.h) with the page's console note before it.
//
// Requests with a body get 413: the kernel serves pages, it takes no uploads.
// Methods other than GET and HEAD are answered from their head alone, by the
// page handler itself (which knows its routes: 405, 501 or 404), before any
// body is read, so a form sent to a page learns which methods it takes
// rather than a 413. HEAD is answered like GET; the server drops the body
// and keeps the headers, Content-Length included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "common/net/server.h"
#include "common/status.h"
#include "kernel/http/limits.h"
#include "kernel/http/request.h"

namespace http {

using Handler = std::function<Response(const Request&)>;

struct ServerOptions {
  size_t worker_threads = kWorkerThreads;
  size_t io_threads = kIoThreads;
  bool pin_io_threads = true;  // see net::ServerOptions
  std::chrono::milliseconds read_timeout = kReadTimeout;
  std::chrono::milliseconds write_timeout = kWriteTimeout;
  size_t max_connections = kMaxConnections;
  size_t max_queued_requests = kMaxQueuedRequests;
  // One console line per request (request_log.h), with the handler's
  // console note before it.
  bool log_requests = true;
  // Also called once per answer, after the console line: the metrics and
  // the access log. Runs on the request's thread, so it must not block.
  std::function<void(const net::AccessRecord&)> observe;
  // Answers on the I/O thread what the page cache holds (see
  // net::InlineHandler); its heads come from KernelHead.
  net::InlineHandler inline_handler;
  // The context of the HTTPS listener (net::ServerOptions::tls_setup); none:
  // ListenTls fails.
  net::TlsSetup tls_setup;
  // What a handshake the setup paused waits for (net::ServerOptions::tls_wait).
  std::function<void(ssl_st*)> tls_wait;
};

// The shared server's options for the kernel's limits; `page` (the
// KernelHandler) answers methods other than GET and HEAD from the head.
net::ServerOptions KernelServerOptions(const ServerOptions& options, net::Handler page);

// `page` with the kernel's additions to its answers: gzip, Vary, nosniff.
net::Handler KernelHandler(Handler page);

// The headers the kernel adds to every answer (Vary for compressible
// types, nosniff), ahead of the answer's own.
void AddKernelHeaders(Response& response);

// The head the kernel's server writes for `response` (the kernel's headers
// added), for an answer made ahead (net::PreparedAnswer).
std::string KernelHead(Response response);

// The shared server set up as the kernel's.
class PageServer : public net::HttpServer {
 public:
  explicit PageServer(Handler handler, ServerOptions options = {})
      : net::HttpServer(KernelHandler(handler), KernelServerOptions(options, KernelHandler(handler))) {}
};

}  // namespace http
