// The TLS side of the page server's HTTPS listener: how a handshake picks
// its certificate and how sessions resume.
//
// The certificate is chosen by the server name the client sends (SNI),
// through the CertificateCache: the names of the domain map (bare and
// `www.`), or an imported wildcard. There is no default certificate: a
// handshake without a name, for a name outside the map, or for a host that
// has no certificate yet fails at once with an alert (the cache reports a
// host of the map without one to the order scheduler, once).
//
// Sessions resume by ticket only (no per-process session cache), with the
// group's shared ticket keys (CertStore::TicketKeys, rotated by the lease
// holder), so a session started on one kernel resumes on any other. A
// ticket under an older key still resumes and is replaced by one under the
// newest. TLS 1.2 and 1.3.
#pragma once

#include <openssl/ssl.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/tls/cert_store.h"
#include "kernel/tls/cert_cache.h"

namespace quillon::tls {

// The group's ticket keys as the handshakes use them: the newest encrypts
// new tickets, any of them decrypts. Thread-safe; Set swaps the whole ring.
class TicketKeyRing {
 public:
  static constexpr size_t kNameBytes = 16;
  static constexpr size_t kSecretBytes = 32;

  struct Key {
    std::array<unsigned char, kNameBytes> name{};
    std::array<unsigned char, kSecretBytes> aes{};
    std::array<unsigned char, kSecretBytes> hmac{};
  };

  // `keys` newest first, as the store lists them; keys of the wrong size are
  // left out.
  void Set(const std::vector<TicketKey>& keys);
  // Reads the keys from the store; on failure the ring stays as it was.
  common::Status Reload(CertStore& store);

  // The key new tickets are made with; nullopt when there is none (no ticket
  // is issued then).
  std::optional<Key> Newest() const;
  // The key named `name`; `newest` says whether it is the newest one.
  std::optional<Key> Find(const unsigned char* name, bool* newest) const;
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const std::vector<Key>> keys_ = std::make_shared<const std::vector<Key>>();  // guarded by mu_
};

// Sets up SSL contexts for the HTTPS listener. The cache and the ring (not
// owned) outlive every context set up, and so does this object.
//
// With `pause_for_loads`, a handshake whose certificate is not in memory yet
// does not read the store on the server's I/O thread: the ClientHello
// callback pauses it (SSL_CLIENT_HELLO_RETRY), the server runs LoadPaused on
// a worker (net::ServerOptions::tls_wait), and the handshake goes on with
// the certificate in memory. Without it (a caller that cannot resume a
// handshake) the callback reads the store itself.
class TlsServing {
 public:
  TlsServing(CertificateCache* cache, const TicketKeyRing* tickets, bool pause_for_loads = false)
      : cache_(cache), tickets_(tickets), pause_for_loads_(pause_for_loads) {}

  // Installs the ClientHello callback and the ticket callback on `ctx`,
  // TLS 1.2 at least, tickets as the only resumption (net::TlsSetup).
  common::Status SetUp(SSL_CTX* ctx) const;

  // Loads the certificate a paused handshake waits for (net::TlsWait);
  // blocks on the store.
  void LoadPaused(SSL* ssl) const;

  CertificateCache* cache() const { return cache_; }
  const TicketKeyRing* tickets() const { return tickets_; }
  bool pause_for_loads() const { return pause_for_loads_; }

 private:
  CertificateCache* const cache_;
  const TicketKeyRing* const tickets_;
  const bool pause_for_loads_;
};

}  // namespace quillon::tls
