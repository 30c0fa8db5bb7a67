/*
 * Makes, checks and extracts IndexNow keys. IndexNowKeyOfPath passes what it cuts from a path
 * through IsIndexNowKey, so a path such as "/robots.txt" names no key: "robots" has six
 * characters, under the minimum of eight.
 */
#include "kernel/core/indexnow_key.h"

#include "common/random.h"

namespace quillon {

namespace {

constexpr std::string_view kKeyAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr size_t kMinKey = 8;
constexpr size_t kMaxKey = 128;

}  // namespace

std::string MakeIndexNowKey() {
  std::string key(kIndexNowKeyLength, 'a');
  for (char& c : key) c = kKeyAlphabet[static_cast<size_t>(common::RandomBelow(kKeyAlphabet.size()))];
  return key;
}

bool IsIndexNowKey(std::string_view key) {
  if (key.size() < kMinKey || key.size() > kMaxKey) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string_view IndexNowKeyOfPath(std::string_view path) {
  constexpr std::string_view kSuffix = ".txt";
  if (!path.starts_with('/') || !path.ends_with(kSuffix)) return {};
  // Both tests above passed, so the path has at least five characters and the length cannot wrap:
  // "/.txt" gives 5 - 1 - 4 = 0, an empty key that the check refuses.
  const std::string_view key = path.substr(1, path.size() - 1 - kSuffix.size());
  return IsIndexNowKey(key) ? key : std::string_view{};
}

}  // namespace quillon
