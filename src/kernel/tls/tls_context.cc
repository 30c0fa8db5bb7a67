#include "kernel/tls/tls_context.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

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

int OnServerName(SSL* ssl, int* alert, void*) {
  const TlsServing* serving = ServingOf(ssl);
  const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  if (serving == nullptr || name == nullptr || *name == '\0') {
    *alert = SSL_AD_UNRECOGNIZED_NAME;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  const std::shared_ptr<const LoadedCertificate> cert = serving->cache()->Find(name);
  if (!cert || !cert->UseOn(ssl)) {
    *alert = SSL_AD_UNRECOGNIZED_NAME;
    return SSL_TLSEXT_ERR_ALERT_FATAL;
  }
  return SSL_TLSEXT_ERR_OK;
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

Status TlsServing::SetUp(SSL_CTX* ctx) const {
  if (ServingIndex() < 0) return Status::Internal("TLS: no context slot");
  if (SSL_CTX_set_ex_data(ctx, ServingIndex(), const_cast<TlsServing*>(this)) != 1 ||
      SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    return Status::Internal("TLS: the context could not be set up");
  }
  SSL_CTX_set_tlsext_servername_callback(ctx, OnServerName);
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
