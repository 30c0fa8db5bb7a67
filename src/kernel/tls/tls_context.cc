#include "kernel/tls/tls_context.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string>

namespace quillon::tls {
namespace {

using common::Status;

// Where a context keeps its TlsServing; the context's app data belongs to
// the server's TLS library.
int ServingIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

const TlsServing* ServingOf(SSL* ssl) {
  return static_cast<const TlsServing*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), ServingIndex()));
}

// Where a paused handshake keeps the name it waits for (a std::string).
int PausedNameIndex() {
  static const int index = SSL_get_ex_new_index(
      0, nullptr, nullptr, nullptr,
      [](void*, void* name, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(name); });
  return index;
}

// The host name of the ClientHello's server_name extension (RFC 6066, 3);
// empty when there is none or it is malformed.
std::string ServerNameOf(SSL* ssl) {
  const unsigned char* p = nullptr;
  size_t len = 0;
  if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_server_name, &p, &len) != 1 || len < 2) return {};
  const size_t list = (size_t{p[0]} << 8) | p[1];
  if (list != len - 2 || list < 3 || p[2] != TLSEXT_NAMETYPE_host_name) return {};
  const size_t name = (size_t{p[3]} << 8) | p[4];
  if (name == 0 || name > list - 3) return {};
  std::string host(reinterpret_cast<const char*>(p + 5), name);
  return host.find('\0') == std::string::npos ? host : std::string();
}

// Chooses the certificate by the name the client sends, before anything of
// the handshake is decided. A certificate not in memory yet pauses the
// handshake once, when the server can resume it, rather than read the
// store here on its I/O thread.
int OnClientHello(SSL* ssl, int* alert, void*) {
  const TlsServing* serving = ServingOf(ssl);
  const std::string name = serving ? ServerNameOf(ssl) : std::string();
  *alert = SSL_AD_UNRECOGNIZED_NAME;
  if (name.empty()) return SSL_CLIENT_HELLO_ERROR;
  bool needs_load = false;
  std::shared_ptr<const LoadedCertificate> cert = serving->cache()->FindLoaded(name, &needs_load);
  if (!cert && needs_load) {
    const bool paused_before = SSL_get_ex_data(ssl, PausedNameIndex()) != nullptr;
    if (serving->pause_for_loads() && !paused_before && PausedNameIndex() >= 0 &&
        SSL_set_ex_data(ssl, PausedNameIndex(), new std::string(name)) == 1) {
      return SSL_CLIENT_HELLO_RETRY;
    }
    cert = serving->cache()->Find(name);
  }
  if (!cert || !cert->UseOn(ssl)) return SSL_CLIENT_HELLO_ERROR;
  return SSL_CLIENT_HELLO_SUCCESS;
}

bool SetMacKey(EVP_MAC_CTX* mac, const TicketKeyRing::Key& key) {
  OSSL_PARAM params[3];
  params[0] = OSSL_PARAM_construct_octet_string(OSSL_MAC_PARAM_KEY, const_cast<unsigned char*>(key.hmac.data()),
                                                key.hmac.size());
  params[1] = OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>("SHA256"), 0);
  params[2] = OSSL_PARAM_construct_end();
  return EVP_MAC_CTX_set_params(mac, params) == 1;
}

// OpenSSL's ticket callback: 1 done, 2 decrypted under an older key (a new
// ticket follows), 0 no ticket (none made, or one that is not ours: a full
// handshake), -1 an error.
int OnTicket(SSL* ssl, unsigned char* name, unsigned char* iv, EVP_CIPHER_CTX* cipher, EVP_MAC_CTX* mac, int enc) {
  const TlsServing* serving = ServingOf(ssl);
  if (serving == nullptr || serving->tickets() == nullptr) return 0;
  if (enc == 1) {
    const auto key = serving->tickets()->Newest();
    if (!key) return 0;
    const int iv_len = EVP_CIPHER_get_iv_length(EVP_aes_256_cbc());
    if (RAND_bytes(iv, iv_len) != 1) return -1;
    std::memcpy(name, key->name.data(), key->name.size());
    if (EVP_EncryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->aes.data(), iv) != 1) return -1;
    return SetMacKey(mac, *key) ? 1 : -1;
  }
  bool newest = false;
  const auto key = serving->tickets()->Find(name, &newest);
  if (!key) return 0;
  if (!SetMacKey(mac, *key)) return -1;
  if (EVP_DecryptInit_ex(cipher, EVP_aes_256_cbc(), nullptr, key->aes.data(), iv) != 1) return -1;
  return newest ? 1 : 2;
}

}  // namespace

void TicketKeyRing::Set(const std::vector<TicketKey>& keys) {
  auto ring = std::make_shared<std::vector<Key>>();
  for (const TicketKey& k : keys) {
    if (k.key.size() != kNameBytes + 2 * kSecretBytes) continue;
    Key key;
    const auto* bytes = reinterpret_cast<const unsigned char*>(k.key.data());
    std::memcpy(key.name.data(), bytes, kNameBytes);
    std::memcpy(key.aes.data(), bytes + kNameBytes, kSecretBytes);
    std::memcpy(key.hmac.data(), bytes + kNameBytes + kSecretBytes, kSecretBytes);
    ring->push_back(key);
  }
  std::lock_guard<std::mutex> lock(mu_);
  keys_ = std::move(ring);
}

Status TicketKeyRing::Reload(CertStore& store) {
  auto keys = store.TicketKeys();
  if (!keys.ok()) return keys.status().WithContext("ticket keys");
  Set(*keys);
  return Status::Ok();
}

std::optional<TicketKeyRing::Key> TicketKeyRing::Newest() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (keys_->empty()) return std::nullopt;
  return keys_->front();
}

std::optional<TicketKeyRing::Key> TicketKeyRing::Find(const unsigned char* name, bool* newest) const {
  std::shared_ptr<const std::vector<Key>> keys;
  {
    std::lock_guard<std::mutex> lock(mu_);
    keys = keys_;
  }
  for (size_t i = 0; i < keys->size(); ++i) {
    if (std::memcmp((*keys)[i].name.data(), name, kNameBytes) == 0) {
      *newest = i == 0;
      return (*keys)[i];
    }
  }
  return std::nullopt;
}

size_t TicketKeyRing::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return keys_->size();
}

void TlsServing::LoadPaused(SSL* ssl) const {
  const auto* name = static_cast<const std::string*>(SSL_get_ex_data(ssl, PausedNameIndex()));
  if (name != nullptr) (void)cache_->Find(*name);
}

Status TlsServing::SetUp(SSL_CTX* ctx) const {
  if (ServingIndex() < 0) return Status::Internal("TLS: no context slot");
  if (SSL_CTX_set_ex_data(ctx, ServingIndex(), const_cast<TlsServing*>(this)) != 1 ||
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    return Status::Internal("TLS: the context could not be set up");
  }
  SSL_CTX_set_client_hello_cb(ctx, OnClientHello, nullptr);
  // Resumption by ticket alone: a per-process cache would not resume on
  // another kernel of the group.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  SSL_CTX_clear_options(ctx, SSL_OP_NO_TICKET);
  if (SSL_CTX_set_tlsext_ticket_key_evp_cb(ctx, OnTicket) != 1) {
    ERR_clear_error();
    return Status::Internal("TLS: the ticket callback could not be set");
  }
  return Status::Ok();
}

}  // namespace quillon::tls
