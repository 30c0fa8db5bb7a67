// The operator's own certificates: what an import checks before a
// certificate and its key are stored for a host, and what can be told of a
// stored chain without its key.
//
// A host is given in the form the store keeps it (CertificateHost): a bare
// name, whose certificate is served for `www.` too, or a wildcard
// (`*.example.com`), served for every name one label below it. Nothing here
// prints a key, not even in an error message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/tls/cert_store.h"

namespace quillon::tls {

// What a chain's first certificate says.
struct ChainFacts {
  std::vector<std::string> names;  // its DNS names (subject alternative names, else the common name)
  std::string subject;             // one line, e.g. "CN=example.com"
  std::string issuer;
  int64_t not_before = 0;  // seconds since 1970
  int64_t not_after = 0;
  std::string key_type;  // "EC P-256", "RSA 2048", ...
  int chain_length = 0;  // certificates in the chain, the leaf included
};

// Fails (InvalidArgument) when `chain_pem` holds no PEM certificate.
common::Result<ChainFacts> DescribeChain(std::string_view chain_pem);

// Checks an operator's certificate for `host` at `now` (seconds since 1970)
// and gives what the store keeps: the chain re-encoded with the certificate
// that matches the key first, the key as unencrypted PKCS #8 PEM (sealed
// before it is stored), and the leaf's dates. Refused (InvalidArgument, the
// message says which) when either text holds no PEM (an encrypted key
// included), no certificate matches the key, the leaf does not name the host
// (a bare host needs both it and its `www.`; a wildcard host needs that very
// wildcard), or the leaf is expired or not valid yet.
common::Result<IssuedCertificate> CheckImport(std::string_view host, std::string_view chain_pem,
                                              std::string_view key_pem, int64_t now);

}  // namespace quillon::tls
