/*
 * Checks the certificate cache against a real store in a test database, with a clock the tests
 * move by hand. The fixture's map_ plays the domain map and missing_ records each wish for a
 * certificate, so a test can compare what was served, how often the store was read and which hosts
 * were reported. One test loads a certificate directly to look at its key and bytes, and the last
 * runs whole TLS handshakes in memory.
 */
#include "kernel/tls/cert_cache.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <set>

#include "kernel/tls/testing/memory_handshake.h"
#include "kernel/tls/testing/test_certificates.h"
#include "support/manual_clock.h"
#include "support/test_db.h"

namespace quillon::tls {
namespace {

using testing::SelfSigned;
using testing_support::DbTest;
using testing_support::ManualClock;
using namespace std::chrono_literals;

constexpr int64_t kYear = 365 * 24 * 3600;

// Tests fill map_ and the store, then build a cache with Make. Time moves only when a test
// advances clock_, so expiry and remembered misses do not depend on how fast the test runs.
class CertCacheTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    store_ = std::make_unique<CertStore>(&pool(), &seal_);
  }
  // The callbacks look at map_ and missing_ through `this` at each call, so changes made after the
  // cache is built still count.
  std::unique_ptr<CertificateCache> Make(size_t capacity) {
    CertCacheOptions o;
    o.capacity = capacity;
    return std::make_unique<CertificateCache>(
        store_.get(), clock_, o, [this](const std::string& h) { return map_.contains(h); },
        [this](const std::string& h) { missing_.push_back(h); });
  }
  // A negative offset saves an expired certificate: -60 gives one valid from an hour ago until a
  // minute ago. ASSERT_TRUE needs a void function and leaves only this one when it fails.
  void Save(const std::string& host, int64_t not_after_from_now = kYear) {
    const int64_t now = Now();
    ASSERT_TRUE(
        store_->SaveOrdered(host, SelfSigned({host, "www." + host}, now - 3600, now + not_after_from_now), now).ok());
  }
  int64_t Now() const { return clock_.WallSeconds(); }
  // The subject's common name of what the cache served, "" for nothing.
  static std::string Served(const std::shared_ptr<const LoadedCertificate>& c) {
    if (!c) return "";
    char cn[256] = {0};
    X509_NAME_get_text_by_NID(X509_get_subject_name(c->leaf()), NID_commonName, cn, sizeof cn);
    return cn;
  }

  ManualClock clock_;
  KeySeal seal_ = KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, 'c')).value();
  // Declared after seal_, whose address it is given, so it is destroyed first.
  std::unique_ptr<CertStore> store_;
  std::set<std::string> map_;
  std::vector<std::string> missing_;
};

// Each host in the map stands for one way to end: its own certificate, a wildcard, a wildcard too
// far up, an expired row, no row, and a key that does not fit.
TEST_F(CertCacheTest, ServesTheHostsOwnOrAnImportedWildcardAndNothingElse) {
  map_ = {"example.com", "a.wild.example", "x.a.wild.example", "old.example", "nocert.example", "broken.example"};
  Save("example.com");
  Save("old.example", -60);
  ASSERT_TRUE(store_->Import("*.wild.example", SelfSigned({"*.wild.example"}, Now() - 60, Now() + kYear), Now()).ok());
  // An ordered wildcard cannot exist; an imported key that is not the
  // certificate's is not served.
  IssuedCertificate mismatched = SelfSigned({"broken.example"}, Now() - 60, Now() + kYear);
  // The key comes from another certificate, so both parts parse and only the check of the pair in
  // Load can turn it down.
  mismatched.key_pem = SelfSigned({"other"}, Now() - 60, Now() + kYear).key_pem;
  ASSERT_TRUE(store_->Import("broken.example", mismatched, Now()).ok());
  ASSERT_TRUE(
      store_->Import("notinmap.example", SelfSigned({"notinmap.example"}, Now() - 60, Now() + kYear), Now()).ok());

  auto cache = Make(100);
  const std::pair<const char*, const char*> cases[] = {
      {"example.com", "example.com"},
      {"WWW.Example.COM.", "example.com"},
      {"a.wild.example", "*.wild.example"},
      {"x.a.wild.example", ""},  // a wildcard covers one label
      {"notinmap.example", ""},
      {"old.example", ""},  // expired
      {"nocert.example", ""},
      {"broken.example", ""},
      {"", ""},
      {"exa mple.com", ""},
      {"*.wild.example", ""},
  };
  // The first round fills the cache and the next two must give the same answers from memory. The
  // clock stands still, so no miss lapses between rounds.
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, want] : cases) EXPECT_EQ(Served(cache->Find(name)), want) << name << " round " << round;
  }
  const std::set<std::string> missing(missing_.begin(), missing_.end());
  EXPECT_EQ(missing, (std::set<std::string>{"x.a.wild.example", "old.example", "nocert.example", "broken.example"}));
  // The set drops repeats and the vector keeps them, so equal sizes mean no host was reported
  // twice.
  EXPECT_EQ(missing_.size(), missing.size()) << "one wish per host, however many handshakes";
  EXPECT_EQ(cache->loads(), 6u) << "names outside the map cost no read; repeats are served from memory";
  // Compares pointers, so an equal certificate loaded twice would fail.
  EXPECT_EQ(cache->Find("www.example.com"), cache->Find("example.com")) << "one copy for the bare name and www.";
}

