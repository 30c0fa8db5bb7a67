// Quillon, the kernel: serves every working domain of the site database
// over HTTP and runs the background loops beside the server.
//
// No options: the working folder holds config.txt (the database connection
// string), templates/ and static/. It listens on ":80"; the environment
// variable QUILLON_LISTEN ("127.0.0.1:8080") overrides the address for
// tests, demos and runs without root.
//
// Start-up order: read config.txt, open the pool, one test contact, the
// first-run decision (is_init), "Hello World!", load the templates, serve.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/connection_string.h"
#include "common/console.h"
#include "common/db.h"
#include "kernel/app/stop_signals.h"
#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"
#include "kernel/core/loops.h"
#include "kernel/http/http_server.h"
#include "kernel/http/static_files.h"
#include "kernel/pages/routes.h"
#include "kernel/template/template_set.h"

namespace {

constexpr const char* kConfigFile = "config.txt";
constexpr const char* kTemplatesDir = "templates";
constexpr const char* kStaticDir = "static";
constexpr const char* kDefaultListen = ":80";

// Up to 8192 connections plus the database's and the files': take every
// descriptor the system allows this process.
void RaiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
}

// When config.txt does not parse there is nothing to connect to, yet the
// kernel runs on (and answers 500) as it does when the server is down. These
// settings fail every connection at once: nothing listens on port 1 of the
// loopback address, and no local account or default socket is tried.
common::ConnectionParams Unreachable() {
  common::ConnectionParams p;
  p.user = "-";
  p.host = "127.0.0.1";
  p.port = "1";
  return p;
}

}  // namespace

int main() {
  quillon::StopSignals signals;  // first: every thread started later inherits its mask
  common::BufferedConsole console;  // console lines never wait for their file; QUILLON_CONSOLE_LOG caps it
  RaiseDescriptorLimit();

  const std::string connection_string = common::ReadConnectionFile(kConfigFile);
  std::unique_ptr<db::Pool> pool;
  auto opened = db::Pool::Open(connection_string, db::Pool::kDefaultMaxIdle);
  if (opened.ok()) {
    pool = std::move(opened).value();
  } else {
    common::ConsoleWrite("init这里出错咯");
    pool = std::make_unique<db::Pool>(Unreachable(), db::Pool::kDefaultMaxIdle);
  }
  // The test contact: its outcome changes nothing, but an operator should
  // see at once why every page is about to answer 500.
  if (const common::Status s = pool->Ping(); !s.ok()) {
    common::ConsoleWrite("database: " + s.message() + "\n");
  }

  quillon::KernelState state(pool.get());
  quillon::DomainMap domains;
  signals.OnStop([&state] { state.RequestStop(); });
  quillon::LoopThreads loops;
  quillon::is_init(state, domains, &loops);
  if (state.stopping()) {
    loops.JoinAll();
    return 0;
  }

  common::ConsoleWrite("Hello World!\n");

  auto templates = tmpl::TemplateSet::LoadDir(kTemplatesDir);
  if (!templates.ok()) {
    std::fprintf(stderr, "%s\n", templates.status().message().c_str());
    state.RequestStop();
    loops.JoinAll();
    return 1;
  }
  const http::StaticFolder static_folder("/static", kStaticDir);
  const http::StaticFolder templates_folder("/templates", kTemplatesDir);
  quillon::SiteView site;
  site.domains = &domains;
  site.pool = pool.get();
  site.templates = *templates;
  site.static_folder = &static_folder;
  site.templates_folder = &templates_folder;

  http::HttpServer server([&site](const http::Request& r) { return quillon::Route(r, site); });
  const char* listen = std::getenv("QUILLON_LISTEN");
  if (!server.Listen(listen && *listen ? listen : kDefaultListen).ok()) {
    // The port is taken or not ours to open: end without a message.
    state.RequestStop();
    loops.JoinAll();
    return 1;
  }
  signals.OnStop([&server] { server.Stop(); });
  server.Run();

  state.RequestStop();
  loops.JoinAll();
  return 0;
}
