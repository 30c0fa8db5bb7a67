#include "common/tls/certificate_check.h"

#include <gtest/gtest.h>

#include "common/tls/testing/make_certificate.h"

namespace quillon::tls {
namespace {

using testing::MakeCertificate;
using testing::TestCertificate;

constexpr int64_t kNow = 1'800'000'000;
constexpr int64_t kDay = 86400;

TEST(CheckImportTest, RefusesWhatWouldNotServeTheHost) {
  const TestCertificate good = MakeCertificate({"example.com", "www.example.com"}, kNow - kDay, kNow + 90 * kDay);
  const TestCertificate other = MakeCertificate({"example.com", "www.example.com"}, kNow - kDay, kNow + 90 * kDay);
  const TestCertificate wild = MakeCertificate({"*.example.com"}, kNow - kDay, kNow + 90 * kDay);
  const TestCertificate wild_and_bare =
      MakeCertificate({"*.example.com", "example.com"}, kNow - kDay, kNow + 90 * kDay);
  const TestCertificate bare_only = MakeCertificate({"example.com"}, kNow - kDay, kNow + 90 * kDay);
  const TestCertificate elsewhere = MakeCertificate({"example.org", "www.example.org"}, kNow - kDay, kNow + kDay);
  const TestCertificate expired = MakeCertificate({"example.com", "www.example.com"}, kNow - 90 * kDay, kNow - kDay);
  const TestCertificate early = MakeCertificate({"example.com", "www.example.com"}, kNow + kDay, kNow + 90 * kDay);
  const TestCertificate rsa = MakeCertificate({"example.com", "www.example.com"}, kNow - kDay, kNow + kDay, nullptr,
                                              /*rsa=*/true);
  const struct {
    const char* what;
    std::string host;
    std::string cert;
    std::string key;
    std::string error;  // empty: taken
  } kCases[] = {
      {"matching pair", "example.com", good.cert_pem, good.key_pem, ""},
      {"RSA pair", "example.com", rsa.cert_pem, rsa.key_pem, ""},
      {"another key", "example.com", good.cert_pem, other.key_pem, "the key does not match the certificate"},
      {"another host", "example.com", elsewhere.cert_pem, elsewhere.key_pem, "does not cover example.com"},
      {"no www", "example.com", bare_only.cert_pem, bare_only.key_pem, "does not cover www.example.com"},
      {"wildcard row", "*.example.com", wild.cert_pem, wild.key_pem, ""},
      {"wildcard and bare name for the bare row", "example.com", wild_and_bare.cert_pem, wild_and_bare.key_pem, ""},
      {"wildcard alone for the bare row", "example.com", wild.cert_pem, wild.key_pem, "does not cover example.com"},
      {"named hosts for a wildcard row", "*.example.com", good.cert_pem, good.key_pem, "does not name *.example.com"},
      {"wildcard one level up", "*.sub.example.com", wild.cert_pem, wild.key_pem, "does not name *.sub.example.com"},
      {"expired", "example.com", expired.cert_pem, expired.key_pem, "expired on"},
      {"not valid yet", "example.com", early.cert_pem, early.key_pem, "not valid before"},
      {"certificate not PEM", "example.com", "hello", good.key_pem, "holds no PEM certificate"},
      {"key given as certificate", "example.com", good.key_pem, good.key_pem, "holds no PEM certificate"},
      {"key not PEM", "example.com", good.cert_pem, "hello", "holds no PEM private key"},
      {"certificate given as key", "example.com", good.cert_pem, good.cert_pem, "holds no PEM private key"},
      {"encrypted key", "example.com", good.cert_pem, testing::EncryptedKey(good), "encrypted key"},
      {"host not in stored form", "www.Example.com", good.cert_pem, good.key_pem, "not a host name"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    auto got = CheckImport(c.host, c.cert, c.key, kNow);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.status().message();
      EXPECT_LT(got->not_before, kNow);
      EXPECT_GT(got->not_after, kNow);
      EXPECT_TRUE(got->key_pem.starts_with("-----BEGIN PRIVATE KEY-----")) << "kept as plain PKCS #8";
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.status().code(), common::StatusCode::kInvalidArgument);
      EXPECT_NE(got.status().message().find(c.error), std::string::npos) << got.status().message();
      EXPECT_EQ(got.status().message().find("PRIVATE KEY-----"), std::string::npos) << "no key in a message";
    }
  }
}

// A chain given issuer first is kept leaf first, whole, with the leaf's
// dates; what DescribeChain reads back names the leaf.
TEST(CheckImportTest, KeepsTheChainLeafFirst) {
  const TestCertificate ca = MakeCertificate({}, kNow - 10 * kDay, kNow + 900 * kDay);
  const TestCertificate leaf =
      MakeCertificate({"shop.example.com", "www.shop.example.com"}, kNow - kDay, kNow + 60 * kDay, &ca);
  auto got = CheckImport("shop.example.com", "intermediate first:\n" + ca.cert_pem + leaf.cert_pem, leaf.key_pem, kNow);
  ASSERT_TRUE(got.ok()) << got.status().message();
  EXPECT_EQ(got->chain_pem, leaf.cert_pem + ca.cert_pem);
  EXPECT_EQ(got->not_before, kNow - kDay);
  EXPECT_EQ(got->not_after, kNow + 60 * kDay);

  auto facts = DescribeChain(got->chain_pem);
  ASSERT_TRUE(facts.ok()) << facts.status().message();
  EXPECT_EQ(facts->names, (std::vector<std::string>{"shop.example.com", "www.shop.example.com"}));
  EXPECT_EQ(facts->subject, "CN=shop.example.com");
  EXPECT_EQ(facts->issuer, "CN=test");
  EXPECT_EQ(facts->key_type, "EC P-256");
  EXPECT_EQ(facts->chain_length, 2);
  EXPECT_EQ(facts->not_after, kNow + 60 * kDay);
  EXPECT_FALSE(DescribeChain("no certificate").ok());
}

}  // namespace
}  // namespace quillon::tls
