/*
 * Turns OpenSSL's EC keys, signatures and certificates into the strings and bytes an ACME client
 * exchanges. Keys come from GenerateEcKey or KeyFromPem and are then passed as borrowed EVP_PKEY
 * pointers, so the caller's Pkey must outlive each call that uses it. EcJwk writes out the public
 * point and JwkThumbprint hashes that text. The functions share no state of their own; failures
 * come back as a Status, and where OpenSSL has a reason, SslError takes it from the error queue
 * and empties the queue.
 */
#include "kernel/tls/acme_crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/tls/encoding.h"

namespace quillon::tls {
namespace {

using common::Result;
using common::Status;

// Size of each of x, y, r and s as written out, so a raw signature takes 2 * 32 = 64 bytes.
constexpr size_t kCoordinateBytes = 32;  // P-256

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

// OpenSSL's reason for the last failure, and the queue emptied.
std::string SslError(std::string_view step) {
  // The reason is read before the queue is cleared, or it would be lost. The queue belongs to the
  // thread, so entries left in it could turn up in a later, unrelated call.
  const unsigned long e = ERR_get_error();
  ERR_clear_error();
  char buf[256] = {0};
  if (e != 0) ERR_error_string_n(e, buf, sizeof buf);
  return std::string(step) + (e != 0 ? std::string(": ") + buf : std::string());
}

// Reads one public coordinate as exactly 32 big-endian bytes. A key without that parameter, such
// as an RSA key, fails at the lookup; a value too large for 32 bytes fails at the padding.
Result<std::string> Coordinate(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return Status::Invalid(SslError("not an EC key"));
  std::string out(kCoordinateBytes, '\0');
  // Zeros are added on the left: a value that needs only 31 bytes gets one leading zero byte, so
  // the string keeps its fixed length.
  const int n = BN_bn2binpad(bn, reinterpret_cast<unsigned char*>(out.data()), kCoordinateBytes);
  // The lookup allocated bn for this function; freeing it before the size check covers both
  // returns.
  BN_free(bn);
  if (n != static_cast<int>(kCoordinateBytes)) return Status::Invalid("not a P-256 key");
  return out;
}

// Certificate times are UTC, hence timegm, which ignores the local time zone. A time that does not
// convert gives 0.
int64_t ToSeconds(const ASN1_TIME* t) {
  struct tm tm {};
  if (ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

}  // namespace

Result<Pkey> GenerateEcKey() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) return Status::Internal(SslError("generate an EC key"));
  return key;
}

Result<Pkey> KeyFromPem(std::string_view pem) {
  // The BIO reads the memory of `pem` in place, so the view has to stay valid until the key is
  // parsed.
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  // The text is a private key: OpenSSL's reason is kept, the text is not.
  if (!key) return Status::Invalid(SslError("read a private key"));
  return key;
}

Result<std::string> KeyToPem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Status::Internal(SslError("write a private key"));
  }
  // `data` will point into the BIO's own buffer, so the text is copied out while `bio` is alive.
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<size_t>(n));
  // The buffer holds the unencrypted key. It is wiped only after the copy, which would otherwise
  // be all zeros.
  OPENSSL_cleanse(data, static_cast<size_t>(n));
  return pem;
}

// Only the public point goes in. JwkThumbprint hashes this text byte for byte, so a change of
// order or spacing here changes the thumbprint.
Result<std::string> EcJwk(EVP_PKEY* key) {
  auto x = Coordinate(key, OSSL_PKEY_PARAM_EC_PUB_X);
  if (!x.ok()) return x.status();
  auto y = Coordinate(key, OSSL_PKEY_PARAM_EC_PUB_Y);
  if (!y.ok()) return y.status();
  return R"({"crv":"P-256","kty":"EC","x":")" + Base64Url(*x) + R"(","y":")" + Base64Url(*y) + R"("})";
}

