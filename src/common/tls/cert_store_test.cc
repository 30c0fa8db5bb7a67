#include "common/tls/cert_store.h"

#include <gtest/gtest.h>

#include "support/test_db.h"

namespace quillon::tls {
namespace {

using testing_support::DbTest;

class CertStoreTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    store_ = std::make_unique<CertStore>(&pool(), &seal_);
  }
  KeySeal seal_ = KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, 's')).value();
  std::unique_ptr<CertStore> store_;
};

IssuedCertificate Cert(const std::string& tag, int64_t not_after = 2000) {
  return IssuedCertificate{"chain " + tag, "-----BEGIN PRIVATE KEY-----" + tag, 1000, not_after};
}

TEST(CertificateHostTest, KeepsBareLowerCaseNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"Example.COM", "example.com"},
      {"www.example.com", "example.com"},
      {"example.com.", "example.com"},
      {"*.Example.com", "*.example.com"},
      {"www.", "www"},
      {"a..b", ""},
      {"", ""},
      {"exa mple.com", ""},
      {"ex/ample.com", ""},
      {"*.", ""},
      {".example.com", ""},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CertificateHost(in), want) << in;
}

TEST_F(CertStoreTest, KeysAreSealedInTheDatabaseAndOpenedOnFind) {
  ASSERT_TRUE(store_->SaveOrdered("example.com", Cert("a"), 50).ok());
  ASSERT_TRUE(store_
                  ->SaveAccount("https://acme.test/dir",
                                {"-----BEGIN PRIVATE KEY-----acct", "https://acme.test/acct/1", "ops@example.com"}, 50)
                  .ok());
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM tls_certificates WHERE sealed_key LIKE '%PRIVATE%'"), "0");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM tls_account WHERE sealed_key LIKE '%PRIVATE%'"), "0");

  auto found = store_->Find("example.com");
  ASSERT_TRUE(found.ok() && found->has_value()) << found.status().message();
  EXPECT_EQ((*found)->key_pem, Cert("a").key_pem);
  EXPECT_EQ((*found)->chain_pem, "chain a");
  EXPECT_EQ((*found)->state, CertState::kValid);
  EXPECT_EQ((*found)->not_after, 2000);
  auto account = store_->LoadAccount("https://acme.test/dir");
  ASSERT_TRUE(account.ok() && account->has_value());
  EXPECT_EQ((*account)->key_pem, "-----BEGIN PRIVATE KEY-----acct");
  EXPECT_EQ((*account)->url, "https://acme.test/acct/1");
  EXPECT_FALSE(store_->LoadAccount("https://other.test/dir")->has_value());
  EXPECT_FALSE(store_->Find("example.org")->has_value());

  // A sealed key copied onto another host's row does not open there.
  ASSERT_TRUE(store_->SaveOrdered("example.org", Cert("b"), 50).ok());
  database().Exec(
      "UPDATE tls_certificates SET sealed_key = (SELECT k FROM (SELECT sealed_key AS k FROM tls_certificates WHERE "
      "host = 'example.com') x) WHERE host = 'example.org'");
  EXPECT_FALSE(store_->Find("example.org").ok());
  // Nor does anything under another seal.
  const KeySeal other_seal = KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, 't')).value();
  CertStore other(&pool(), &other_seal);
  EXPECT_FALSE(other.Find("example.com").ok());
}

TEST_F(CertStoreTest, FailuresKeepTheServedCertificateAndImportsAreNeverReplaced) {
  ASSERT_TRUE(store_->SaveOrdered("example.com", Cert("old"), 10).ok());
  ASSERT_TRUE(store_->RecordFailure("example.com", "rateLimited:\nslow down", 500, 3, 20).ok());
  auto row = store_->Find("example.com").value().value();
  EXPECT_EQ(row.state, CertState::kFailed);
  EXPECT_EQ(row.last_error, "rateLimited: slow down");
  EXPECT_EQ(row.chain_pem, "chain old") << "the certificate obtained earlier is still served";
  EXPECT_EQ(row.next_try, 500);
  EXPECT_EQ(row.backoff_step, 3);

  ASSERT_TRUE(store_->SaveOrdered("example.com", Cert("new", 3000), 30).ok());
  row = store_->Find("example.com").value().value();
  EXPECT_EQ(row.state, CertState::kValid);
  EXPECT_EQ(row.backoff_step, 0);
  EXPECT_EQ(row.last_error, "");
  EXPECT_EQ(row.changed_at, 30);

  ASSERT_TRUE(store_->Import("*.example.net", Cert("mine"), 40).ok());
  ASSERT_TRUE(store_->Import("example.com", Cert("mine"), 40).ok());
  const common::Status refused = store_->SaveOrdered("example.com", Cert("ordered"), 50);
  EXPECT_EQ(refused.code(), common::StatusCode::kInvalidArgument) << refused.message();
  row = store_->Find("example.com").value().value();
  EXPECT_TRUE(row.imported);
  EXPECT_EQ(row.chain_pem, "chain mine");
  EXPECT_EQ(row.key_pem, Cert("mine").key_pem);

  const std::string long_error(3000, 'e');
  ASSERT_TRUE(store_->RecordFailure("example.org", long_error, 1, 1, 1).ok());
  EXPECT_EQ(store_->Find("example.org").value()->last_error.size(), 1000u);

  auto list = store_->List();
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].host, "*.example.net");
  EXPECT_TRUE((*list)[0].key_pem.empty()) << "listing opens no key";
  EXPECT_TRUE((*list)[0].chain_pem.empty()) << "listing reads no chain";
  EXPECT_TRUE((*list)[0].has_certificate());
  EXPECT_FALSE((*list)[2].has_certificate()) << (*list)[2].host;
  auto changed = store_->ChangedSince(40);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed->size(), 2u);
}