// A loaded leaf holds no second copy of its public key (the private key's is
// shared), and still sends the very bytes it was read from.
TEST(LoadedCertificateTest, SharesTheKeyAndKeepsTheLeafsBytes) {
  // Valid from 1970 to 1971, which does no harm here: Load parses and pairs but does not compare
  // dates with a clock.
  const IssuedCertificate issued = SelfSigned({"example.com", "www.example.com"}, 0, kYear);
  auto loaded = LoadedCertificate::Load("example.com", issued.chain_pem, issued.key_pem, kYear);
  ASSERT_TRUE(loaded.ok()) << loaded.status().message();
  // The same pointer, not just an equal key: the leaf holds a reference to the private key's
  // object.
  EXPECT_EQ(X509_get0_pubkey((*loaded)->leaf()), (*loaded)->key());

  // A second, untouched parse of the same PEM gives the bytes to compare with.
  X509* original = testing::ReadPemCertificate(issued.chain_pem);
  ASSERT_NE(original, nullptr);
  unsigned char* want = nullptr;
  unsigned char* got = nullptr;
  const int want_size = i2d_X509(original, &want);
  const int got_size = i2d_X509((*loaded)->leaf(), &got);
  ASSERT_GT(want_size, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got), got_size), std::string(reinterpret_cast<char*>(want), want_size));
  OPENSSL_free(want);
  OPENSSL_free(got);
  X509_free(original);
}

TEST_F(CertCacheTest, HoldsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
  for (const char* h : {"a.example", "b.example", "c.example", "d.example"}) {
    map_.insert(h);
    Save(h);
  }
  auto cache = Make(3);
  // With room for three, a, b, c, a leaves the order a, c, b from newest to oldest. Loading d then
  // drops b, after four loads in all.
  for (const char* h : {"a.example", "b.example", "c.example", "a.example", "d.example"}) {
    ASSERT_EQ(Served(cache->Find(h)), h);
  }
  EXPECT_EQ(cache->size(), 3u);
  EXPECT_EQ(cache->loads(), 4u);
  ASSERT_EQ(Served(cache->Find("a.example")), "a.example");
  EXPECT_EQ(cache->loads(), 4u) << "a was used recently and stayed";
  // b has to be loaded again, the fifth load, and pushes out c, which is now the oldest.
  ASSERT_EQ(Served(cache->Find("b.example")), "b.example");
  EXPECT_EQ(cache->loads(), 5u) << "b was the least recently used and went";
  EXPECT_EQ(cache->size(), 3u);
}

