// Account keys of the cloud service.
//
// A key reads "<account id>.<secret>": the id finds the account, the secret
// (64 hex digits from the system's random source) proves it. The service
// keeps only a random salt and SHA-256(salt ":" secret) per account, so its
// database never holds a usable key; the key is shown once, when the account
// is made.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/db.h"
#include "common/status.h"

namespace cloud {

struct StoredKey {
  std::string salt;  // 32 hex digits
  std::string hash;  // 64 hex digits
};

// Lowercase hex SHA-256 of `data`.
std::string Sha256Hex(std::string_view data);

// `bytes` random bytes from the system's source, as hex.
common::Result<std::string> RandomHex(size_t bytes);

// The salt and hash to store for `secret` under a new random salt.
common::Result<StoredKey> HashSecret(std::string_view secret);

// Whether `secret` matches the stored salt and hash (compared in constant
// time).
bool SecretMatches(std::string_view secret, const StoredKey& stored);

// Makes a new key for account `account_id`, stores its hash (replacing any
// earlier key of that account, which stops working at once) and returns the
// key.
common::Result<std::string> IssueKey(db::Connection& conn, int64_t account_id);

// The account a key belongs to. NotFound for a key that is malformed, names
// no account or does not match; the caller answers all of these alike.
// Invalid for the right key of an account that is switched off.
common::Result<int64_t> Authenticate(db::Pool& pool, std::string_view key);

}  // namespace cloud
