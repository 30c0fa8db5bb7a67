// The cryptography of ACME (RFC 8555, RFC 7515/7518/7638) over OpenSSL: EC
// P-256 keys, the account key's JWK and its thumbprint, ES256 signatures in
// JOSE's raw r||s form, the CSR of a certificate (the bare name and `www.`
// as its names), and the dates of a PEM chain's first certificate.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace quillon::tls {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

common::Result<Pkey> GenerateEcKey();
common::Result<Pkey> KeyFromPem(std::string_view pem);
// PKCS #8, unencrypted (it is sealed before it is stored).
common::Result<std::string> KeyToPem(EVP_PKEY* key);

// {"crv":"P-256","kty":"EC","x":...,"y":...}: the members in the order the
// thumbprint hashes them, no spaces.
common::Result<std::string> EcJwk(EVP_PKEY* key);
// base64url(SHA-256(EcJwk(key))).
common::Result<std::string> JwkThumbprint(EVP_PKEY* key);
// The ES256 signature of `data`: 64 bytes, r then s, each big-endian.
common::Result<std::string> SignEs256(EVP_PKEY* key, std::string_view data);

// A CSR in DER for `names` (the first is the subject's common name; all are
// subject alternative names), signed by `key`.
common::Result<std::string> MakeCsr(EVP_PKEY* key, const std::vector<std::string>& names);

// The validity of the first certificate of a PEM chain, seconds since 1970.
struct Validity {
  int64_t not_before = 0;
  int64_t not_after = 0;
};
common::Result<Validity> ChainValidity(std::string_view chain_pem);

}  // namespace quillon::tls
