// The certificates the TLS handshakes take theirs from: loaded from the
// store at the first handshake that needs one and kept in a bounded cache,
// the least recently used going first, so start time and memory do not
// grow with the number of certificates in the database.
//
// A name is looked up as the SNI callback gets it. A host not in the domain
// map gets nothing at once, without a database read; a host in the map is
// served its own certificate (the bare name's, which covers `www.` too) or
// else an imported wildcard one level above the name. A host in the map
// without a usable certificate gets nothing as well (the handshake fails:
// there is no default certificate naming another site); the cache remembers
// that for `missing_ttl` and tells `on_missing` once per that time, so a
// burst of handshakes costs one read and one wish.
//
// Entries are keyed by the name asked for; the bare name and `www.` share
// one loaded certificate. Thread-safe; loading happens outside the lock.
#pragma once

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"
#include "common/tls/cert_store.h"
#include "kernel/tls/acme_crypto.h"

namespace quillon::tls {

// A certificate ready for SSL_use_certificate, SSL_set1_chain and
// SSL_use_PrivateKey. Immutable once loaded.
class LoadedCertificate {
 public:
  // Parses a PEM chain (leaf first) and its key; fails when either does not
  // parse or the key is not the leaf's.
  static common::Result<std::shared_ptr<const LoadedCertificate>> Load(std::string host, std::string_view chain_pem,
                                                                       std::string_view key_pem, int64_t not_after);
  ~LoadedCertificate();
  LoadedCertificate(const LoadedCertificate&) = delete;
  LoadedCertificate& operator=(const LoadedCertificate&) = delete;

  X509* leaf() const { return leaf_; }
  STACK_OF(X509) * chain() const { return chain_; }  // without the leaf
  EVP_PKEY* key() const { return key_.get(); }
  // The store row it came from (a bare name or a wildcard).
  const std::string& host() const { return host_; }
  int64_t not_after() const { return not_after_; }

  // Makes this certificate, its chain and key the ones the handshake of
  // `ssl` presents (from the SNI callback); false when OpenSSL refused.
  bool UseOn(SSL* ssl) const;

 private:
  LoadedCertificate() = default;
  std::string host_;
  X509* leaf_ = nullptr;
  STACK_OF(X509) * chain_ = nullptr;
  Pkey key_;
  int64_t not_after_ = 0;
};

struct CertCacheOptions {
  size_t capacity = 10000;
  std::chrono::seconds missing_ttl = std::chrono::seconds(5);
};

class CertificateCache {
 public:
  // Whether a bare host name is in the domain map.
  using InMap = std::function<bool(const std::string& host)>;
  // A host of the map has no certificate (OrderScheduler::Want).
  using OnMissing = std::function<void(const std::string& host)>;

  // `store` and `clock` (not owned) outlive the cache.
  CertificateCache(CertStore* store, const common::Clock& clock, CertCacheOptions options, InMap in_map,
                   OnMissing on_missing = {});

  // The certificate for the server name `name`, or nullptr. May read the
  // store (a database statement).
  std::shared_ptr<const LoadedCertificate> Find(std::string_view name);
  // The certificate for `name` if it is in memory, without reading the
  // store; nullptr else, with `needs_load` set when Find would read the
  // store for it (a host of the map neither loaded nor known to be missing).
  std::shared_ptr<const LoadedCertificate> FindLoaded(std::string_view name, bool* needs_load);
  // Forgets what was loaded or missed for the store row `host` (a bare name
  // or a wildcard), after the store said it changed.
  void Invalidate(std::string_view host);

  size_t size() const;
  // Loads from the store so far (for tests and the log).
  uint64_t loads() const;

 private:
  struct Entry {
    std::string name;
    std::shared_ptr<const LoadedCertificate> cert;  // nullptr: known to be missing
    std::chrono::steady_clock::time_point missing_until;
  };
  // The certificate in memory for `name` (folded) of `host`; nullptr with
  // `needs_load` set when the store must be read. Called with mu_ held.
  std::shared_ptr<const LoadedCertificate> FindLoadedLocked(const std::string& name, const std::string& host,
                                                            bool* needs_load);
  // The certificate from the store for `name` (folded), or nullptr.
  std::shared_ptr<const LoadedCertificate> LoadFor(const std::string& name, const std::string& host);
  void Insert(const std::string& name, std::shared_ptr<const LoadedCertificate> cert);

  CertStore* const store_;
  const common::Clock& clock_;
  const CertCacheOptions options_;
  const InMap in_map_;
  const OnMissing on_missing_;

  mutable std::mutex mu_;
  std::list<Entry> lru_;                                               // guarded by mu_; most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;  // guarded by mu_
  uint64_t loads_ = 0;                                                 // guarded by mu_
};

}  // namespace quillon::tls
