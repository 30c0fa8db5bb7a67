#include "kernel/tls/acme_client.h"

#include <gtest/gtest.h>
#include <openssl/ecdsa.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <memory>

#include "common/net/server.h"
#include "common/tls/encoding.h"
#include "kernel/tls/order_scheduler.h"
#include "kernel/tls/testing/pebble.h"
#include "support/manual_clock.h"
#include "support/test_db.h"

namespace quillon::tls {
namespace {

using testing_support::DbTest;

// Verifies a raw r||s ES256 signature the way a JOSE peer does.
bool VerifyEs256(EVP_PKEY* key, std::string_view data, std::string_view raw) {
  if (raw.size() != 64) return false;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                 BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, der, static_cast<size_t>(der_len),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

TEST(AcmeCryptoTest, SignaturesKeysAndCsrsAreWhatPeersExpect) {
  Pkey key = GenerateEcKey().value();
  // Enough signatures that some r or s has a leading zero byte to pad.
  for (int i = 0; i < 64; ++i) {
    const std::string data = "protected." + std::to_string(i);
    auto sig = SignEs256(key.get(), data);
    ASSERT_TRUE(sig.ok());
    ASSERT_TRUE(VerifyEs256(key.get(), data, *sig)) << i;
    EXPECT_FALSE(VerifyEs256(key.get(), data + "x", *sig)) << i;
  }

  const std::string pem = KeyToPem(key.get()).value();
  Pkey again = KeyFromPem(pem).value();
  EXPECT_EQ(EcJwk(again.get()).value(), EcJwk(key.get()).value());
  EXPECT_EQ(JwkThumbprint(again.get()).value(), JwkThumbprint(key.get()).value());
  EXPECT_EQ(FromBase64Url(JwkThumbprint(key.get()).value())->size(), 32u);
  const std::string jwk = EcJwk(key.get()).value();
  EXPECT_TRUE(jwk.starts_with(R"({"crv":"P-256","kty":"EC","x":")")) << jwk;
  EXPECT_EQ(jwk.find(' '), std::string::npos);
  auto bad = KeyFromPem("-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.status().message().find("not a key"), std::string::npos) << "key text is never echoed";

  const std::string der = MakeCsr(key.get(), {"example.com", "www.example.com"}).value();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509_REQ* req = d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(X509_REQ_verify(req, key.get()), 1);
  STACK_OF(X509_EXTENSION)* exts = X509_REQ_get_extensions(req);
  std::string names;
  for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
    auto* gens = static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(sk_X509_EXTENSION_value(exts, i)));
    for (int j = 0; gens && j < sk_GENERAL_NAME_num(gens); ++j) {
      const GENERAL_NAME* g = sk_GENERAL_NAME_value(gens, j);
      if (g->type == GEN_DNS)
        names += std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(g->d.dNSName))) + " ";
    }
    GENERAL_NAMES_free(gens);
  }
  sk_X509_EXTENSION_pop_free(exts, X509_EXTENSION_free);
  X509_REQ_free(req);
  EXPECT_EQ(names, "example.com www.example.com ");
}

class ChallengeAnswerTest : public DbTest {};

TEST_F(ChallengeAnswerTest, AnswersOnlyTokensUnderWay) {
  const KeySeal seal = KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, 'k')).value();
  CertStore store(&pool(), &seal);
  ASSERT_TRUE(store.PutChallenge("Tok_en-1", "Tok_en-1.thumb", "example.com", 1).ok());
  struct Case {
    const char* path;
    int status;  // 0: not a challenge path
    const char* body;
  } cases[] = {
      {"/.well-known/acme-challenge/Tok_en-1", 200, "Tok_en-1.thumb"},
      {"/.well-known/acme-challenge/Tok_en-2", 404, ""},
      {"/.well-known/acme-challenge/", 404, ""},
      {"/.well-known/acme-challenge/../config.txt", 404, ""},
      {"/.well-known/acme-challenge/Tok_en-1' OR '1'='1", 404, ""},
      {"/.well-known/acme-challenge/Tok_en-1/x", 404, ""},
      {"/index.html", 0, ""},
      {"/.well-known/security.txt", 0, ""},
  };
  for (const Case& c : cases) {
    auto answer = AnswerAcmeChallenge(store, c.path);
    if (c.status == 0) {
      EXPECT_FALSE(answer.has_value()) << c.path;
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << c.path;
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
  }
}

