// The cloud service's listener: the shared HTTP server (common/net/server.h),
// plain or TLS, with the service's limits, answering through a
// RequestService: the key is checked from the head before the body is read,
// then the command runs on the body. Every connection closes after its
// answer.
//
// Bounds, so that callers without a key cannot hold the service: a cap on
// connections served at once and a smaller one per client address; a short
// deadline for the TLS handshake and the request head, before which the key
// has been checked; longer ones for the body of a request whose key passed
// and for writing the answer; head and body sizes. A handler that throws
// answers 500 and the service goes on. Stop() ends every thread before it
// returns, and nothing the threads use is freed before that.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cloud/server/request_handler.h"
#include "common/net/listen_address.h"
#include "common/net/server.h"
#include "common/status.h"

namespace cloud {

using ListenAddress = net::ListenAddress;
using TlsFiles = net::TlsFiles;

struct ServerOptions {
  static constexpr size_t kMaxHeaderBytes = 8 * 1024;
  static constexpr size_t kMaxBodyBytes = 64 * 1024;

  // The TLS handshake and the request head, before the key is checked.
  std::chrono::milliseconds head_timeout{5000};
  // The body, once the key passed.
  std::chrono::milliseconds body_timeout{15000};
  std::chrono::milliseconds write_timeout{30000};
  int max_connections = 1024;
  int max_connections_per_address = 32;
  int threads = 4;
  std::optional<TlsFiles> tls;  // plain HTTP when empty
};

class ExchangeServer {
 public:
  static constexpr size_t kMaxHeaderBytes = ServerOptions::kMaxHeaderBytes;
  static constexpr size_t kMaxBodyBytes = ServerOptions::kMaxBodyBytes;

  // One line per answered request (peer, account, status; never the key) and
  // the detail of failures the callers are not shown.
  using LogFn = std::function<void(const std::string& line)>;

  // Serves the exchange from `pool`, which must outlive the server.
  ExchangeServer(db::Pool* pool, LogFn log = nullptr, ServerOptions options = {});
  ExchangeServer(std::shared_ptr<RequestService> service, LogFn log = nullptr, ServerOptions options = {});
  ~ExchangeServer();
  ExchangeServer(const ExchangeServer&) = delete;
  ExchangeServer& operator=(const ExchangeServer&) = delete;

  // Loads the TLS files (when set), binds, listens and starts serving on
  // background threads.
  common::Status Start(const ListenAddress& address);
  // The port bound (useful after asking for port 0).
  uint16_t port() const { return server_.port(); }
  // Stops accepting and ends the threads; open connections are dropped.
  void Stop();

  // Connections open now (for tests and the log).
  int open_connections() const { return static_cast<int>(server_.connections()); }
  // The listener itself, for the metrics.
  const net::HttpServer& listener() const { return server_; }

 private:
  net::HttpServer server_;
};

}  // namespace cloud
