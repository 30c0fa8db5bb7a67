#include "kernel/tls/cert_cache.h"

#include <gtest/gtest.h>

#include <set>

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

class CertCacheTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    store_ = std::make_unique<CertStore>(&pool(), &seal_);
  }
  std::unique_ptr<CertificateCache> Make(size_t capacity) {
    CertCacheOptions o;
    o.capacity = capacity;
    return std::make_unique<CertificateCache>(
        store_.get(), clock_, o, [this](const std::string& h) { return map_.contains(h); },
        [this](const std::string& h) { missing_.push_back(h); });
  }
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
  std::unique_ptr<CertStore> store_;
  std::set<std::string> map_;
  std::vector<std::string> missing_;
};

TEST_F(CertCacheTest, ServesTheHostsOwnOrAnImportedWildcardAndNothingElse) {
  map_ = {"example.com", "a.wild.example", "x.a.wild.example", "old.example", "nocert.example", "broken.example"};
  Save("example.com");
  Save("old.example", -60);
  ASSERT_TRUE(store_->Import("*.wild.example", SelfSigned({"*.wild.example"}, Now() - 60, Now() + kYear), Now()).ok());
  // An ordered wildcard cannot exist; an imported key that is not the
  // certificate's is not served.
  IssuedCertificate mismatched = SelfSigned({"broken.example"}, Now() - 60, Now() + kYear);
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
  for (int round = 0; round < 3; ++round) {
    for (const auto& [name, want] : cases) EXPECT_EQ(Served(cache->Find(name)), want) << name << " round " << round;
  }
  const std::set<std::string> missing(missing_.begin(), missing_.end());
  EXPECT_EQ(missing, (std::set<std::string>{"x.a.wild.example", "old.example", "nocert.example", "broken.example"}));
  EXPECT_EQ(missing_.size(), missing.size()) << "one wish per host, however many handshakes";
  EXPECT_EQ(cache->loads(), 6u) << "names outside the map cost no read; repeats are served from memory";
  EXPECT_EQ(cache->Find("www.example.com"), cache->Find("example.com")) << "one copy for the bare name and www.";
}

TEST_F(CertCacheTest, HoldsAtMostItsCapacityDroppingTheLeastRecentlyUsed) {
  for (const char* h : {"a.example", "b.example", "c.example", "d.example"}) {
    map_.insert(h);
    Save(h);
  }
  auto cache = Make(3);
  for (const char* h : {"a.example", "b.example", "c.example", "a.example", "d.example"}) {
    ASSERT_EQ(Served(cache->Find(h)), h);
  }
  EXPECT_EQ(cache->size(), 3u);
  EXPECT_EQ(cache->loads(), 4u);
  ASSERT_EQ(Served(cache->Find("a.example")), "a.example");
  EXPECT_EQ(cache->loads(), 4u) << "a was used recently and stayed";
  ASSERT_EQ(Served(cache->Find("b.example")), "b.example");
  EXPECT_EQ(cache->loads(), 5u) << "b was the least recently used and went";
  EXPECT_EQ(cache->size(), 3u);
}

TEST_F(CertCacheTest, NewCertificatesAreServedAfterTheMissTimeOrAnInvalidation) {
  map_ = {"late.example", "example.com"};
  Save("example.com");
  auto cache = Make(10);
  EXPECT_EQ(cache->Find("late.example"), nullptr);
  Save("late.example");
  EXPECT_EQ(cache->Find("late.example"), nullptr) << "a miss is remembered for a few seconds";
  clock_.Advance(6s);
  EXPECT_EQ(Served(cache->Find("late.example")), "late.example");

  auto before = cache->Find("example.com");
  Save("example.com", 2 * kYear);
  EXPECT_EQ(cache->Find("example.com"), before);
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

}  // namespace
}  // namespace quillon::tls