// Orders against Pebble, whose validations reach a loopback server of the
// test that answers challenges from the test's store.
class AcmePebbleTest : public DbTest {
 protected:
  static void SetUpTestSuite() {
    if (!testing::Pebble::Installed()) return;
    server_ = std::make_unique<net::HttpServer>([](const net::Request& req) {
      CertStore* store = current_store_.load();
      if (store != nullptr && answer_challenges_.load()) {
        if (auto answer = AnswerAcmeChallenge(*store, req.path)) return std::move(*answer);
      }
      return net::Response::Status(404);
    });
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
    pebble_ = std::make_unique<testing::Pebble>(server_->port(), /*nonce_reject=*/20);
  }
  static void TearDownTestSuite() {
    pebble_.reset();
    if (server_) server_->Stop();
    server_.reset();
  }
  void SetUp() override {
    if (!testing::Pebble::Installed()) GTEST_SKIP() << "pebble is not installed (scripts/install-deps installs it)";
    ASSERT_TRUE(pebble_->error().empty()) << pebble_->error();
    DbTest::SetUp();
    store_ = std::make_unique<CertStore>(&pool(), &seal_);
    current_store_ = store_.get();
    answer_challenges_ = true;
  }
  void TearDown() override {
    current_store_ = nullptr;
    DbTest::TearDown();
  }
  AcmeOptions Options() const {
    AcmeOptions o;
    o.directory_url = pebble_->directory();
    o.ca_file = pebble_->api_ca_file();
    o.contact_email = "ops@example.com";
    o.poll_pause = std::chrono::milliseconds(50);
    o.max_polls = 200;
    o.max_nonce_retries = 10;
    return o;
  }

  static inline std::unique_ptr<net::HttpServer> server_;
  static inline std::unique_ptr<testing::Pebble> pebble_;
  static inline std::atomic<CertStore*> current_store_{nullptr};
  static inline std::atomic<bool> answer_challenges_{true};
  KeySeal seal_ = KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, 'p')).value();
  std::unique_ptr<CertStore> store_;
};

// Whether `chain_pem` (leaf first) verifies for `host` against `root_pem`.
std::string VerifyChain(const std::string& chain_pem, const std::string& root_pem, const std::string& host) {
  BIO* bio = BIO_new_mem_buf(chain_pem.data(), static_cast<int>(chain_pem.size()));
  X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  STACK_OF(X509)* rest = sk_X509_new_null();
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) sk_X509_push(rest, c);
  BIO_free(bio);
  BIO* rbio = BIO_new_mem_buf(root_pem.data(), static_cast<int>(root_pem.size()));
  X509* root = PEM_read_bio_X509(rbio, nullptr, nullptr, nullptr);
  BIO_free(rbio);
  std::string result = "no leaf or root";
  if (leaf && root) {
    X509_STORE* trusted = X509_STORE_new();
    X509_STORE_add_cert(trusted, root);
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, trusted, leaf, rest);
    X509_VERIFY_PARAM_set1_host(X509_STORE_CTX_get0_param(ctx), host.c_str(), 0);
    result = X509_verify_cert(ctx) == 1 ? "ok" : X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    X509_STORE_CTX_free(ctx);
    X509_STORE_free(trusted);
  }
  X509_free(leaf);
  X509_free(root);
  sk_X509_pop_free(rest, X509_free);
  return result;
}

