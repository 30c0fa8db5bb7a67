// Certificates for tests: a fresh P-256 key and a self-signed certificate
// naming the given hosts, valid over the given seconds since 1970.
#pragma once

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "common/tls/cert_store.h"
#include "kernel/tls/acme_crypto.h"

namespace quillon::tls::testing {

// `names` must not be empty: the first becomes the common name, and all of them go into the
// subject alternative name.
inline IssuedCertificate SelfSigned(const std::vector<std::string>& names, int64_t not_before, int64_t not_after) {
  Pkey key = GenerateEcKey().value();
  X509* x = X509_new();
  // The field counts from zero, so 2 means X.509 v3, which extensions need.
  X509_set_version(x, 2);
  // The mask keeps the serial within 31 bits and non-negative; certificates with the same start
  // share it.
  ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(not_before & 0x7fffffff));
  ASN1_TIME_set(X509_getm_notBefore(x), static_cast<time_t>(not_before));
  ASN1_TIME_set(X509_getm_notAfter(x), static_cast<time_t>(not_after));
  X509_NAME* subject = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(names[0].c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(x, subject);
  std::string san;
  // Two hosts give "DNS:a.example,DNS:b.example".
  for (const std::string& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
  X509_add_ext(x, ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
  X509_set_pubkey(x, key.get());
  // Signed last, since the signature covers every field set above.
  X509_sign(x, key.get(), EVP_sha256());
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // Copied out before BIO_free, because data points into the BIO's own memory.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  X509_free(x);
  return IssuedCertificate{pem, KeyToPem(key.get()).value(), not_before, not_after};
}

}  // namespace quillon::tls::testing
