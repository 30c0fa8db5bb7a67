// Private keys at rest: every private key the kernel keeps in the database
// (the ACME account's, each certificate's, the session-ticket keys) is
// sealed with AES-256-GCM under one key kept in a file beside config.txt,
// so a copy of the database alone gives no key away.
//
// The key file holds 64 hex digits. It is made on first use with mode 0600
// (every kernel of a group is handed the same file) and refused when its
// mode lets anyone but its owner read or write it. A sealed text is
// "v1:" + base64(nonce || cipher text || tag); the associated text given to
// Seal (a host name, say) must be given again to Open, so a sealed key moved
// to another row does not open. The key is never printed, not even in an
// error message.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/status.h"

namespace quillon::tls {

class KeySeal {
 public:
  static constexpr size_t kKeyBytes = 32;
  static constexpr std::string_view kFileName = "tls-seal.key";

  // The key file of the config.txt at `config_file`: beside it.
  static std::filesystem::path PathBeside(const std::filesystem::path& config_file);

  // Reads the key file at `path`, making it first (mode 0600, a fresh random
  // key) when there is none. Two processes making it at once end with one
  // key: the file appears whole or not at all. Fails when the file's mode is
  // wider than 0600, it is not a regular file, or it does not hold a key.
  static common::Result<KeySeal> OpenOrCreate(const std::filesystem::path& path);
  // A seal with the given raw key (kKeyBytes bytes).
  static common::Result<KeySeal> FromRawKey(std::string_view raw);

  KeySeal(const KeySeal& other) = default;
  KeySeal& operator=(const KeySeal& other) = default;
  ~KeySeal();

  common::Result<std::string> Seal(std::string_view plain, std::string_view associated = {}) const;
  // Fails (InvalidArgument) when `sealed` was not made by this key with this
  // associated text, or was changed since.
  common::Result<std::string> Open(std::string_view sealed, std::string_view associated = {}) const;

 private:
  KeySeal() = default;
  std::array<uint8_t, kKeyBytes> key_{};
};

}  // namespace quillon::tls
