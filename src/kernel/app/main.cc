// Quillon, the kernel: serves every working domain of the site database
// over HTTP and runs the background loops beside the server.
//
// No options but --version and --help (anything else prints the usage on
// standard error and exits 2): the working folder holds config.txt (the
// database connection string), templates/ and static/. It listens on ":80"; the environment
// variable QUILLON_LISTEN ("127.0.0.1:8080") overrides the address for
// tests, demos and runs without root. QUILLON_ROLE=serve makes a kernel
// that only serves pages (kernel_role.h).
//
// Start-up order: read config.txt, open the pool, check the database server
// (reachable, new enough), load and check every template, bind the listening
// address; only then the kernel's role (kernel_role.h: the first-run work
// under the writer lease, which comes before any page is answered, and the
// loops), "Hello World!", and serving. A start that cannot serve fails in one
// of the steps before the role starts: it prints one line saying why on
// standard error, exits with kStartFailed and has changed nothing.
//
// SIGTERM and SIGINT stop it; SIGHUP reloads the templates and reads the
// domain map again without dropping a connection (site_reload.h); SIGUSR1
// reopens the access log (QUILLON_ACCESS_LOG, kernel/http/access_log.h).
// QUILLON_METRICS_LISTEN serves /metrics on an address of its own
// (kernel_metrics.h).
//
// HTTPS (https_service.h): when the group's `config`.`https` is 1 or 2 at
// start, the kernel opens the key file, listens for TLS on
// QUILLON_LISTEN_TLS (":443") beside the plain port, runs the certificate
// watch loop, and orders certificates while it holds the writer lease. With
// `https` 0 none of it happens; a change of `https` from 0 takes a restart
// (the console says so when the domain refresh reads it).
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/connection_string.h"
#include "common/console.h"
#include "common/console_file.h"
#include "common/db.h"
#include "common/metrics/endpoint.h"
#include "common/program_options.h"
#include "common/text.h"
#include "kernel/app/https_service.h"
#include "kernel/app/kernel_metrics.h"
#include "kernel/app/kernel_role.h"
#include "kernel/app/site_reload.h"
#include "kernel/app/stop_signals.h"
#include "kernel/cache/page_cache_service.h"
#include "kernel/core/crawler_verifier.h"
#include "kernel/core/crawler_visits.h"
#include "kernel/core/domain_map.h"
#include "kernel/core/environment.h"
#include "kernel/core/group_settings.h"
#include "kernel/core/kernel_counters.h"
#include "kernel/core/kernel_state.h"
#include "kernel/core/loop_threads.h"
#include "kernel/core/server_version.h"
#include "kernel/core/writer_history.h"
#include "kernel/http/access_log.h"
#include "kernel/http/client_address.h"
#include "kernel/http/page_server.h"
#include "kernel/http/static_files.h"
#include "kernel/pages/page_cache_layer.h"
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

constexpr int kStartFailed = 1;

// The usage, its environment block printed from the table the code reads
// (kernel/core/environment.h).
std::string Usage() {
  std::string usage =
      "usage: Quillon [--version | --help]\n"
      "\n"
      "Serves every working domain of the site database over HTTP (and HTTPS when\n"
      "the group's https is 1 or 2) and runs the spiders and the writer beside the\n"
      "server. It takes no other options: it reads config.txt (the database\n"
      "connection string), templates/ and static/ from its working folder.\n"
      "\n"
      "Environment:\n";
  size_t width = 0;
  for (const quillon::EnvSetting* s : quillon::kEnvSettings) width = std::max(width, std::strlen(s->name));
  for (const quillon::EnvSetting* s : quillon::kEnvSettings) {
    usage += "  " + std::string(s->name) + std::string(width + 2 - std::strlen(s->name), ' ') + s->help + "\n";
  }
  usage +=
      "The QUILLON_DB_* settings (port, name, buffer pool), QUILLON_DEMO_* and\n"
      "QUILLON_CLUSTER_* belong to scripts/db, scripts/demo and scripts/cluster,\n"
      "which set up a private database, the demo and a local cluster; the\n"
      "kernel's database is the one config.txt names.\n"
      "\n"
      "Signals: SIGTERM or SIGINT stop it; SIGHUP reloads the templates and\n"
      "reads the domain map again (a template that fails keeps the old set);\n"
      "SIGUSR1 reopens the access log.\n";
  return usage;
}

