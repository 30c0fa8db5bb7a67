#include "common/tls/key_seal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace quillon::tls {
namespace {

namespace fs = std::filesystem;

class KeySealTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("seal_" + std::to_string(getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

KeySeal Seal(char fill) { return KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, fill)).value(); }

TEST_F(KeySealTest, OpensOnlyWhatItSealedUnchanged) {
  const KeySeal key = Seal('a');
  const std::string pem = "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEG\n-----END PRIVATE KEY-----\n";
  std::string sealed = key.Seal(pem, "example.com").value();
  EXPECT_EQ(sealed.find("PRIVATE"), std::string::npos);
  EXPECT_NE(key.Seal(pem, "example.com").value(), sealed) << "every seal takes a fresh nonce";

  std::string flipped = sealed;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  struct Case {
    const char* what;
    const KeySeal& key;
    std::string text;
    std::string associated;
    bool opens;
  } cases[] = {
      {"round trip", key, sealed, "example.com", true},
      {"wrong key", Seal('b'), sealed, "example.com", false},
      {"other row", key, sealed, "example.org", false},
      {"tampered text", key, flipped, "example.com", false},
      {"cut short", key, sealed.substr(0, sealed.size() - 8), "example.com", false},
      {"not sealed", key, pem, "example.com", false},
      {"empty", key, "v1:", "example.com", false},
  };
  for (const Case& c : cases) {
    auto opened = c.key.Open(c.text, c.associated);
    EXPECT_EQ(opened.ok(), c.opens) << c.what;
    if (c.opens && opened.ok()) {
      EXPECT_EQ(*opened, pem) << c.what;
    }
    if (!opened.ok()) {
      EXPECT_EQ(opened.status().message().find("PRIVATE"), std::string::npos) << c.what;
    }
  }
  EXPECT_EQ(key.Open(key.Seal("").value()).value(), "");
}

TEST_F(KeySealTest, KeyFileIsMadeOwnerOnlyAndKeptAcrossOpens) {
  const fs::path config = dir_ / "config.txt";
  const fs::path path = KeySeal::PathBeside(config);
  EXPECT_EQ(path.parent_path(), dir_);
  umask(022);
  auto first = KeySeal::OpenOrCreate(path);
  ASSERT_TRUE(first.ok()) << first.status().message();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto again = KeySeal::OpenOrCreate(path);
  ASSERT_TRUE(again.ok()) << again.status().message();
  EXPECT_EQ(again->Open(first->Seal("secret").value()).value(), "secret");
  EXPECT_EQ(fs::directory_iterator(dir_)->path(), path) << "no temporary file left behind";
}

TEST_F(KeySealTest, ProcessesMakingTheFileAtOnceShareOneKey) {
  const fs::path path = dir_ / "tls-seal.key";
  constexpr int kThreads = 8;
  std::vector<std::optional<KeySeal>> seals(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto s = KeySeal::OpenOrCreate(path);
      if (s.ok()) seals[i] = *s;
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(seals[0].has_value());
  const std::string sealed = seals[0]->Seal("one key").value();
  for (int i = 1; i < kThreads; ++i) {
    ASSERT_TRUE(seals[i].has_value()) << i;
    EXPECT_TRUE(seals[i]->Open(sealed).ok()) << i;
  }
}

TEST_F(KeySealTest, RefusesKeyFilesOthersCouldReadOrThatHoldNoKey) {
  const std::string good(64, 'c');
  struct Case {
    const char* what;
    std::string content;
    mode_t mode;
    const char* error_part;
  } cases[] = {
      {"group may read", good, 0640, "chmod 600"},
      {"anyone may read", good, 0604, "chmod 600"},
      {"group may write", good, 0620, "chmod 600"},
      {"too short", std::string(63, 'c'), 0600, "64 hex digits"},
      {"not hex", std::string(64, 'g'), 0600, "64 hex digits"},
      {"empty", "", 0600, "64 hex digits"},
  };
  for (const Case& c : cases) {
    const fs::path path = dir_ / "k";
    fs::remove(path);
    std::ofstream(path) << c.content << "\n";
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    auto seal = KeySeal::OpenOrCreate(path);
    ASSERT_FALSE(seal.ok()) << c.what;
    EXPECT_NE(seal.status().message().find(c.error_part), std::string::npos)
        << c.what << ": " << seal.status().message();
    EXPECT_EQ(seal.status().message().find(good), std::string::npos) << c.what << ": the key is never shown";
  }
  fs::remove(dir_ / "k");
  fs::create_symlink(dir_ / "elsewhere", dir_ / "k");
  EXPECT_FALSE(KeySeal::OpenOrCreate(dir_ / "k").ok()) << "a link is not followed";
}

}  // namespace
}  // namespace quillon::tls