TEST_F(AcmePebbleTest, OrdersAChainForTheBareNameAndWwwThatVerifiesAgainstTheRoot) {
  AcmeClient client(store_.get(), Options());
  auto cert = client.Obtain("example.com");
  ASSERT_TRUE(cert.ok()) << cert.status().message();
  const std::string root = pebble_->RootPem();
  ASSERT_FALSE(root.empty());
  EXPECT_EQ(VerifyChain(cert->chain_pem, root, "example.com"), "ok");
  EXPECT_EQ(VerifyChain(cert->chain_pem, root, "www.example.com"), "ok");
  EXPECT_NE(VerifyChain(cert->chain_pem, root, "other.example.com"), "ok");
  EXPECT_GT(cert->not_after, cert->not_before);

  // The key is the certificate's.
  BIO* bio = BIO_new_mem_buf(cert->chain_pem.data(), static_cast<int>(cert->chain_pem.size()));
  X509* leaf = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  Pkey key = KeyFromPem(cert->key_pem).value();
  EXPECT_EQ(X509_check_private_key(leaf, key.get()), 1);
  X509_free(leaf);

  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM tls_challenges"), "0") << "challenges end with the order";
  EXPECT_EQ(database().Scalar("SELECT contact FROM tls_account"), "ops@example.com");

  // A second client (another kernel, a restart) takes the stored account.
  AcmeClient later(store_.get(), Options());
  auto second = later.Obtain("example.org");
  ASSERT_TRUE(second.ok()) << second.status().message();
  EXPECT_EQ(later.account_url(), client.account_url());
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM tls_account"), "1");
}

TEST_F(AcmePebbleTest, AChallengeNobodyAnswersFailsWithTheCasReason) {
  answer_challenges_ = false;
  AcmeClient client(store_.get(), Options());
  auto cert = client.Obtain("unanswered.example.com");
  answer_challenges_ = true;
  ASSERT_FALSE(cert.ok());
  EXPECT_NE(cert.status().message().find("invalid"), std::string::npos) << cert.status().message();
  EXPECT_NE(cert.status().message().find("unauthorized"), std::string::npos) << cert.status().message();
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM tls_challenges"), "0");

  EXPECT_EQ(client.Obtain("*.example.com").status().code(), common::StatusCode::kInvalidArgument);
  EXPECT_EQ(client.Obtain("www.example.com").status().code(), common::StatusCode::kInvalidArgument)
      << "www. is ordered with its bare name";

  AcmeOptions down = Options();
  down.directory_url = "https://127.0.0.1:1/dir";
  auto unreachable = AcmeClient(store_.get(), down).Obtain("example.com");
  EXPECT_EQ(unreachable.status().code(), common::StatusCode::kUnavailable) << unreachable.status().message();
}

TEST_F(AcmePebbleTest, TheSchedulerRenewsWhenAThirdOfTheLifetimeIsLeft) {
  testing_support::ManualClock clock;
  AcmeClient client(store_.get(), Options(), clock);
  OrderScheduler scheduler(store_.get(), &client, clock);
  scheduler.SetHosts({"renew.example.com"});
  auto first = scheduler.Pass([] { return true; });
  ASSERT_TRUE(first.ok()) << first.status().message();
  ASSERT_EQ(first->obtained, std::vector<std::string>{"renew.example.com"})
      << (first->failed.empty() ? "" : first->failed[0].second);
  const CertificateRecord issued = store_->Find("renew.example.com").value().value();
  const int64_t lifetime = issued.not_after - issued.not_before;

  clock.AdvanceTo(std::chrono::system_clock::from_time_t(issued.not_after - lifetime / 3 - 3600));
  ASSERT_TRUE(scheduler.Pass([] { return true; }).ok());
  EXPECT_EQ(store_->Find("renew.example.com").value()->chain_pem, issued.chain_pem) << "not yet due";

  clock.Advance(std::chrono::hours(2));
  auto renewal = scheduler.Pass([] { return true; });
  ASSERT_TRUE(renewal.ok()) << renewal.status().message();
  ASSERT_EQ(renewal->renewed, std::vector<std::string>{"renew.example.com"})
      << (renewal->failed.empty() ? "" : renewal->failed[0].second);
  const CertificateRecord renewed = store_->Find("renew.example.com").value().value();
  EXPECT_NE(renewed.chain_pem, issued.chain_pem);
  EXPECT_NE(renewed.key_pem, issued.key_pem) << "a renewal takes a fresh key";
  EXPECT_EQ(VerifyChain(renewed.chain_pem, pebble_->RootPem(), "www.renew.example.com"), "ok");
}

}  // namespace
}  // namespace quillon::tls