// The one line of a start that cannot serve.
int StartFailed(const std::string& why) {
  std::fprintf(stderr, "Quillon: cannot start: %s\n", why.c_str());
  std::fflush(stderr);
  return kStartFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (const auto answered = common::AnswerStandardOption(args, "Quillon", Usage(), std::cout)) return *answered;
  if (!args.empty()) {
    std::cerr << "Quillon: unknown option " << args[0] << "\n" << Usage();
    return common::kUsageError;
  }

  quillon::StopSignals signals;     // first: every thread started later inherits its mask
  common::BufferedConsole console;  // console lines never wait for their file; QUILLON_CONSOLE_LOG caps it
  RaiseDescriptorLimit();
  // Pages are made on many threads and freed on whichever evicts them: with
  // glibc's default of up to eight arenas per core, memory freed in one
  // arena waits there for its own threads, and the process outgrows what the
  // page cache counts. One arena per core keeps it close.
  mallopt(M_ARENA_MAX, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));

  const std::string connection_string = common::ReadConnectionFile(kConfigFile);
  auto opened = db::Pool::Open(connection_string, db::Pool::kDefaultMaxIdle);
  if (!opened.ok()) {
    common::ConsoleWrite("init这里出错咯");
    return StartFailed(std::string(kConfigFile) + ": " + opened.status().message());
  }
  std::unique_ptr<db::Pool> pool = std::move(opened).value();
  // The test contact, which also rules out a server too old for the
  // category upkeep's statements.
  if (const common::Status s = quillon::CheckServer(*pool); !s.ok()) {
    return StartFailed("database: " + s.message());
  }

  auto templates = tmpl::TemplateSet::LoadDir(kTemplatesDir);
  if (!templates.ok()) return StartFailed(templates.status().message());

  quillon::LiveTemplates live_templates(*templates);
  quillon::DomainMap domains;
  const http::StaticFolder static_folder("/static", kStaticDir);
  const http::StaticFolder templates_folder("/templates", kTemplatesDir);
  quillon::SiteView site;
  site.domains = &domains;
  site.pool = pool.get();
  site.templates = nullptr;  // each request takes the set in force (live_templates)
  site.static_folder = &static_folder;
  site.templates_folder = &templates_folder;
  // Crawler visits are counted in memory and written about once a minute;
  // the flush loop writes the rest when the process stops.
  quillon::CrawlerVisits visits;
  site.visits = &visits;
  // The client address behind the cluster's proxy (QUILLON_TRUSTED_PROXIES),
  // and crawlers' claims verified by DNS on a thread of their own
  // (QUILLON_CRAWLER_VERIFY, _RESOLVER, _VERIFY_CACHE, _VERIFY_RATE).
  auto proxies = http::TrustedProxies::FromEnvironment();
  if (!proxies.ok()) {
    return StartFailed(proxies.status().message());
  }
  site.proxies = &*proxies;
  std::string verify_problems;
  const auto verify_settings = quillon::VerifierSettings::FromEnvironment(&verify_problems);
  if (!verify_problems.empty()) common::ConsoleWrite(verify_problems);
  std::unique_ptr<quillon::CrawlerVerifier> verifier;
  if (verify_settings.enabled) {
    auto made = quillon::CrawlerVerifier::Create(verify_settings, &visits);
    if (!made.ok()) return StartFailed(made.status().message());
    verifier = std::move(made).value();
    verifier->Start();
    site.verifier = verifier.get();
  }
  // Rendered pages and the rows pages share kept in memory
  // (QUILLON_PAGE_CACHE_SECONDS, _MB).
  std::string cache_problems;
  const auto cache_settings = quillon::PageCacheSettings::FromEnvironment(&cache_problems);
  if (!cache_problems.empty()) common::ConsoleWrite(cache_problems);
  auto page_cache = quillon::PageCacheService::Start(pool.get(), cache_settings);
  std::unique_ptr<quillon::SharedRows> shared_rows;
  if (page_cache) {
    site.cache = page_cache->cache();
    // Pages carry the heads of their answers, so the server's I/O threads
    // write hits as they are.
    if (site.cache) site.cache->SetPrepare(quillon::PreparePageHeads);  // none when the rows take it all
    // A domain a scan no longer finds is not served: its pages go too.
    domains.SetDroppedHook([cache = site.cache](const std::vector<int64_t>& ids) {
      if (cache) (void)cache->DropDomains(ids);
    });
    shared_rows = std::make_unique<quillon::SharedRows>(page_cache->watch(), page_cache->shared_rows_bytes());
    site.rows = shared_rows.get();
  }

  // The access log (QUILLON_ACCESS_LOG) and the counts behind /metrics see
  // every answer.
  std::unique_ptr<http::AccessLog> access_log;
  if (const char* path = quillon::ReadEnv(quillon::kAccessLogSetting); path && *path) {
    const char* max_env = quillon::ReadEnv(quillon::kAccessLogMaxSetting);
    const auto mib = max_env && *max_env ? common::ParseConsoleLogMiB(max_env) : http::kDefaultAccessLogMiB;
    if (!mib) return StartFailed(std::string(http::kAccessLogMaxEnv) + ": not a size in MiB: " + max_env);
    auto opened_log = http::AccessLog::Open(path, static_cast<uint64_t>(*mib) * common::kMiB);
    if (!opened_log.ok()) return StartFailed(std::string("access log: ") + opened_log.status().message());
    access_log = std::move(opened_log).value();
  }
  quillon::RequestMetrics request_metrics;
  http::ServerOptions server_options;
  server_options.observe = [&request_metrics, log = access_log.get(), &proxies](const net::AccessRecord& r) {
    request_metrics.Count(r);
    if (!log) return;
    if (r.forwarded_for.empty()) return log->Write(r);
    // Behind a trusted proxy the log names the client it forwarded for.
    const std::string client = http::ClientAddress(r.client, r.forwarded_for, *proxies);
    net::AccessRecord forwarded = r;
    forwarded.client = client;
    log->Write(forwarded);
  };
  // HTTPS, when the group has it on at start: the key file, the
  // certificates' cache and the TLS listener's context.
  const auto group_at_start = quillon::LoadGroupSettings(*pool);
  const quillon::HttpsMode https_at_start = group_at_start.ok() ? group_at_start->https : quillon::HttpsMode::kOff;
  std::unique_ptr<quillon::HttpsService> https;
  if (https_at_start != quillon::HttpsMode::kOff) {
    std::string https_problems;
    const auto https_settings = quillon::HttpsSettings::FromEnvironment(kConfigFile, &https_problems);
    if (!https_problems.empty()) common::ConsoleWrite(https_problems);
    auto opened_https = quillon::HttpsService::Open(pool.get(), &domains, https_settings);
    if (!opened_https.ok()) return StartFailed("https: " + opened_https.status().message());
    https = std::move(opened_https).value();
    https->ServeOn(server_options);
    site.https = https.get();
    site.hsts_seconds = https_settings.hsts_seconds;
  }
  // The listener opens at start only: say once per change what a restart
  // would do. Scans run on several threads.
  domains.SetGroupHook([https_at_start, told = std::make_shared<std::atomic<int>>(static_cast<int>(https_at_start))](
                           const quillon::GroupSettings& group) {
    const int now = static_cast<int>(group.https);
    if (told->exchange(now) == now) return;
    if (https_at_start == quillon::HttpsMode::kOff && group.https != quillon::HttpsMode::kOff) {
      common::ConsoleWrite("https: the group's https is now " + std::to_string(now) +
                           "; restart the kernel to open the HTTPS listener\n");
    } else if (https_at_start != quillon::HttpsMode::kOff && group.https == quillon::HttpsMode::kOff) {
      common::ConsoleWrite(
          "https: the group's https is now 0: no more orders or redirects; restart the kernel to "
          "close the HTTPS listener\n");
    }
  });
  // One console line with the host and one with the request, per request,
  // unless the operator turns them off (QUILLON_REQUEST_LINES=0), as a busy
  // server's access log is: the metrics and the access log still count
  // every answer.
  if (const char* lines = quillon::ReadEnv(quillon::kRequestLinesSetting); lines && std::string_view(lines) == "0") {
    server_options.log_requests = false;
    site.print_hosts = false;
  }
  // One event loop per core unless the operator says how many.
  if (const char* v = quillon::ReadEnv(quillon::kIoThreadsSetting); v && *v) {
    const auto n = common::ParseDecimal(v);
    if (n && *n >= 1 && *n <= 256) {
      server_options.io_threads = static_cast<size_t>(*n);
    } else {
      common::ConsoleWrite(std::string(quillon::kIoThreadsSetting.name) + ": a number from 1 to 256, not \"" + v +
                           "\"; one per core is used\n");
    }
  }
  if (const char* pin = quillon::ReadEnv(quillon::kIoPinSetting); pin && std::string_view(pin) == "0") {
    server_options.pin_io_threads = false;
  }
  server_options.inline_handler = [&site](const http::Request& r) { return quillon::AnswerInline(r, site); };
  http::PageServer server(
      [&site, &live_templates](const http::Request& r) {
        return quillon::ServeWithLiveTemplates(r, site, live_templates);
      },
      server_options);
  const char* listen_env = quillon::ReadEnv(quillon::kListenSetting);
  const std::string listen = listen_env && *listen_env ? listen_env : kDefaultListen;
  if (const common::Status s = server.Listen(listen); !s.ok()) {
    return StartFailed("cannot listen on " + listen + ": " + s.message());
  }
  if (https) {
    const std::string& listen_tls = https->settings().listen;
    if (const common::Status s = server.ListenTls(listen_tls); !s.ok()) {
      return StartFailed("cannot listen for HTTPS on " + listen_tls + ": " + s.message());
    }
    site.https_port = server.tls_port();
  }
  metrics::Registry metrics_registry;
  quillon::AddKernelCollectors(metrics_registry, {.requests = &request_metrics,
                                                  .server = &server,
                                                  .cache = site.cache,
                                                  .rows = shared_rows.get(),
                                                  .pool = pool.get(),
                                                  .access_log = access_log.get()});
  std::unique_ptr<metrics::Endpoint> metrics_endpoint;
  if (const char* metrics_listen = quillon::ReadEnv(quillon::kMetricsListenSetting);
      metrics_listen && *metrics_listen) {
    auto started = metrics::Endpoint::Start(metrics_registry, metrics_listen);
    if (!started.ok()) {
      return StartFailed(std::string("cannot serve metrics on ") + metrics_listen + ": " + started.status().message());
    }
    metrics_endpoint = std::move(started).value();
  }

  // From here on the start can serve: first-run work or the loops, then the
  // pages. Connections wait in the listen queue until the server runs.
  quillon::KernelState state(pool.get());
  std::unique_ptr<quillon::WriterHistory> history;
  if (const char* path = quillon::ReadEnv(quillon::kWriterHistorySetting); path && *path) {
    auto h = quillon::WriterHistory::Open(path);
    if (!h.ok()) return StartFailed(h.status().message());
    history = std::move(h).value();
    state.history = history.get();
  }
  signals.OnStop([&state] { state.RequestStop(); });
  signals.OnStop([&server] { server.Stop(); });
  // SIGHUP from here on (one that came earlier is kept until now).
  auto rescan_domains = [&state, &domains] {
    // A failed scan printed its line; the refresh loop's next scan retries.
    (void)quillon::GetDomainsOnce(state, domains);
  };
  const quillon::ReloadTargets reload_targets{kTemplatesDir, &live_templates, site.cache, rescan_domains};
  quillon::ReloadWorker reloads(signals, [&reload_targets] {
    quillon::Counters().template_reloads.Add();
    if (!quillon::ReloadSite(reload_targets).ok()) quillon::Counters().template_reload_failures.Add();
  });
  // SIGUSR1 reopens the access log, until the log is gone.
  struct ReopenGuard {
    quillon::StopSignals& signals;
    ~ReopenGuard() { signals.OnReopen(nullptr); }
  } reopen_guard{signals};
  if (access_log) signals.OnReopen([log = access_log.get()] { log->Reopen(); });
  quillon::LoopThreads loops;
  // QUILLON_ROLE; returns once the first-run work, where this kernel does
  // it, is over.
  quillon::LeaseWork lease_work;
  if (https) {
    loops.Start([&state, service = https.get()] { service->WatchLoop(state); });
    lease_work = [service = https.get()](quillon::KernelState& work) { service->OrderLoop(work); };
  }
  quillon::StartKernelRole(state, domains, &loops, lease_work);
  if (state.stopping()) {
    loops.JoinAll();
    return 0;
  }
  loops.Start([&state, &visits] { quillon::CrawlerFlushLoop(state, visits); });

  common::ConsoleWrite("Hello World!\n");
  server.Run();

  state.RequestStop();
  loops.JoinAll();
  if (shared_rows) {
    // What the budget held, for sizing QUILLON_SHARED_ROWS_MB.
    const quillon::SharedRows::Stats s = shared_rows->stats();
    common::ConsoleWrite("shared rows: " + std::to_string(s.domains) + " domains in " + std::to_string(s.bytes >> 20) +
                         " MiB at the end, " + std::to_string(s.evictions) + " dropped for the budget\n");
  }
  return 0;
}
