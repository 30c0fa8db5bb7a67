// The cloud service's HTTP server (Boost.Beast over Asio): accepts
// connections, reads one bounded request each, answers it through the
// RequestHandler and closes the connection.
//
// Bounds: request head and body sizes, a time-out for reading a request and
// one for writing the answer, and a cap on connections served at once
// (further ones are closed at once). Requests are handled on a small pool of
// threads; a handler's database work blocks only its own thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/server/request_handler.h"
#include "common/status.h"

namespace cloud {

struct ListenAddress {
  std::string host;  // "" listens on every interface
  uint16_t port = 8080;
};

// ":8080", "127.0.0.1:8090", "[::1]:8090"; a port of 0 picks a free one.
common::Result<ListenAddress> ParseListenAddress(std::string_view text);

class HttpServer {
 public:
  static constexpr size_t kMaxHeaderBytes = 8 * 1024;
  static constexpr size_t kMaxBodyBytes = 64 * 1024;
  static constexpr std::chrono::seconds kReadTimeout{15};
  static constexpr std::chrono::seconds kWriteTimeout{30};
  static constexpr int kMaxConnections = 256;
  static constexpr int kThreads = 4;

  // One line per answered request: peer, account, status. Never the key.
  using LogFn = std::function<void(const std::string& line)>;

  HttpServer(db::Pool* pool, LogFn log = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts serving on background threads.
  common::Status Start(const ListenAddress& address);
  // The port bound (useful after asking for port 0).
  uint16_t port() const { return port_; }
  // Stops accepting, ends the threads; open connections are dropped.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  uint16_t port_ = 0;
};

}  // namespace cloud