TEST_F(CertStoreTest, TheFirstWishIsKeptUntilAnOrderEnds) {
  ASSERT_TRUE(store_->Want("example.com", 100).ok());
  ASSERT_TRUE(store_->Want("example.com", 200).ok());
  EXPECT_EQ(store_->Find("example.com").value()->wanted_at, 100);
  EXPECT_EQ(store_->Find("example.com").value()->state, CertState::kNone);
  ASSERT_TRUE(store_->RecordFailure("example.com", "down", 900, 1, 300).ok());
  EXPECT_FALSE(store_->Find("example.com").value()->wanted_at.has_value());
  ASSERT_TRUE(store_->Want("example.com", 400).ok());
  ASSERT_TRUE(store_->SaveOrdered("example.com", Cert("a"), 500).ok());
  EXPECT_FALSE(store_->Find("example.com").value()->wanted_at.has_value());
  ASSERT_TRUE(store_->Want("example.com", 600).ok());
  ASSERT_TRUE(store_->ClearWanted("example.com").ok());
  EXPECT_FALSE(store_->Find("example.com").value()->wanted_at.has_value());
}

// The operator's renewal: wished for now, back-off pause cleared, until an
// order ends either way; refused for an imported certificate.
TEST_F(CertStoreTest, ARenewalRequestLastsUntilTheNextOrderEnds) {
  ASSERT_TRUE(store_->SaveOrdered("example.com", Cert("a"), 10).ok());
  ASSERT_TRUE(store_->RecordFailure("example.com", "down", 9000, 4, 20).ok());
  ASSERT_TRUE(store_->RequestRenewal("example.com", 30).ok());
  auto row = store_->Describe("example.com").value().value();
  EXPECT_TRUE(row.renew_requested);
  EXPECT_EQ(row.wanted_at, 30);
  EXPECT_EQ(row.next_try, 0);
  EXPECT_EQ(row.backoff_step, 4) << "the next failure still doubles the pause";
  EXPECT_TRUE(row.key_pem.empty()) << "Describe opens no key";
  EXPECT_EQ(row.chain_pem, "chain a");

  ASSERT_TRUE(store_->RecordFailure("example.com", "down", 9000, 5, 40).ok());
  EXPECT_FALSE(store_->Describe("example.com").value()->renew_requested);
  ASSERT_TRUE(store_->RequestRenewal("example.com", 50).ok());
  ASSERT_TRUE(store_->SaveOrdered("example.com", Cert("b"), 60).ok());
  EXPECT_FALSE(store_->Describe("example.com").value()->renew_requested);

  ASSERT_TRUE(store_->RequestRenewal("new.example.com", 70).ok());
  EXPECT_TRUE(store_->Describe("new.example.com").value()->renew_requested) << "a host with no row yet";
  EXPECT_FALSE(store_->Describe("other.example.com").value().has_value());

  ASSERT_TRUE(store_->Import("example.org", Cert("mine"), 80).ok());
  EXPECT_EQ(store_->RequestRenewal("example.org", 90).code(), common::StatusCode::kInvalidArgument);
  row = store_->Describe("example.org").value().value();
  EXPECT_FALSE(row.renew_requested);
  EXPECT_FALSE(row.wanted_at.has_value());
}

TEST_F(CertStoreTest, ChallengesAreFoundByTokenUntilDropped) {
  ASSERT_TRUE(store_->PutChallenge("tok-1", "tok-1.thumb", "example.com", 100).ok());
  ASSERT_TRUE(store_->PutChallenge("tok-2", "tok-2.thumb", "example.org", 200).ok());
  EXPECT_EQ(store_->FindChallenge("tok-1").value(), "tok-1.thumb");
  EXPECT_FALSE(store_->FindChallenge("tok-3").value().has_value());
  ASSERT_TRUE(store_->DropChallenge("tok-1").ok());
  EXPECT_FALSE(store_->FindChallenge("tok-1").value().has_value());
  ASSERT_TRUE(store_->DropChallengesBefore(201).ok());
  EXPECT_FALSE(store_->FindChallenge("tok-2").value().has_value());
}

TEST_F(CertStoreTest, TicketKeysRotateOncePerPeriodAndOldOnesGo) {
  constexpr int64_t kEvery = 3600, kKeep = 3 * 3600;
  ASSERT_TRUE(store_->RotateTicketKeys(10000, kEvery, kKeep).ok());
  ASSERT_TRUE(store_->RotateTicketKeys(10000 + kEvery - 1, kEvery, kKeep).ok());
  auto keys = store_->TicketKeys();
  ASSERT_TRUE(keys.ok()) << keys.status().message();
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].key.size(), CertStore::kTicketKeyBytes);
  for (int hour = 1; hour <= 5; ++hour)
    ASSERT_TRUE(store_->RotateTicketKeys(10000 + hour * kEvery, kEvery, kKeep).ok());
  keys = store_->TicketKeys();
  ASSERT_TRUE(keys.ok());
  ASSERT_EQ(keys->size(), 4u) << "the last three hours' keys and the newest";
  EXPECT_EQ((*keys)[0].created_at, 10000 + 5 * kEvery) << "newest first";
  EXPECT_NE((*keys)[0].key, (*keys)[1].key);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM tls_ticket_keys WHERE LENGTH(sealed_key) < 100"), "0");
}

}  // namespace
}  // namespace quillon::tls
