/*
 * Fits a RequestService onto the shared HTTP server. The head check turns the key into an account
 * and stores it as the request's principal; the body handler later reads it from there, so the
 * body needs no second key check. Errors raised by the server itself are mapped to the service's
 * own short texts, and each access record feeds both the metrics and the log.
 */
#include "cloud/server/exchange_server.h"

#include "cloud/server/service_metrics.h"

namespace cloud {
namespace {

net::Response PlainAnswer(int status, const char* text) {
  net::Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::string(text) + "\n";
  return r;
}

net::Response ToResponse(HttpAnswer answer) {
  net::Response r;
  r.status = answer.status;
  r.content_type = std::move(answer.content_type);
  r.body = std::move(answer.body);
  return r;
}

// The answers the server makes itself, in the service's plain texts.
net::Response ErrorAnswer(int status) {
  // An oversized head (431) is reported as 413 like an oversized body, and a status not listed
  // becomes 400. The 500 comes from RequestHandler, so a throwing handler gives the same text as a
  // failed statement.
  switch (status) {
    case 413:
    case 431:
      return PlainAnswer(413, "request too large");
    case 500:
      return ToResponse(RequestHandler::InternalError());
    case 503:
      return PlainAnswer(503, "busy");
    default:
      return PlainAnswer(400, "bad request");
  }
}

net::ServerOptions ListenerOptions(std::shared_ptr<RequestService> service, ExchangeServer::LogFn log,
                                   const ServerOptions& options) {
  net::ServerOptions o;
  o.worker_threads = static_cast<size_t>(options.threads);
  o.head_timeout = options.head_timeout;
  o.body_timeout = options.body_timeout;
  o.write_timeout = options.write_timeout;
  o.max_header_bytes = ServerOptions::kMaxHeaderBytes;
  o.max_body_bytes = ServerOptions::kMaxBodyBytes;
  o.max_connections = static_cast<size_t>(options.max_connections);
  o.max_connections_per_address = static_cast<size_t>(options.max_connections_per_address);
  o.keep_alive = false;
  o.tls = options.tls;
  o.server_name = "cloud";
  // The lambda holds its own shared_ptr, so the service lives as long as the listener's options.
  // The body is passed empty because it has not been read yet.
  o.head_check = [service](net::Request& req) -> std::optional<net::Response> {
    const HttpRequestView head{req.method, req.target, req.authorization, {}};
    KeyCheck check = service->CheckHead(head);
    // Set before the refusal is looked at, so the access log can name the account of a refused
    // request too, when the check supplies one.
    req.principal = check.account;
    if (check.refusal) return ToResponse(std::move(*check.refusal));
    return std::nullopt;
  };
  o.error_answer = ErrorAnswer;
  o.log = log;
  o.access_log = [log](const net::AccessRecord& r) {
    // Counted before the log test, so the metrics stay complete when no log is given. Account 0 is
    // logged as "-".
    ServiceCounts().answers[metrics::StatusClassIndex(r.status)].Add();
    if (!log) return;
    log(std::string(r.client) + " account " + (r.principal ? std::to_string(r.principal) : std::string("-")) + " " +
        std::to_string(r.status));
  };
  return o;
}

}  // namespace

ExchangeServer::ExchangeServer(db::Pool* pool, LogFn log, ServerOptions options)
    : ExchangeServer(std::make_shared<RequestHandler>(pool, log), log, std::move(options)) {}

ExchangeServer::ExchangeServer(std::shared_ptr<RequestService> service, LogFn log, ServerOptions options)
    : server_([service](const net::Request& req) { return ToResponse(service->HandleBody(req.principal, req.body)); },
              ListenerOptions(service, std::move(log), options)) {}

// Joins the threads before server_ is destroyed. It also runs after an explicit Stop() or a failed
// Start(), so Stop() has to tolerate both.
ExchangeServer::~ExchangeServer() { Stop(); }

common::Status ExchangeServer::Start(const ListenAddress& address) {
  // Threads start only once the address is bound; a busy port or unreadable TLS files return here
  // with none running.
  if (auto s = server_.Listen(address); !s.ok()) return s;
  server_.Start();
  return common::Status::Ok();
}

void ExchangeServer::Stop() {
  // Stop must come first: Join waits for threads that end only once told to.
  server_.Stop();
  server_.Join();
}

}  // namespace cloud
