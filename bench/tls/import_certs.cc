// Leaf certificates for the hosts of a generated group, signed by a local
// CA and kept through the operator's import path (checked as `tillerdesk
// tls import` checks them, then sealed into the store), for the HTTPS
// benchmark:
//
//   tls_bench_import_certs CONFIG SEAL_FILE CA_CERT CA_KEY FIRST LAST [PEM_DIR]
//
// imports b<FIRST>.bench .. b<LAST>.bench (ECDSA P-256, the bare name and
// its www.); with PEM_DIR also writes PEM_DIR/<host>.crt and .key, the same
// certificate and key for nginx.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "common/db.h"
#include "common/tls/cert_store.h"
#include "common/tls/certificate_check.h"
#include "common/tls/key_seal.h"

namespace {

// One deleter for three OpenSSL types: overload resolution picks the matching free function from
// the pointer type. unique_ptr does not call it for null, so a failed creation or parse needs no
// special care.
struct Freer {
  void operator()(X509* x) const { X509_free(x); }
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  void operator()(BIO* b) const { BIO_free(b); }
};
template <class T>
using Owned = std::unique_ptr<T, Freer>;

// A file that cannot be opened gives an empty string, not an error. For the CA files this surfaces
// later, when no certificate or key can be parsed from it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Drain(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the bytes are copied into a string before the
  // caller frees the BIO.
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

// Builds the extension from OpenSSL's configuration syntax, such as "critical,CA:FALSE", with the
// CA as issuer and the leaf as subject. False means that the text was not accepted or the
// extension could not be added.
bool AddExtension(X509* leaf, X509* ca, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, ca, leaf, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(leaf, ext, -1) == 1;
  // X509_add_ext stores a copy, so this one is freed whether or not adding it worked.
  X509_EXTENSION_free(ext);
  return ok;
}

// A leaf for `host` and `www.host`, valid from an hour ago for 90 days.
bool MakeLeaf(const std::string& host, long serial, X509* ca, EVP_PKEY* ca_key, std::string* cert_pem,
              std::string* key_pem) {
  Owned<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Owned<X509> x(X509_new());
  if (!key || !x) return false;
  // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(x.get(), 2);
  // The caller passes the host number, so serials differ within one run; b7.bench gets serial 7.
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  const time_t now = std::time(nullptr);
  ASN1_TIME_set(X509_getm_notBefore(x.get()), now - 3600);
  ASN1_TIME_set(X509_getm_notAfter(x.get()), now + 90L * 86400);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  // Must equal the CA's subject name, or a verifier could not link the leaf to its issuer.
  X509_set_issuer_name(x.get(), X509_get_subject_name(ca));
  X509_set_pubkey(x.get(), key.get());
  // Signing comes last in the chain of conditions because the signature covers the names, dates,
  // key and extensions; a change after it would make it invalid. X509_sign returns the signature's
  // length, so 0 is failure.
  if (!AddExtension(x.get(), ca, NID_subject_alt_name, "DNS:" + host + ",DNS:www." + host) ||
      !AddExtension(x.get(), ca, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(x.get(), ca, NID_ext_key_usage, "serverAuth") || X509_sign(x.get(), ca_key, EVP_sha256()) == 0) {
    return false;
  }
  Owned<BIO> c(BIO_new(BIO_s_mem())), k(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(c.get(), x.get());
  // With no cipher and no passphrase the key is written as unencrypted PEM.
  PEM_write_bio_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  *cert_pem = Drain(c.get());
  *key_pem = Drain(k.get());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quillon;
  // Six arguments plus the program name make 7; the optional PEM directory makes 8.
  if (argc < 7 || argc > 8) {
    std::fprintf(stderr, "usage: %s CONFIG SEAL_FILE CA_CERT CA_KEY FIRST LAST [PEM_DIR]\n", argv[0]);
    return 2;
  }
  const std::string pem_dir = argc == 8 ? argv[7] : "";
  const long first = std::atol(argv[5]), last = std::atol(argv[6]);
  // The whole file is taken as the connection string, so the line ends an editor leaves are
  // stripped before it is used.
  std::string dsn = ReadFile(argv[1]);
  while (!dsn.empty() && (dsn.back() == '\n' || dsn.back() == '\r')) dsn.pop_back();
  auto pool = db::Pool::Open(dsn);
  if (!pool.ok()) {
    std::fprintf(stderr, "import: database: %s\n", pool.status().message().c_str());
    return 1;
  }
  auto seal = tls::KeySeal::OpenOrCreate(argv[2]);
  if (!seal.ok()) {
    std::fprintf(stderr, "import: key file: %s\n", seal.status().message().c_str());
    return 1;
  }
  const std::string ca_pem = ReadFile(argv[3]), ca_key_pem = ReadFile(argv[4]);
  // These BIOs read the strings in place without copying, so ca_pem and ca_key_pem must live until
  // parsing is done.
  Owned<BIO> b1(BIO_new_mem_buf(ca_pem.data(), static_cast<int>(ca_pem.size())));
  Owned<BIO> b2(BIO_new_mem_buf(ca_key_pem.data(), static_cast<int>(ca_key_pem.size())));
  Owned<X509> ca(PEM_read_bio_X509(b1.get(), nullptr, nullptr, nullptr));
  Owned<EVP_PKEY> ca_key(PEM_read_bio_PrivateKey(b2.get(), nullptr, nullptr, nullptr));
  if (!ca || !ca_key) {
    std::fprintf(stderr, "import: cannot read the CA's certificate or key\n");
    return 1;
  }
  // The store gets pointers to the pool and the seal, which are therefore declared earlier and
  // outlive it.
  tls::CertStore store(pool->get(), &*seal);
  // Both ends are included. The first failure stops the run with exit code 1, and the hosts before
  // it have already been imported.
  for (long i = first; i <= last; ++i) {
    const std::string host = "b" + std::to_string(i) + ".bench";
    std::string cert, key;
    if (!MakeLeaf(host, i, ca.get(), ca_key.get(), &cert, &key)) {
      std::fprintf(stderr, "import: cannot make the certificate of %s\n", host.c_str());
      return 1;
    }
    const int64_t now = std::time(nullptr);
    auto checked = tls::CheckImport(host, cert, key, now);
    if (!checked.ok()) {
      std::fprintf(stderr, "import %s: %s\n", host.c_str(), checked.status().message().c_str());
      return 1;
    }
    // Takes the result of the check, not the raw PEM text, so a pair that CheckImport rejects does
    // not reach the store.
    if (common::Status s = store.Import(host, *checked, now); !s.ok()) {
      std::fprintf(stderr, "import %s: %s\n", host.c_str(), s.message().c_str());
      return 1;
    }
    // Comes after the import, so files are written just for hosts the store accepted. The streams
    // are temporaries that flush and close at the end of each statement; they do not create the
    // directory.
    if (!pem_dir.empty()) {
      std::ofstream(pem_dir + "/" + host + ".crt") << cert;
      std::ofstream(pem_dir + "/" + host + ".key") << key;
    }
  }
  // Reached when each host succeeded, so the range gives the count: FIRST 1 and LAST 50 print 50.
  std::printf("import: %ld certificates\n", last - first + 1);
  return 0;
}