TEST_F(CertCacheTest, NewCertificatesAreServedAfterTheMissTimeOrAnInvalidation) {
  map_ = {"late.example", "example.com"};
  Save("example.com");
  auto cache = Make(10);
  // Find remembers this miss, so the certificate saved next stays unseen until missing_ttl, 5
  // seconds by default, has passed. Advancing by 6 seconds gets beyond it.
  EXPECT_EQ(cache->Find("late.example"), nullptr);
  Save("late.example");
  EXPECT_EQ(cache->Find("late.example"), nullptr) << "a miss is remembered for a few seconds";
  clock_.Advance(6s);
  EXPECT_EQ(Served(cache->Find("late.example")), "late.example");

  // Held across the replacement below, to show that dropping a cache entry does not destroy a
  // certificate in use.
  auto before = cache->Find("example.com");
  Save("example.com", 2 * kYear);
  // Saving to the store does not reach the cache by itself: the same pointer comes back until
  // Invalidate is called.
  EXPECT_EQ(cache->Find("example.com"), before);
  // Nothing advances the clock between the save and this question, so both carry the same second.
  auto changed = store_->ChangedSince(Now());
  ASSERT_TRUE(changed.ok());
  for (const std::string& h : *changed) cache->Invalidate(h);
  auto after = cache->Find("example.com");
  ASSERT_NE(after, nullptr);
  EXPECT_NE(X509_cmp(after->leaf(), before->leaf()), 0);
  EXPECT_EQ(X509_check_private_key(after->leaf(), after->key()), 1);
  EXPECT_EQ(X509_check_private_key(before->leaf(), before->key()), 1) << "a handshake under way keeps its certificate";

  // Past its end a loaded certificate is looked up again.
  clock_.AdvanceTo(std::chrono::system_clock::from_time_t(after->not_after() + 1));
  EXPECT_EQ(cache->Find("example.com"), nullptr);
}

// One in-memory TLS handshake whose server takes its certificate from the
// cache by SNI, as the kernel's listener will; the client trusts `anchor`
// and checks the name. Returns "ok" or what failed.
std::string Handshake(CertificateCache& cache, const std::string& sni, const std::string& anchor_pem) {
  // The context has no certificate of its own, so the callback is the only source of one.
  SSL_CTX* server_ctx = SSL_CTX_new(TLS_server_method());
  SSL_CTX_set_tlsext_servername_callback(
      server_ctx, +[](SSL* ssl, int* alert, void* arg) -> int {
        // `name` is null when the client sent no server name; that ends in the same alert as a
        // name the cache does not serve.
        const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        auto cert = name ? static_cast<CertificateCache*>(arg)->Find(name) : nullptr;
        // `cert` may go when the callback returns, because UseOn gave the SSL its own references.
        if (!cert || !cert->UseOn(ssl)) {
          *alert = SSL_AD_UNRECOGNIZED_NAME;
          return SSL_TLSEXT_ERR_ALERT_FATAL;
        }
        return SSL_TLSEXT_ERR_OK;
      });
  // The callback captures nothing, as OpenSSL takes a plain function pointer; the cache reaches it
  // through this argument.
  SSL_CTX_set_tlsext_servername_arg(server_ctx, &cache);
  testing::Outcome out = testing::MemoryHandshake(server_ctx, sni, anchor_pem, 0);
  // The outcome hands over a session that is not used here but has to be released.
  SSL_SESSION_free(out.session);
  SSL_CTX_free(server_ctx);
  if (out.ok) return "ok";
  return out.verify_error.empty() ? "refused" : "not verified: " + out.verify_error;
}

TEST_F(CertCacheTest, HandshakesPresentTheCertificateOfTheNameAskedForOrFail) {
  map_ = {"example.com", "a.wild.example", "nocert.example"};
  // The client checks the dates at real time, the cache on the test's clock.
  const int64_t until = common::SystemClock().WallSeconds() + kYear;
  const IssuedCertificate own = SelfSigned({"example.com", "www.example.com"}, Now() - 60, until);
  const IssuedCertificate wild = SelfSigned({"*.wild.example"}, Now() - 60, until);
  ASSERT_TRUE(store_->SaveOrdered("example.com", own, Now()).ok());
  ASSERT_TRUE(store_->Import("*.wild.example", wild, Now()).ok());
  auto cache = Make(10);
  // `anchor` is a reference, so `own` and `wild` must outlive the table. Each certificate is
  // self-signed and serves as its own trust anchor.
  const struct {
    const char* sni;
    const std::string& anchor;
    const char* result;
  } cases[] = {
      {"example.com", own.chain_pem, "ok"},
      {"www.example.com", own.chain_pem, "ok"},
      {"a.wild.example", wild.chain_pem, "ok"},
      {"a.wild.example", own.chain_pem, "not verified"},  // served, but not what this client trusts
      {"unknown.example", own.chain_pem, "refused"},
      {"nocert.example", own.chain_pem, "refused"},
  };
  for (const auto& c : cases) {
    const std::string got = Handshake(*cache, c.sni, c.anchor);
    // Only the beginning is compared, because Handshake adds the verification error after "not
    // verified".
    EXPECT_TRUE(got.starts_with(c.result)) << c.sni << ": " << got;
  }
}

}  // namespace
}  // namespace quillon::tls
