/*
 * Answers a handshake's server name with a parsed certificate, from memory when it can and from
 * the store otherwise. Find folds the name, derives the store row's host, asks the domain map, and
 * looks in the cache under the lock; on a miss it calls LoadFor without the lock and takes the
 * lock again to Insert the result, found or not. FindLoaded goes the same way but stops before the
 * store. The list holds the entries in order of use and the index points into it, so both change
 * together under mu_. Certificates are handed out as shared pointers, so one dropped from the
 * cache lives on while a handshake holds it.
 */
#include "kernel/tls/cert_cache.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstring>

namespace quillon::tls {
namespace {

using common::Result;
using common::Status;

struct PemBioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};

// The name as a handshake may send it, folded: lower case, no trailing dot.
std::string FoldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

// Makes `key` (whose public half `leaf` carries) the leaf's decoded public
// key. True when the leaf still encodes to the bytes it was read from;
// false when it does not, and the caller reads it again.
bool ShareKey(X509* leaf, EVP_PKEY* key) {
  // Given a null pointer, i2d allocates the buffer itself, so both encodings are freed here.
  unsigned char* before = nullptr;
  const int before_size = i2d_X509(leaf, &before);
  bool same = false;
  if (before_size > 0 && X509_set_pubkey(leaf, key) == 1) {
    unsigned char* after = nullptr;
    const int after_size = i2d_X509(leaf, &after);
    // The sizes are compared first, so memcmp never runs on an encoding that failed or has another
    // length.
    same = after_size == before_size && std::memcmp(before, after, static_cast<size_t>(before_size)) == 0;
    OPENSSL_free(after);
  }
  OPENSSL_free(before);
  // OpenSSL's queue is per thread, and an entry left over could be taken for the failure of a
  // later TLS call.
  ERR_clear_error();
  return same;
}

// The caller owns the certificate returned; null means the text did not parse.
X509* ReadLeaf(std::string_view chain_pem) {
  std::unique_ptr<BIO, PemBioDeleter> bio(BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size())));
  return bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
}

}  // namespace

Result<std::shared_ptr<const LoadedCertificate>> LoadedCertificate::Load(std::string host, std::string_view chain_pem,
                                                                         std::string_view key_pem, int64_t not_after) {
  // The constructor is private, which rules out make_shared. From here on an early return destroys
  // `c`, and its destructor frees whatever was read so far.
  std::shared_ptr<LoadedCertificate> c(new LoadedCertificate());
  c->host_ = std::move(host);
  c->not_after_ = not_after;
  // One BIO serves the leaf and the loop below: it keeps its position, so the loop goes on right
  // after the leaf.
  std::unique_ptr<BIO, PemBioDeleter> bio(BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size())));
  c->leaf_ = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (c->leaf_ == nullptr) return Status::Invalid("the certificate of " + c->host_ + " does not parse");
  c->chain_ = sk_X509_new_null();
  if (c->chain_ == nullptr) return Status::Internal("out of memory");
  while (X509* next = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    // A push that fails does not take `next`, so it is freed here; a pushed one belongs to the
    // stack.
    if (sk_X509_push(c->chain_, next) == 0) {
      X509_free(next);
      return Status::Internal("out of memory");
    }
  }
  ERR_clear_error();  // the end of the chain reads as an error
  auto key = KeyFromPem(key_pem);
  if (!key.ok()) return key.status().WithContext("the key of " + c->host_);
  c->key_ = std::move(*key);
  // This must come before ShareKey, which puts the private key's public half into the leaf:
  // afterwards the check would compare the key with itself and pass for a wrong one.
  if (X509_check_private_key(c->leaf_, c->key_.get()) != 1) {
    ERR_clear_error();
    return Status::Invalid("the key of " + c->host_ + " is not its certificate's");
  }
  // The leaf holds a decoded copy of its public key, about 2 KiB with its
  // curve; the private key holds the same point, so the leaf takes a
  // reference to that one instead. The leaf keeps the bytes it was read
  // from, which is what a handshake sends: kept only if they are unchanged.
  if (!ShareKey(c->leaf_, c->key_.get())) {
    X509_free(c->leaf_);
    c->leaf_ = ReadLeaf(chain_pem);
    if (c->leaf_ == nullptr) return Status::Invalid("the certificate of " + c->host_ + " does not parse");
  }
  return std::shared_ptr<const LoadedCertificate>(std::move(c));
}

// The order matters: SSL_set1_chain attaches the chain to the current certificate of `ssl`, which
// SSL_use_certificate has just set.
bool LoadedCertificate::UseOn(SSL* ssl) const {
  // Each call takes references of its own: the SSL may outlive this entry.
  const bool ok = SSL_use_certificate(ssl, leaf_) == 1 && SSL_use_PrivateKey(ssl, key_.get()) == 1 &&
                  SSL_set1_chain(ssl, chain_) == 1;
  if (!ok) ERR_clear_error();
  return ok;
}

// Both calls accept null, as a Load that failed early leaves them. The key is reference counted,
// so the leaf and key_ may let go of it in either order.
LoadedCertificate::~LoadedCertificate() {
  X509_free(leaf_);
  sk_X509_pop_free(chain_, X509_free);
}

// Both callbacks run without mu_ held, and handshakes on several threads may call them at once.
// on_missing may be empty.
CertificateCache::CertificateCache(CertStore* store, const common::Clock& clock, CertCacheOptions options, InMap in_map,
                                   OnMissing on_missing)
    : store_(store), clock_(clock), options_(options), in_map_(std::move(in_map)), on_missing_(std::move(on_missing)) {}

