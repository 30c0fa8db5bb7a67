/*
 * Covers the connection string in both directions and the file that stores it. The string tests
 * build and parse without touching the disk; the file test works in a temporary directory of its
 * own, writes through one function, and checks the raw bytes and mode as well as what the reader
 * returns.
 */
#include "common/connection_string.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace common {
namespace {

TEST(ConnectionString, RoundTripsEveryPassword) {
  // The hardest password is "@tcp(x:1)/y": the text becomes
  // "root:@tcp(x:1)/y@tcp(h:1)/d?charset=utf8", and only splitting at the last "@tcp(" gives it
  // back.
  const ConnectionParams cases[] = {
      {"root", "secret", "127.0.0.1", "3306", "site"},
      {"root", "p@ss", "db.example", "3306", "site"},
      {"root", "a:b@c@", "localhost", "13306", "site"},
      {"root", "@tcp(x:1)/y", "h", "1", "d"},
      {"root", "", "h", "3306", "d"},
      {"", "", "", "", ""},
      {"用户", "密码？", "主机", "3306", "数据库"},
      {"u", "p w\t", "h", "", "d"},
  };
  for (const auto& p : cases) {
    const std::string text = BuildConnectionString(p);
    auto parsed = ParseConnectionString(text);
    ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.status().message();
    EXPECT_EQ(*parsed, p) << text;
  }
}

TEST(ConnectionString, BuildsTheExactForm) {
  EXPECT_EQ(BuildConnectionString({"root", "pw", "127.0.0.1", "3306", "site"}),
            "root:pw@tcp(127.0.0.1:3306)/site?charset=utf8");
}

TEST(ConnectionString, RejectsTextWithoutItsPieces) {
  // The first three texts lack "@tcp(", the fourth has no ":" before it, and the last has no ")/".
  for (const char* text : {"", "root", "root:pw@127.0.0.1/site", "rootpw@tcp(h:1)/d", "root:pw@tcp(h:1"}) {
    EXPECT_FALSE(ParseConnectionString(text).ok()) << text;
  }
}

TEST(ConnectionFile, ReadsLikeTheKernelAndWritesOwnerOnly) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char dir_template[] = "/tmp/quillon-conn-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/config.txt";

  EXPECT_EQ(ReadConnectionFile(path), "");  // missing file

  {  // an existing file with wider rights is narrowed
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0644);
  }
  ASSERT_TRUE(WriteConnectionFile(path, "u:p@w@tcp(h:1)/d?charset=utf8").ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  std::ifstream in(path, std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(raw, "u:p@w@tcp(h:1)/d?charset=utf8\r\n");
  EXPECT_EQ(ReadConnectionFile(path), "u:p@w@tcp(h:1)/d?charset=utf8");

  // The mixed trailing white space and the blank line must all go in one read.
  std::ofstream(path, std::ios::binary) << "x:y@tcp(h:1)/d \t\r\n\r\n";
  EXPECT_EQ(ReadConnectionFile(path), "x:y@tcp(h:1)/d");

  // rmdir removes only an empty directory, so the file goes first.
  std::remove(path.c_str());
  ::rmdir(dir_template);
}

}  // namespace
}  // namespace common
