// HTTPS in a running kernel: the certificate store, the cache the
// handshakes take certificates from, the group's ticket keys and the order
// scheduler, put together for the page server and the loops.
//
// Made only when the group's `https` is 1 or 2 at start (with 0 the kernel
// makes no key file, opens no port and runs no thread for it). Every kernel
// then runs the watch loop: every two seconds it reads which certificate
// rows changed (`changed_at`) and drops those from its cache, so a new or
// renewed certificate is served within seconds without a reload, and reads
// the ticket keys again. The kernel holding the writer lease also runs the
// order loop: a scheduler pass every ten seconds with the ACME client of the
// group's directory (`config`.`acme_directory`, Let's Encrypt when empty),
// one console line per certificate obtained, renewed or failed (the host
// and the reason; never a key).
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/db.h"
#include "common/status.h"
#include "common/tls/cert_store.h"
#include "common/tls/key_seal.h"
#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"
#include "kernel/http/page_server.h"
#include "kernel/pages/routes.h"
#include "kernel/tls/acme_client.h"
#include "kernel/tls/cert_cache.h"
#include "kernel/tls/order_scheduler.h"
#include "kernel/tls/tls_context.h"

namespace quillon {

// The ACME directory used when the group names none.
inline constexpr std::string_view kDefaultAcmeDirectory = "https://acme-v02.api.letsencrypt.org/directory";

// The kernel's HTTPS settings (environment.h).
struct HttpsSettings {
  static constexpr int kMaxOrdersCap = 300;  // the public CA's limit per 3 hours

  std::string listen = ":443";
  std::filesystem::path key_file;  // beside config.txt unless set
  size_t cert_cache = 10000;
  int max_orders = 100;      // in any 3 hours
  std::string acme_ca_file;  // the system's authorities when empty
  int64_t hsts_seconds = 0;

  // From QUILLON_LISTEN_TLS, _TLS_KEY_FILE, _TLS_CERT_CACHE,
  // _ACME_MAX_ORDERS, _ACME_CA_FILE and _HSTS_SECONDS; a value that does not
  // parse keeps the default and adds a line to `problems`.
  static HttpsSettings FromEnvironment(const std::filesystem::path& config_file, std::string* problems);
};

class HttpsService : public SecureSites {
 public:
  // Opens the key file (making it when there is none). `pool`, `domains` and
  // `clock` (not owned) outlive the service.
  static common::Result<std::unique_ptr<HttpsService>> Open(db::Pool* pool, const DomainMap* domains,
                                                            const HttpsSettings& settings,
                                                            const common::Clock& clock = common::SystemClock(),
                                                            tls::SchedulerOptions scheduler = {},
                                                            tls::AcmeOptions acme = {});
  ~HttpsService() override;

  // The HTTPS listener's context (net::ServerOptions::tls_setup).
  common::Status SetUpContext(SSL_CTX* ctx) const { return serving_.SetUp(ctx); }
  // Loads the certificate a handshake paused for, on a server worker
  // (net::ServerOptions::tls_wait): the I/O threads never read the store.
  void LoadPaused(SSL* ssl) const { serving_.LoadPaused(ssl); }
  // The page server's TLS listener as this service serves it: the context
  // and the loads its handshakes pause for, which go together.
  void ServeOn(http::ServerOptions& options) const {
    options.tls_setup = [this](ssl_ctx_st* ctx) { return SetUpContext(ctx); };
    options.tls_wait = [this](ssl_st* ssl) { LoadPaused(ssl); };
  }

  std::optional<http::Response> AnswerChallenge(std::string_view path) override;
  bool HasCertificate(std::string_view host) override;

  // One look at the store: drops the changed certificates from the cache
  // and reads the ticket keys again; and tells the scheduler the hosts of
  // the map when it changed (so a handshake's wish for a host counts).
  common::Status Watch();
  // Watch every two seconds until `state` stops; a failure is printed once.
  void WatchLoop(KernelState& state);

  // One scheduler pass while `holds_lease` says so and the group's `https`
  // is on, over the hosts of the domain map; prints its events.
  common::Result<tls::PassReport> OrderPass(const std::function<bool()>& holds_lease);
  // The lease holder's loop: a pass every ten seconds until `work` stops,
  // each order made while the lease row still names `work`'s holding.
  void OrderLoop(KernelState& work);

  tls::CertStore& store() { return store_; }
  tls::CertificateCache& cache() { return cache_; }
  const HttpsSettings& settings() const { return settings_; }

 private:
  class GroupAcme;
  HttpsService(db::Pool* pool, const DomainMap* domains, const HttpsSettings& settings, const common::Clock& clock,
               tls::KeySeal seal, tls::SchedulerOptions scheduler, tls::AcmeOptions acme);

  db::Pool* const pool_;
  const DomainMap* const domains_;
  const HttpsSettings settings_;
  const common::Clock& clock_;
  const tls::KeySeal seal_;
  const tls::AcmeOptions acme_options_;  // the directory, contact and CA file filled in per order
  tls::CertStore store_;
  std::unique_ptr<GroupAcme> acme_;
  tls::OrderScheduler scheduler_;
  tls::CertificateCache cache_;
  tls::TicketKeyRing tickets_;
  tls::TlsServing serving_;
  // The order loop's state while it runs: a stopping kernel does not wait
  // out an order's polls.
  std::atomic<KernelState*> work_{nullptr};
  bool Stopping() const {
    KernelState* w = work_.load();
    return w != nullptr && w->stopping();
  }

  // Gives the scheduler the map's hosts when the map changed since.
  void SyncHosts();

  std::mutex hosts_mu_;
  uint64_t hosts_generation_ = ~uint64_t{0};  // guarded by hosts_mu_
  std::mutex watch_mu_;
  int64_t watch_since_ = 0;      // guarded by watch_mu_
  std::string last_pass_error_;  // used by the order loop only
};

}  // namespace quillon
