/*
 * Fits the shared net server to the kernel by translating its options and wrapping the page
 * handler. GET and HEAD pass the head check and reach the wrapped handler, which runs the page,
 * compresses the body if it qualifies and then adds the headers. Other methods are answered in the
 * head check itself. KernelHead adds headers through the same function, so heads made ahead match
 * those of live answers.
 */
#include "kernel/http/page_server.h"

#include <ctime>

#include "common/console.h"
#include "kernel/http/gzip.h"
#include "kernel/http/request_log.h"

namespace http {

net::ServerOptions KernelServerOptions(const ServerOptions& options, net::Handler page) {
  net::ServerOptions o;
  o.head_check = [page = std::move(page)](net::Request& r) -> std::optional<net::Response> {
    // An empty optional sends the request on its normal way; a response ends it here.
    if (r.method == "GET" || r.method == "HEAD") return std::nullopt;
    return page(r);
  };
  o.worker_threads = options.worker_threads;
  o.io_threads = options.io_threads;
  o.pin_io_threads = options.pin_io_threads;
  o.head_timeout = options.read_timeout;
  o.write_timeout = options.write_timeout;
  o.max_header_bytes = kMaxHeaderBytes;
  o.max_body_bytes = 0;
  o.max_connections = options.max_connections;
  o.max_queued_requests = options.max_queued_requests;
  o.inline_handler = options.inline_handler;
  o.tls_setup = options.tls_setup;
  o.tls_wait = options.tls_wait;
  if (options.log_requests) {
    o.access_log = [](const net::AccessRecord& r) {
      const std::time_t now = std::time(nullptr);
      std::tm local{};
      // Fills a local struct, since localtime would share one static buffer between threads.
      localtime_r(&now, &local);
      common::ConsoleWrite(std::string(r.note) +
                           FormatRequestLog(local, r.status, r.duration, r.client, r.method, r.target));
    };
  }
  if (options.observe) {
    o.access_log = [console = std::move(o.access_log), observe = options.observe](const net::AccessRecord& r) {
      // Empty when log_requests is off, and calling an empty std::function throws.
      if (console) console(r);
      observe(r);
    };
  }
  return o;
}

net::Handler KernelHandler(Handler page) {
  return [page = std::move(page)](const Request& req) {
    Response r = page(req);
    const bool compressible = !r.content_type.empty() && IsCompressible(r.content_type);
    if (r.content_encoding.empty() && compressible && req.accepts_gzip && !r.file && r.body.size() >= kGzipMinBytes) {
      auto gz = GzipCompress(r.body);
      // If compression fails, the body goes out plain and unlabelled.
      if (gz.ok()) {
        r.body = std::move(gz).value();
        r.content_encoding = "gzip";
      }
    }
    AddKernelHeaders(r);
    return r;
  };
}

void AddKernelHeaders(Response& r) {
  // Ahead of the page's own headers, in the order the kernel always sent.
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(r.headers.size() + 2);
  // Depends on the type alone, so caches learn that the answer varies even when this one went out
  // uncompressed.
  if (!r.content_type.empty() && IsCompressible(r.content_type)) headers.emplace_back("Vary", "Accept-Encoding");
  headers.emplace_back("X-Content-Type-Options", "nosniff");
  for (auto& h : r.headers) headers.push_back(std::move(h));
  r.headers = std::move(headers);
}

std::string KernelHead(Response response) {
  AddKernelHeaders(response);
  return net::PrepareHead(response);
}

}  // namespace http
