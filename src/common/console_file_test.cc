/*
 * Drives RotatingConsoleFile against real files in a temporary folder and compares the bytes left
 * under the current name and the .1 name, then checks which cap texts ParseConsoleLogMiB takes.
 * The rotation cases seed the files, open with a cap of a few bytes, write, and read back while
 * the object is still open, so the results do not depend on closing it. Open gets false for
 * own_std_streams, so the test runner's own output is not redirected.
 */
#include "common/console_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace common {
namespace {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "console_file_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer and the name is taken
    // only after it succeeds.
    if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// nullopt stands for a file that cannot be opened; an empty file gives an empty string, so the two
// never compare equal.
std::optional<std::string> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

void Put(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(RotatingConsoleFileTest, RotatesBetweenLinesWithinTheCap) {
  struct Case {
    const char* what;
    uint64_t cap;
    std::optional<std::string> before, before_previous;  // files there at open
    std::vector<std::string> writes;
    std::string current;
    std::optional<std::string> previous;  // the .1 file; nullopt: none
  };
  // With a cap of 12, two 5-byte lines make 10 and a third would make 15, so it starts a new file.
  // At open, the last 12 of 20 bytes begin inside "2222", so that line goes and 10 bytes stay.
  const Case cases[] = {
      {"within the cap", 20, {}, {}, {"aaaa\n", "bbbb\n"}, "aaaa\nbbbb\n", {}},
      {"exactly the cap stays", 10, {}, {}, {"aaaa\n", "bbbb\n"}, "aaaa\nbbbb\n", {}},
      {"the next line rotates", 10, {}, {}, {"aaaa\n", "bbbb\n", "cccc\n"}, "cccc\n", "aaaa\nbbbb\n"},
      {"a batch splits at a line end", 12, {}, {}, {"aaaa\nbbbb\ncccc\n"}, "cccc\n", "aaaa\nbbbb\n"},
      {"appends to the file there", 12, "old\n", {}, {"aaaa\n"}, "old\naaaa\n", {}},
      {"an older .1 is replaced", 6, {}, "older\n", {"aaaa\n", "bbbb\n"}, "bbbb\n", "aaaa\n"},
      {"a line over the cap stands alone", 6, {}, {}, {"aa\n", "bbbbbbbbbb\n", "cc\n"}, "cc\n", "bbbbbbbbbb\n"},
      {"twice round", 5, {}, {}, {"aaaa\nbbbb\ncccc\n"}, "cccc\n", "bbbb\n"},
      {"a file over the cap at open keeps its last whole lines",
       12,
       "1111\n2222\n3333\n4444\n",
       {},
       {},
       "3333\n4444\n",
       {}},
      {"a cut exactly at a line start keeps that line", 10, "1111\n2222\n3333\n", {}, {}, "2222\n3333\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    const std::string path = dir.File("Quillon-console.log");
    if (c.before) Put(path, *c.before);
    if (c.before_previous) Put(PreviousConsoleFile(path), *c.before_previous);
    auto file = RotatingConsoleFile::Open(path, c.cap, false);
    ASSERT_TRUE(file.ok()) << file.status().message();
    for (const std::string& w : c.writes) ASSERT_TRUE((*file)->Write(w).ok());
    EXPECT_EQ(Read(path), c.current);
    EXPECT_EQ(Read(PreviousConsoleFile(path)), c.previous);
  }
}

TEST(RotatingConsoleFileTest, AFileRemovedMeanwhileIsMadeAgain) {
  TempFolder dir;
  const std::string path = dir.File("out.log");
  auto file = RotatingConsoleFile::Open(path, 10, false);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->Write("aaaa\n").ok());
  // The open descriptor outlives the name, so "bbbb" still fills the removed file to its 10 bytes.
  // "cccc" then forces a rotation that finds nothing to rename and must still make a new file.
  std::filesystem::remove(path);  // the operator deletes it
  ASSERT_TRUE((*file)->Write("bbbb\n").ok());
  ASSERT_TRUE((*file)->Write("cccc\n").ok());
  EXPECT_EQ(Read(path), "cccc\n");
  EXPECT_EQ(Read(PreviousConsoleFile(path)), std::nullopt);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(ConsoleLogMiBTest, WholeMebibytesInRange) {
  // 1048576 is kMaxConsoleLogMiB itself and 1048577 one past it; 9999999999 fits in int64_t, so
  // only the range rules it out.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"64", 64},      {" 8 ", 8},    {"1", 1}, {"1048576", 1048576}, {"0", {}},   {"-1", {}},
      {"1048577", {}}, {"64MiB", {}}, {"", {}}, {"9999999999", {}},   {"1.5", {}}, {"+3", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseConsoleLogMiB(text), want) << '"' << text << '"';
}

}  // namespace
}  // namespace common
