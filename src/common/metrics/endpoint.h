// The /metrics endpoint on a listener of its own (never the sites' port),
// answered by the shared HTTP server: GET or HEAD /metrics gives the
// registry's scrape in the Prometheus text format, any other path 404, any
// other method 405. Off unless an address is set; loopback is the
// recommended one, as the figures are for the operator's scraper only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/metrics/metrics.h"
#include "common/net/message.h"
#include "common/net/server.h"
#include "common/status.h"

namespace metrics {

// The kernel's and the cloud service's setting: "127.0.0.1:9464"; unset or
// empty: no endpoint.
inline constexpr const char* kMetricsListenEnv = "QUILLON_METRICS_LISTEN";

inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

// The answer to one request to the endpoint.
net::Response Answer(const Registry& registry, const net::Request& request);

class Endpoint {
 public:
  // Listens on `address` and starts serving `registry` (not owned; it
  // outlives the endpoint).
  static common::Result<std::unique_ptr<Endpoint>> Start(const Registry& registry, std::string_view address);
  // Stops serving and frees the port.
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  uint16_t port() const { return server_.port(); }

 private:
  explicit Endpoint(const Registry& registry);
  net::HttpServer server_;
};

}  // namespace metrics
