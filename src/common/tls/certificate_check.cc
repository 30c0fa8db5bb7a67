#include "common/tls/certificate_check.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <memory>

namespace quillon::tls {
namespace {

using common::Result;
using common::Status;

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct NamesFree {
  void operator()(GENERAL_NAMES* n) const { GENERAL_NAMES_free(n); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;
using Key = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bio ReadBio(std::string_view text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

// Every certificate of a PEM text, in order; other blocks are skipped.
std::vector<X509Ptr> ReadCertificates(std::string_view pem) {
  std::vector<X509Ptr> out;
  Bio bio = ReadBio(pem);
  while (bio) {
    X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    if (x == nullptr) break;
    out.emplace_back(x);
  }
  ERR_clear_error();  // the end of the text reads as an error
  return out;
}

// Never asks for a passphrase: an encrypted key simply does not read.
int NoPassphrase(char*, int, int, void*) { return 0; }

int64_t Seconds(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return static_cast<int64_t>(timegm(&tm));
}

std::string UtcText(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M UTC", &utc);
  return buf;
}

std::string NameLine(const X509_NAME* name) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253) < 0) return {};
  return BioText(bio.get());
}

std::vector<std::string> DnsNames(X509* x) {
  std::vector<std::string> names;
  std::unique_ptr<GENERAL_NAMES, NamesFree> sans(
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr)));
  if (sans) {
    for (int i = 0; i < sk_GENERAL_NAME_num(sans.get()); ++i) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(sans.get(), i);
      if (g->type != GEN_DNS) continue;
      const ASN1_IA5STRING* s = g->d.dNSName;
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<size_t>(ASN1_STRING_length(s)));
    }
  }
  if (names.empty()) {
    const X509_NAME* subject = X509_get_subject_name(x);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at >= 0) {
      const ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
      names.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
                         static_cast<size_t>(ASN1_STRING_length(s)));
    }
  }
  return names;
}

std::string KeyType(EVP_PKEY* key) {
  if (key == nullptr) return {};
  const int bits = EVP_PKEY_get_bits(key);
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_EC: {
      char group[64] = {};
      size_t len = 0;
      if (EVP_PKEY_get_group_name(key, group, sizeof group, &len) == 1) {
        const char* nist = EC_curve_nid2nist(OBJ_txt2nid(group));
        return std::string("EC ") + (nist != nullptr ? nist : group);
      }
      return "EC " + std::to_string(bits);
    }
    case EVP_PKEY_RSA:
      return "RSA " + std::to_string(bits);
    case EVP_PKEY_ED25519:
      return "Ed25519";
    default:
      return "other " + std::to_string(bits);
  }
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool Covers(X509* leaf, const std::string& name) {
  return X509_check_host(leaf, name.data(), name.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

std::string NamesText(const std::vector<std::string>& names) {
  if (names.empty()) return "no name";
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

}  // namespace

Result<ChainFacts> DescribeChain(std::string_view chain_pem) {
  std::vector<X509Ptr> certs = ReadCertificates(chain_pem);
  if (certs.empty()) return Status::Invalid("no PEM certificate in the chain");
  X509* leaf = certs.front().get();
  ChainFacts f;
  f.names = DnsNames(leaf);
  f.subject = NameLine(X509_get_subject_name(leaf));
  f.issuer = NameLine(X509_get_issuer_name(leaf));
  f.not_before = Seconds(X509_get0_notBefore(leaf));
  f.not_after = Seconds(X509_get0_notAfter(leaf));
  f.key_type = KeyType(X509_get0_pubkey(leaf));
  f.chain_length = static_cast<int>(certs.size());
  return f;
}

Result<IssuedCertificate> CheckImport(std::string_view host, std::string_view chain_pem, std::string_view key_pem,
                                      int64_t now) {
  const std::string name(host);
  if (name.empty() || CertificateHost(name) != name) return Status::Invalid("not a host name: " + name);
  std::vector<X509Ptr> certs = ReadCertificates(chain_pem);
  if (certs.empty()) return Status::Invalid("the certificate file holds no PEM certificate");

  Bio key_bio = ReadBio(key_pem);
  Key key(key_bio ? PEM_read_bio_PrivateKey(key_bio.get(), nullptr, NoPassphrase, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) {
    if (key_pem.find("ENCRYPTED") != std::string_view::npos) {
      return Status::Invalid(
          "the key file holds an encrypted key; give it without a passphrase "
          "(openssl pkey -in KEY -out KEY.plain)");
    }
    return Status::Invalid("the key file holds no PEM private key");
  }

  // The certificate the key belongs to goes first; the rest keep their order.
  size_t leaf_at = certs.size();
  for (size_t i = 0; i < certs.size() && leaf_at == certs.size(); ++i) {
    if (X509_check_private_key(certs[i].get(), key.get()) == 1) leaf_at = i;
  }
  ERR_clear_error();
  if (leaf_at == certs.size()) return Status::Invalid("the key does not match the certificate");
  if (leaf_at != 0) std::swap(certs[0], certs[leaf_at]);
  X509* leaf = certs.front().get();

  const std::vector<std::string> names = DnsNames(leaf);
  if (name.starts_with("*.")) {
    bool found = false;
    for (const std::string& n : names) found = found || SameName(n, name);
    if (!found) {
      return Status::Invalid("the certificate does not name " + name + " (it names " + NamesText(names) + ")");
    }
  } else {
    for (const std::string& want : {name, "www." + name}) {
      if (!Covers(leaf, want)) {
        return Status::Invalid("the certificate does not cover " + want + " (it names " + NamesText(names) +
                               "); the certificate of " + name + " is served for www." + name + " too");
      }
    }
  }

  IssuedCertificate out;
  out.not_before = Seconds(X509_get0_notBefore(leaf));
  out.not_after = Seconds(X509_get0_notAfter(leaf));
  if (out.not_after <= now) return Status::Invalid("the certificate expired on " + UtcText(out.not_after));
  if (out.not_before > now) return Status::Invalid("the certificate is not valid before " + UtcText(out.not_before));

  Bio chain(BIO_new(BIO_s_mem()));
  for (const X509Ptr& c : certs) {
    if (!chain || PEM_write_bio_X509(chain.get(), c.get()) != 1) return Status::Internal("cannot write the chain");
  }
  out.chain_pem = BioText(chain.get());
  Bio plain(BIO_new(BIO_s_mem()));
  if (!plain || PEM_write_bio_PrivateKey(plain.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Status::Internal("cannot write the key");
  }
  out.key_pem = BioText(plain.get());
  // The memory BIO's copy of the key is wiped before it is freed.
  char* data = nullptr;
  const long n = BIO_get_mem_data(plain.get(), &data);
  if (n > 0) OPENSSL_cleanse(data, static_cast<size_t>(n));
  return out;
}

}  // namespace quillon::tls
