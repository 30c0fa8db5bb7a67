#include "common/tls/key_seal.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "common/tls/encoding.h"

namespace quillon::tls {
namespace {

using common::Result;
using common::Status;

constexpr std::string_view kSealedPrefix = "v1:";
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
// 64 hex digits and an optional line end.
constexpr size_t kMaxFileBytes = 2 * KeySeal::kKeyBytes + 2;

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

std::string Errno(std::string_view step, const std::filesystem::path& path) {
  return std::string(step) + " " + path.string() + ": " + std::strerror(errno);
}

std::string ToHex(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes a fresh key to a file of its own and links it into place, which
// fails when another process was first; either way `path` then holds one
// whole key.
Status CreateKeyFile(const std::filesystem::path& path) {
  std::array<uint8_t, KeySeal::kKeyBytes> key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return Status::Internal("no random bytes for a key");
  std::string text = ToHex(key.data(), key.size()) + "\n";
  OPENSSL_cleanse(key.data(), key.size());
  // A name of its own per call: threads of one process make keys too.
  uint8_t tag[8];
  if (RAND_bytes(tag, sizeof tag) != 1) return Status::Internal("no random bytes for a file name");
  const std::filesystem::path temp = path.string() + ".new." + ToHex(tag, sizeof tag);
  Status status;
  {
    Fd f{open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600)};
    if (f.fd < 0) {
      status = Status::IoError(Errno("create", temp));
    } else if (write(f.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || fsync(f.fd) != 0) {
      status = Status::IoError(Errno("write", temp));
    }
  }
  OPENSSL_cleanse(text.data(), text.size());
  if (status.ok() && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    status = Status::IoError(Errno("link", path));
  }
  unlink(temp.c_str());
  return status;
}

}  // namespace

std::filesystem::path KeySeal::PathBeside(const std::filesystem::path& config_file) {
  return config_file.parent_path() / kFileName;
}

Result<KeySeal> KeySeal::OpenOrCreate(const std::filesystem::path& path) {
  Fd f{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
  if (f.fd < 0 && errno == ENOENT) {
    if (Status s = CreateKeyFile(path); !s.ok()) return s;
    f.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (f.fd < 0) return Status::IoError(Errno("open", path));
  struct stat st {};
  if (fstat(f.fd, &st) != 0) return Status::IoError(Errno("stat", path));
  if (!S_ISREG(st.st_mode)) return Status::Invalid("key file " + path.string() + " is not a regular file");
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Status::Invalid("key file " + path.string() + " has mode " + mode +
                           "; only its owner may read it (chmod 600)");
  }
  char buf[kMaxFileBytes + 1];
  const ssize_t n = read(f.fd, buf, sizeof buf);
  if (n < 0) return Status::IoError(Errno("read", path));
  std::string_view text(buf, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  KeySeal seal;
  bool good = text.size() == 2 * kKeyBytes;
  for (size_t i = 0; good && i < kKeyBytes; ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    good = hi >= 0 && lo >= 0;
    if (good) seal.key_[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  OPENSSL_cleanse(buf, sizeof buf);
  if (!good) return Status::Invalid("key file " + path.string() + " does not hold 64 hex digits");
  return seal;
}

Result<KeySeal> KeySeal::FromRawKey(std::string_view raw) {
  if (raw.size() != kKeyBytes) return Status::Invalid("a sealing key has " + std::to_string(kKeyBytes) + " bytes");
  KeySeal seal;
  std::memcpy(seal.key_.data(), raw.data(), kKeyBytes);
  return seal;
}

KeySeal::~KeySeal() { OPENSSL_cleanse(key_.data(), key_.size()); }

Result<std::string> KeySeal::Seal(std::string_view plain, std::string_view associated) const {
  std::string out(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  if (RAND_bytes(bytes, kNonceBytes) != 1) return Status::Internal("no random bytes for a nonce");
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(associated.data()),
                        static_cast<int>(associated.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), bytes + kNonceBytes, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), bytes + kNonceBytes + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes + kNonceBytes + plain.size()) != 1) {
    return Status::Internal("seal: the cipher failed");
  }
  return std::string(kSealedPrefix) + Base64(out);
}

Result<std::string> KeySeal::Open(std::string_view sealed, std::string_view associated) const {
  if (!sealed.starts_with(kSealedPrefix)) return Status::Invalid("open sealed key: unknown format");
  std::optional<std::string> raw = FromBase64(sealed.substr(kSealedPrefix.size()));
  if (!raw || raw->size() < kNonceBytes + kTagBytes) return Status::Invalid("open sealed key: malformed");
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  const size_t text_bytes = raw->size() - kNonceBytes - kTagBytes;
  std::string plain(text_bytes, '\0');
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool good = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key_.data(), bytes) == 1 &&
              EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(associated.data()),
                                static_cast<int>(associated.size())) == 1 &&
              EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonceBytes,
                                static_cast<int>(text_bytes)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes,
                                  const_cast<unsigned char*>(bytes + kNonceBytes + text_bytes)) == 1;
  good = good && EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  if (!good) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return Status::Invalid("open sealed key: wrong key or changed text");
  }
  return plain;
}

}  // namespace quillon::tls
