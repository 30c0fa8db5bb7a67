#include "common/metrics/endpoint.h"

namespace metrics {

namespace {

net::ServerOptions EndpointOptions() {
  net::ServerOptions o;
  o.io_threads = 1;
  o.worker_threads = 1;  // one scraper, rarely two
  o.max_connections = 64;
  o.max_queued_requests = 16;
  return o;
}

}  // namespace

net::Response Answer(const Registry& registry, const net::Request& request) {
  if (request.path != "/metrics") return net::Response::Status(404);
  if (request.method != "GET" && request.method != "HEAD") {
    net::Response r = net::Response::Status(405);
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
  }
  net::Response r;
  r.content_type = kContentType;
  r.body = registry.Scrape();
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Endpoint::Endpoint(const Registry& registry)
    : server_([&registry](const net::Request& r) { return Answer(registry, r); }, EndpointOptions()) {}

Endpoint::~Endpoint() {
  server_.Stop();
  server_.Join();
}

common::Result<std::unique_ptr<Endpoint>> Endpoint::Start(const Registry& registry, std::string_view address) {
  std::unique_ptr<Endpoint> e(new Endpoint(registry));
  if (common::Status s = e->server_.Listen(address); !s.ok()) return s;
  e->server_.Start();
  return e;
}

}  // namespace metrics