Result<std::string> JwkThumbprint(EVP_PKEY* key) {
  auto jwk = EcJwk(key);
  if (!jwk.ok()) return jwk.status();
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(jwk->data()), jwk->size(), digest);
  return Base64Url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Result<std::string> SignEs256(EVP_PKEY* key, std::string_view data) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  size_t der_len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &der_len, reinterpret_cast<const unsigned char*>(data.data()), data.size()) !=
          1) {
    return Status::Internal(SslError("sign"));
  }
  // The first call only asked for the largest size a signature can take. The second sets der_len
  // to the size really written, which may be a little less, and the parser below goes by that.
  std::vector<unsigned char> der(der_len);
  if (EVP_DigestSign(ctx.get(), der.data(), &der_len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return Status::Internal(SslError("sign"));
  }
  // OpenSSL signs in DER (a SEQUENCE of two INTEGERs); JOSE wants the two
  // numbers side by side, each padded to the curve's size.
  const unsigned char* p = der.data();
  // d2i moves the pointer it is given past what it read, so it gets `p`, a separate variable.
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)),
                                                            &ECDSA_SIG_free);
  if (!sig) return Status::Internal(SslError("read the signature"));
  std::string raw(2 * kCoordinateBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  // r and s stay owned by `sig`. Padding each to 32 bytes keeps s at offset 32 even when r needs
  // only 31.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out, kCoordinateBytes) != static_cast<int>(kCoordinateBytes) ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out + kCoordinateBytes, kCoordinateBytes) !=
          static_cast<int>(kCoordinateBytes)) {
    return Status::Internal("the signature does not fit P-256");
  }
  return raw;
}

Result<std::string> MakeCsr(EVP_PKEY* key, const std::vector<std::string>& names) {
  if (names.empty()) return Status::Invalid("a CSR needs a name");
  std::unique_ptr<X509_REQ, decltype(&X509_REQ_free)> req(X509_REQ_new(), &X509_REQ_free);
  if (!req) return Status::Internal(SslError("make a CSR"));
  // `subject` points inside `req`: the entry added next lands in the request itself, and there is
  // nothing to free.
  X509_NAME* subject = X509_REQ_get_subject_name(req.get());
  if (X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(names[0].c_str()),
                                 -1, -1, 0) != 1) {
    return Status::Invalid(SslError("name the CSR"));
  }
  std::string san;
  for (const std::string& n : names) san += (san.empty() ? "DNS:" : ",DNS:") + n;
  std::unique_ptr<STACK_OF(X509_EXTENSION), void (*)(STACK_OF(X509_EXTENSION)*)> exts(
      sk_X509_EXTENSION_new_null(),
      [](STACK_OF(X509_EXTENSION) * s) { sk_X509_EXTENSION_pop_free(s, X509_EXTENSION_free); });
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
  // A successful push hands `ext` to the stack, which frees it later. On failure it is still this
  // function's to free, or null, which X509_EXTENSION_free accepts.
  if (!exts || !ext || sk_X509_EXTENSION_push(exts.get(), ext) == 0) {
    X509_EXTENSION_free(ext);
    return Status::Invalid(SslError("add the CSR's names"));
  }
  // Signing comes last because the signature covers the version, extensions and public key. The
  // value 0 stands for version 1, and X509_REQ_sign returns the signature's size, hence the test
  // for <= 0.
  if (X509_REQ_set_version(req.get(), 0) != 1 || X509_REQ_add_extensions(req.get(), exts.get()) != 1 ||
      X509_REQ_set_pubkey(req.get(), key) != 1 || X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0) {
    return Status::Internal(SslError("sign the CSR"));
  }
  // Without a buffer i2d only measures; the second call fills `der` and moves `p` to its end.
  const int n = i2d_X509_REQ(req.get(), nullptr);
  if (n <= 0) return Status::Internal(SslError("encode the CSR"));
  std::string der(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509_REQ(req.get(), &p);
  return der;
}

Result<Validity> ChainValidity(std::string_view chain_pem) {
  Bio bio(BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size())));
  // Only the first certificate is read from the BIO, so the rest of the chain has no say in the
  // dates.
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr, &X509_free);
  if (!cert) return Status::Invalid(SslError("read the certificate"));
  return Validity{ToSeconds(X509_get0_notBefore(cert.get())), ToSeconds(X509_get0_notAfter(cert.get()))};
}

}  // namespace quillon::tls
