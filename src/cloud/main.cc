// cloud: the service installations exchange pool entries, account counters
// and spider definitions with, and its administration.
//
//   cloud                      serve (CLOUD_LISTEN=host:port, default ":8080";
//                              with CLOUD_TLS_CERT and CLOUD_TLS_KEY, the PEM
//                              files of a certificate and its key, over TLS)
//   cloud admin ...            see server/admin.h
//   cloud --version | --help
//
// Both read the database connection string from cloud.txt in the working
// folder (the format of config.txt).
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cloud/server/admin.h"
#include "cloud/server/exchange_server.h"
#include "cloud/server/service_metrics.h"
#include "common/connection_string.h"
#include "common/db.h"
#include "common/metrics/endpoint.h"
#include "common/net/listen_address.h"
#include "common/program_options.h"

namespace {

constexpr const char* kConnectionFile = "cloud.txt";
constexpr const char* kDefaultListen = ":8080";

// The usage, under the name the program was started by (`cloud` in the
// build, `quillon-cloud` installed).
std::string Usage(const std::string& program) {
  return "usage: " + program + " [--version | --help]\n" + "       " + program +
         " admin add-account | admin set ID COLUMN VALUE | admin load-spiders FILE |\n" + "       " +
         std::string(program.size(), ' ') +
         " admin rotate-key ID | admin disable ID | admin enable ID | admin list\n"
         "\n"
         "Without arguments it serves the cloud exchange; with `admin` it manages the\n"
         "accounts and the master spider list. Both read the database connection\n"
         "string from cloud.txt in the working folder.\n"
         "\n"
         "Environment (serving):\n"
         "  CLOUD_LISTEN     address to listen on (default \":8080\")\n"
         "  CLOUD_TLS_CERT   PEM file of the certificate chain (with CLOUD_TLS_KEY: HTTPS only)\n"
         "  CLOUD_TLS_KEY    PEM file of its key\n"
         "  CLOUD_METRICS_LISTEN  serve /metrics (Prometheus) on this address (default off)\n";
}

int Serve(db::Pool& pool) {
  const char* env = std::getenv("CLOUD_LISTEN");
  const std::string listen = env && *env ? env : kDefaultListen;
  auto address = net::ParseListenAddress(listen);
  if (!address.ok()) {
    std::cerr << "cloud: " << address.status().message() << "\n";
    return 1;
  }
  cloud::ServerOptions options;
  const char* cert = std::getenv("CLOUD_TLS_CERT");
  const char* key = std::getenv("CLOUD_TLS_KEY");
  const bool has_cert = cert && *cert;
  const bool has_key = key && *key;
  if (has_cert != has_key) {
    std::cerr << "cloud: set both CLOUD_TLS_CERT and CLOUD_TLS_KEY, or neither\n";
    return 1;
  }
  if (has_cert) options.tls = cloud::TlsFiles{cert, key};
  if (auto s = pool.Ping(); !s.ok()) {
    std::cerr << "cloud: database: " << s.message() << "\n";
    return 1;
  }

  // The signals that end the service are taken by the main thread alone.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  cloud::ExchangeServer server(
      &pool, [](const std::string& line) { std::fprintf(stderr, "cloud: %s\n", line.c_str()); }, options);
  if (auto s = server.Start(*address); !s.ok()) {
    std::cerr << "cloud: " << s.message() << "\n";
    return 1;
  }
  // The service's own counts on a listener of their own (never the
  // exchange's port).
  metrics::Registry registry;
  cloud::AddServiceCollectors(registry, &server.listener());
  std::unique_ptr<metrics::Endpoint> metrics_endpoint;
  if (const char* m = std::getenv("CLOUD_METRICS_LISTEN"); m && *m) {
    auto started = metrics::Endpoint::Start(registry, m);
    if (!started.ok()) {
      server.Stop();
      std::cerr << "cloud: cannot serve metrics on " << m << ": " << started.status().message() << "\n";
      return 1;
    }
    metrics_endpoint = std::move(started).value();
  }
  std::printf("cloud: listening on %s:%u (%s)\n", address->host.empty() ? "*" : address->host.c_str(), server.port(),
              options.tls ? "TLS" : "plain HTTP");
  std::fflush(stdout);
  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.Stop();
  std::printf("cloud: stopped\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const std::string program = common::ProgramName(argc > 0 ? argv[0] : nullptr, "cloud");
  if (const auto answered = common::AnswerStandardOption(args, program, Usage(program), std::cout)) return *answered;
  if (!args.empty() && args[0] != "admin") {
    std::cerr << Usage(program);
    return common::kUsageError;
  }
  const std::string connection = common::ReadConnectionFile(kConnectionFile);
  if (connection.empty()) {
    std::cerr << "cloud: " << kConnectionFile << " in the working folder is missing or empty\n";
    return 1;
  }
  auto pool = db::Pool::Open(connection);
  if (!pool.ok()) {
    std::cerr << "cloud: " << kConnectionFile << ": " << pool.status().message() << "\n";
    return 1;
  }
  if (!args.empty()) {
    return cloud::RunAdmin(**pool, std::vector<std::string>(args.begin() + 1, args.end()), std::cout, std::cerr);
  }
  return Serve(**pool);
}
