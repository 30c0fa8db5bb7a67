/*
 * Makes and checks account keys. IssueKey draws a random secret, stores a salted digest of it in
 * the user_key table and returns the id and the secret joined by a dot. Authenticate takes such a
 * string apart at its first dot, reads the row of that id and repeats the digest with the stored
 * salt. Both ways go through Digest, so changing how it builds its input makes every hash already
 * stored stop matching.
 */
#include "cloud/server/account_keys.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

#include "common/text.h"

namespace cloud {
namespace {

using common::Result;
using common::Status;

constexpr size_t kSaltBytes = 16;
constexpr size_t kSecretBytes = 32;

// Each byte gives two digits, high half first, so 0x4f becomes "4f" and the result is twice as
// long as the input.
std::string ToHex(const unsigned char* data, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

std::string Digest(std::string_view salt, std::string_view secret) {
  std::string input;
  input.reserve(salt.size() + 1 + secret.size());
  input += salt;
  input += ':';
  input += secret;
  return Sha256Hex(input);
}

}  // namespace

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return ToHex(digest, sizeof digest);
}

Result<std::string> RandomHex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  // RAND_bytes reports success only with 1. Any other result must end here, or the buffer's
  // initial zeros would become the salt or secret.
  if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) return Status::Internal("no random bytes");
  return ToHex(buf.data(), buf.size());
}

Result<StoredKey> HashSecret(std::string_view secret) {
  auto salt = RandomHex(kSaltBytes);
  if (!salt.ok()) return salt.status();
  StoredKey stored;
  stored.hash = Digest(*salt, secret);
  stored.salt = std::move(salt).value();
  return stored;
}

bool SecretMatches(std::string_view secret, const StoredKey& stored) {
  const std::string digest = Digest(stored.salt, secret);
  // The lengths are compared first because CRYPTO_memcmp reads digest.size() bytes from both
  // sides; a shorter stored hash would be read past its end.
  return digest.size() == stored.hash.size() && CRYPTO_memcmp(digest.data(), stored.hash.data(), digest.size()) == 0;
}

// Runs on the caller's connection, so AddAccount can store the key in the same transaction as the
// new account. The plain secret exists only in the returned string.
Result<std::string> IssueKey(db::Connection& conn, int64_t account_id) {
  auto secret = RandomHex(kSecretBytes);
  if (!secret.ok()) return secret.status();
  auto stored = HashSecret(*secret);
  if (!stored.ok()) return stored.status();
  // The row is updated in place, so a switched-off account stays off.
  auto r = conn.Execute(
      "INSERT INTO `user_key` (`user_id`, `salt`, `hash`) VALUES (?, ?, ?) "
      "ON DUPLICATE KEY UPDATE `salt` = VALUES(`salt`), `hash` = VALUES(`hash`)",
      {static_cast<long long>(account_id), stored->salt, stored->hash});
  if (!r.ok()) return r.status();
  return std::to_string(account_id) + "." + *secret;
}

Result<int64_t> Authenticate(db::Pool& pool, std::string_view key) {
  const size_t dot = key.find('.');
  if (dot == std::string_view::npos) return Status::NotFound("malformed key");
  const auto id = common::ParseDecimal(key.substr(0, dot));
  // Finding a dot proved that the key is not empty, so front() is valid. A signed id such as
  // "+7.abc" is refused even if it parses as a number.
  if (!id || *id <= 0 || key.front() == '+' || key.front() == '-') return Status::NotFound("malformed key");
  const std::string_view secret = key.substr(dot + 1);
  auto rs = pool.Query(
      "SELECT k.`salt`, k.`hash`, k.`disabled` FROM `user_key` k JOIN `user` u ON u.`id` = k.`user_id` "
      "WHERE k.`user_id` = ?",
      {static_cast<long long>(*id)});
  if (!rs.ok()) return rs.status();
  if (rs->rows.empty()) {
    // Spend the same work as a real check, so timing tells nothing of which
    // accounts exist.
    (void)SecretMatches(secret, StoredKey{"0", std::string(64, '0')});
    return Status::NotFound("no such account");
  }
  if (!SecretMatches(secret, StoredKey{rs->rows[0].Text(0), rs->rows[0].Text(1)})) {
    return Status::NotFound("key does not match");
  }
  // Tested only after the secret has matched, so a caller with a wrong secret gets NotFound
  // whether or not the account is switched off.
  if (common::IntOr(rs->rows[0][2]) != 0) return Status::Invalid("the account is switched off");
  return *id;
}

}  // namespace cloud
