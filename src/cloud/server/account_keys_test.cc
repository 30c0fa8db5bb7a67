/*
 * Checks the hashing half of the account keys without a database: the digest against a known
 * value, and salted hashes against right, wrong and empty secrets.
 */
#include "cloud/server/account_keys.h"

#include <gtest/gtest.h>

namespace cloud {
namespace {

TEST(AccountKeysTest, Sha256KnownAnswer) {
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(AccountKeysTest, OnlyTheSecretMatchesItsSaltedHash) {
  auto a = HashSecret("secret-one");
  auto b = HashSecret("secret-one");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->salt, b->salt);  // a fresh salt each time
  EXPECT_NE(a->hash, b->hash);
  EXPECT_EQ(a->hash.size(), 64u);
  EXPECT_EQ(a->hash.find("secret"), std::string::npos);
  EXPECT_TRUE(SecretMatches("secret-one", *a));
  EXPECT_TRUE(SecretMatches("secret-one", *b));
  EXPECT_FALSE(SecretMatches("secret-two", *a));
  EXPECT_FALSE(SecretMatches("", *a));
  // The length test in SecretMatches turns an empty stored hash into a plain mismatch.
  EXPECT_FALSE(SecretMatches("secret-one", StoredKey{a->salt, ""}));
}

}  // namespace
}  // namespace cloud
