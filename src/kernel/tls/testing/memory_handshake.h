// In-memory TLS handshakes for tests: a client and a server SSL joined by a
// BIO pair, run to the end or to the first failure.
#pragma once

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "kernel/tls/tls_context.h"

namespace quillon::tls::testing {

// The first certificate of a PEM text, or nullptr; the caller frees it.
inline X509* ReadPemCertificate(const std::string& pem_text) {
  BIO* pem = BIO_new_mem_buf(pem_text.data(), static_cast<int>(pem_text.size()));
  X509* cert = pem ? PEM_read_bio_X509(pem, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(pem);
  return cert;
}

struct Outcome {
  bool ok = false;
  bool resumed = false;
  std::string error;
  std::string verify_error;        // why the client did not trust the server, empty when it did
  SSL_SESSION* session = nullptr;  // the client's, for a later resumption; the caller frees it
  int pauses = 0;                  // times the server paused for a certificate to load
};

// A handshake over an in-memory pipe; `sni` empty sends no name; `version`
// 0 lets the two agree on any. The client trusts `anchor_pem` and checks
// the name. A pause of the server's handshake is answered as the server
// does: `serving` loads what it waits for, and the handshake goes on.
inline Outcome MemoryHandshake(SSL_CTX* server_ctx, const std::string& sni, const std::string& anchor_pem, int version,
                               SSL_SESSION* resume = nullptr, const TlsServing* serving = nullptr) {
  SSL_CTX* client_ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_min_proto_version(client_ctx, version);
  SSL_CTX_set_max_proto_version(client_ctx, version);
  SSL_CTX_set_verify(client_ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(client_ctx, SSL_SESS_CACHE_OFF);  // freeing a cache spoils its sessions
  X509* anchor = ReadPemCertificate(anchor_pem);
  X509_STORE_add_cert(SSL_CTX_get_cert_store(client_ctx), anchor);
  X509_free(anchor);
  SSL* server = SSL_new(server_ctx);
  SSL* client = SSL_new(client_ctx);
  if (!sni.empty()) {
    SSL_set_tlsext_host_name(client, sni.c_str());
    SSL_set1_host(client, sni.c_str());
  }
  if (resume) SSL_set_session(client, resume);
  BIO *client_end = nullptr, *server_end = nullptr;
  BIO_new_bio_pair(&client_end, 0, &server_end, 0);
  SSL_set_bio(client, client_end, client_end);
  SSL_set_bio(server, server_end, server_end);
  SSL_set_connect_state(client);
  SSL_set_accept_state(server);
  Outcome out;
  for (int round = 0; round < 20; ++round) {
    const int c = SSL_do_handshake(client);
    const int s = SSL_do_handshake(server);
    if (c == 1 && s == 1) {
      out.ok = true;
      break;
    }
    const int ce = c == 1 ? SSL_ERROR_NONE : SSL_get_error(client, c);
    const int se = s == 1 ? SSL_ERROR_NONE : SSL_get_error(server, s);
    if (se == SSL_ERROR_WANT_CLIENT_HELLO_CB && serving != nullptr) {
      ++out.pauses;
      serving->LoadPaused(server);
      continue;
    }
    if ((ce != SSL_ERROR_NONE && ce != SSL_ERROR_WANT_READ) || (se != SSL_ERROR_NONE && se != SSL_ERROR_WANT_READ)) {
      out.error = ERR_error_string(ERR_get_error(), nullptr);
      if (SSL_get_verify_result(client) != X509_V_OK) {
        out.verify_error = X509_verify_cert_error_string(SSL_get_verify_result(client));
      }
      break;
    }
  }
  ERR_clear_error();
  if (out.ok) {
    out.resumed = SSL_session_reused(client) == 1;
    // TLS 1.3 sends its tickets after the handshake: let the client read them.
    char byte = 0;
    (void)SSL_read(client, &byte, 1);
    ERR_clear_error();
    out.session = SSL_get1_session(client);
    // A connection freed without a close notify marks its session as one
    // that does not resume.
    SSL_shutdown(client);
  }
  SSL_free(client);
  SSL_free(server);
  SSL_CTX_free(client_ctx);
  return out;
}

}  // namespace quillon::tls::testing