// Tries the host's own row, then a wildcard. A store error, an unusable row or a pair that does
// not load moves on to the next choice and ends in nullptr.
std::shared_ptr<const LoadedCertificate> CertificateCache::LoadFor(const std::string& name, const std::string& host) {
  const int64_t now = clock_.WallSeconds();
  auto usable = [&](const std::optional<CertificateRecord>& r) {
    return r && r->has_certificate() && !r->key_pem.empty() && r->not_after > now;
  };
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Counts calls of LoadFor, not statements: one call may look up two rows.
    ++loads_;
  }
  auto own = store_->Find(host);
  if (own.ok() && usable(*own)) {
    auto loaded = LoadedCertificate::Load(host, (*own)->chain_pem, (*own)->key_pem, (*own)->not_after);
    if (loaded.ok()) return *loaded;
  }
  if (const size_t dot = name.find('.'); dot != std::string::npos) {
    // Built from `name`, not `host`, and keeps the dot: "a.wild.example" gives "*.wild.example",
    // while "x.a.wild.example" gives "*.a.wild.example".
    const std::string wildcard = "*" + name.substr(dot);
    auto wild = store_->Find(wildcard);
    if (wild.ok() && usable(*wild) && (*wild)->imported) {
      auto loaded = LoadedCertificate::Load(wildcard, (*wild)->chain_pem, (*wild)->key_pem, (*wild)->not_after);
      if (loaded.ok()) return *loaded;
    }
  }
  return nullptr;
}

// Called with mu_ held. An entry already there is replaced, as when a certificate expired, a miss
// lapsed or another thread loaded the same name meanwhile.
void CertificateCache::Insert(const std::string& name, std::shared_ptr<const LoadedCertificate> cert) {
  if (auto it = index_.find(name); it != index_.end()) {
    lru_.erase(it->second);
    index_.erase(it);
  }
  // Set before `cert` is moved from in the next line. The time counts only for an entry without a
  // certificate.
  const auto missing_until = cert ? std::chrono::steady_clock::time_point{} : clock_.Now() + options_.missing_ttl;
  lru_.push_front(Entry{name, std::move(cert), missing_until});
  index_[name] = lru_.begin();
  while (lru_.size() > options_.capacity) {
    // The index goes first, since the key is read from the list entry about to be destroyed.
    index_.erase(lru_.back().name);
    lru_.pop_back();
  }
}

std::shared_ptr<const LoadedCertificate> CertificateCache::FindLoadedLocked(const std::string& name,
                                                                            const std::string& host, bool* needs_load) {
  *needs_load = false;
  // Expiry is compared with wall time, a remembered miss with the steady clock, which does not
  // jump when the date is set.
  const int64_t now = clock_.WallSeconds();
  if (auto it = index_.find(name); it != index_.end()) {
    Entry& e = *it->second;
    if (e.cert && e.cert->not_after() > now) {
      // splice moves the node without copying it, so the iterator in index_ stays valid.
      lru_.splice(lru_.begin(), lru_, it->second);
      return e.cert;
    }
    if (!e.cert && clock_.Now() < e.missing_until) return nullptr;
  }
  // The bare name and `www.` share one certificate: one loaded copy.
  const std::string sibling = name == host ? "www." + host : host;
  if (auto it = index_.find(sibling); it != index_.end()) {
    std::shared_ptr<const LoadedCertificate> shared = it->second->cert;
    if (shared && shared->host() == host && shared->not_after() > now) {
      Insert(name, shared);
      return shared;
    }
  }
  *needs_load = true;
  return nullptr;
}

std::shared_ptr<const LoadedCertificate> CertificateCache::FindLoaded(std::string_view server_name, bool* needs_load) {
  *needs_load = false;
  const std::string name = FoldName(server_name);
  const std::string host = CertificateHost(name);
  // These returns leave needs_load false: Find would not read the store for such a name either.
  if (host.empty() || host.starts_with("*.") || !in_map_(host)) return nullptr;
  std::lock_guard<std::mutex> lock(mu_);
  return FindLoadedLocked(name, host, needs_load);
}

std::shared_ptr<const LoadedCertificate> CertificateCache::Find(std::string_view server_name) {
  const std::string name = FoldName(server_name);
  const std::string host = CertificateHost(name);
  if (host.empty() || host.starts_with("*.") || !in_map_(host)) return nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    bool needs_load = false;
    auto loaded = FindLoadedLocked(name, host, &needs_load);
    if (!needs_load) return loaded;
  }
  // The store may be slow, so other handshakes can use the cache meanwhile.
  std::shared_ptr<const LoadedCertificate> cert = LoadFor(name, host);
  {
    std::lock_guard<std::mutex> lock(mu_);
    Insert(name, cert);
  }
  // Runs after the miss is stored, so handshakes that follow within missing_ttl find the entry and
  // do not come here.
  if (!cert && on_missing_) on_missing_(host);
  return cert;
}

void CertificateCache::Invalidate(std::string_view host) {
  const std::string row = FoldName(host);
  const bool wildcard = row.starts_with("*.");
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = lru_.begin(); it != lru_.end();) {
    // The second test finds entries that do not hold this row's certificate: remembered misses,
    // and names a wildcard served before. For "*.wild.example" it compares the ending
    // ".wild.example", which also drops deeper names; that costs only another load.
    const bool hit = (it->cert && it->cert->host() == row) ||
                     (wildcard ? it->name.ends_with(row.substr(1)) : CertificateHost(it->name) == row);
    if (hit) {
      index_.erase(it->name);
      it = lru_.erase(it);
    } else {
      ++it;
    }
  }
}

// Remembered misses count too, as they take up capacity like certificates.
size_t CertificateCache::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return lru_.size();
}

uint64_t CertificateCache::loads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return loads_;
}

}  // namespace quillon::tls
