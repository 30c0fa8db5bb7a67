#include "manager/core/console_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/console_file.h"
#include "manager/core/console_tick.h"
#include "manager/core/process.h"
#include "manager/core/site_folder.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace manager {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// getline drops the line break, so a 100-byte line has size 99 here; a last line without a break
// still counts.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The number in a stand-in line ("... □line 123□[..."), or -1.
long LineNumber(const std::string& line) {
  const size_t at = line.find("□line ");
  // The offset skips the marker itself; atol then reads the digits and stops at the first other
  // character.
  return at == std::string::npos ? -1 : std::atol(line.c_str() + at + std::string("□line ").size());
}

TEST(KernelConsoleFileTest, RotatesAtTheCapBetweenLinesAndKeepsWhatACrashPrints) {
  TestTempDir dir;
  const std::string name = "QuillonC" + std::to_string(::getpid());
  std::filesystem::copy_file(MANAGER_TEST_CONSOLE_KERNEL, dir.File(name));
  std::filesystem::permissions(dir.File(name), std::filesystem::perms::owner_all);
  const std::string current = JoinPath(dir.path(), kKernelConsoleFileName);
  const std::string previous = common::PreviousConsoleFile(current);

  // Lines of 100 bytes and a cap of 1 MiB: 10,485 lines fill a file, so the
  // stand-in's 3.1 MB rotate three times and leave 20 lines, the last
  // line and the crash's report in the current file.
  constexpr long kPerFile = common::kMiB / 100;
  // 1,048,576 / 100 gives 10,485 lines a file, so kLines is 31,475. Numbered from 0, the third
  // full file holds 20,970 to 31,454 and the current one starts at 31,455.
  constexpr long kLines = 3 * kPerFile + 20;
  std::vector<std::string> env = KernelConsoleEnvironment(dir.path(), 1);
  env.push_back("STANDIN_LINES=" + std::to_string(kLines));
  ASSERT_TRUE(StartDetached(dir.path(), name, current, env).ok());
  // The process runs detached, so the files are examined only once the crash text has arrived.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return ReadAll(current).find("stand-in crash") != std::string::npos; }))
      << ReadAll(current).substr(0, 2000);

  ASSERT_TRUE(IsRegularFile(previous));
  EXPECT_LE(std::filesystem::file_size(current), common::kMiB);
  EXPECT_LE(std::filesystem::file_size(previous), common::kMiB);

  // Every numbered line is whole, and the numbers run on from .1 into the
  // current file without a gap.
  std::vector<std::string> all = Lines(ReadAll(previous));
  const size_t previous_lines = all.size();
  for (const std::string& line : Lines(ReadAll(current))) all.push_back(line);
  // Two files' worth, numbers 0 to 20,969, has been rotated away by now, so .1 must begin at
  // 20,970.
  long expected = 2 * kPerFile;
  size_t numbered = 0;
  for (const std::string& line : all) {
    const long n = LineNumber(line);
    // The closing line and the crash report carry no number and are passed over.
    if (n < 0) continue;
    ++numbered;
    EXPECT_EQ(n, expected) << line;
    EXPECT_EQ(line.size(), 99u) << line;
    // Going on from the number found, not the one expected, lets a single gap fail once instead of
    // at every later line.
    expected = n + 1;
  }
  EXPECT_EQ(expected, kLines);
  EXPECT_EQ(previous_lines, static_cast<size_t>(kPerFile));
  EXPECT_EQ(numbered, static_cast<size_t>(kPerFile + 20));
  // What was queued when the exception struck, then the runtime's report.
  const std::string tail_text = ReadAll(current);
  const size_t last = tail_text.find("last line before the crash\n");
  ASSERT_NE(last, std::string::npos);
  // Searching from `last` makes the order count: the report has to follow the queued line.
  EXPECT_NE(tail_text.find("stand-in crash", last), std::string::npos);

  // The window's 50 lines reach back into .1.
  const std::vector<std::string> want(all.end() - 50, all.end());
  EXPECT_EQ(Lines(KernelConsoleTail(dir.path(), 50)), want);
}

TEST(ConsoleLogTailTest, ContinuesFromThePreviousFile) {
  TestTempDir dir;
  const std::string path = dir.File("c.log");
  struct Case {
    const char* what;
    // nullopt means the file does not exist, an empty string that it exists without lines.
    std::optional<std::string> current, previous;
    size_t lines;
    std::string tail;
  };
  const Case cases[] = {
      {"no files", {}, {}, 3, ""},
      {"enough in the current file", "4\n5\n6\n", "1\n2\n3\n", 2, "5\n6\n"},
      {"fewer: the rest from .1", "4\n5\n", "1\n2\n3\n", 4, "2\n3\n4\n5\n"},
      {"just rotated: the current file empty", "", "1\n2\n3\n", 2, "2\n3\n"},
      {"only .1", {}, "1\n2\n", 5, "1\n2\n"},
      {".1 without a final line break", "3\n", "1\n2", 3, "1\n2\n3\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files go first, or a case with nullopt would find those of the case before; remove()
    // accepts a missing file.
    std::filesystem::remove(path);
    std::filesystem::remove(common::PreviousConsoleFile(path));
    if (c.current) dir.Write("c.log", *c.current);
    if (c.previous) dir.Write("c.log.1", *c.previous);
    EXPECT_EQ(ConsoleLogTail(path, c.lines), c.tail);
  }
}

TEST(ConsoleLogCapTest, TheEnvironmentBeforeTheSettingBeforeTheDefault) {
  struct Case {
    std::optional<int64_t> environment, setting;
    int64_t mib;
    bool from_environment;
  };
  // With 16 in the environment and 8 stored, 16 wins; 8 counts only when the environment gives
  // none.
  const Case cases[] = {
      {{}, {}, common::kDefaultConsoleLogMiB, false},
      {{}, 8, 8, false},
      {16, 8, 16, true},
      {16, {}, 16, true},
  };
  for (const Case& c : cases) {
    const ConsoleLogCap cap = EffectiveConsoleLogCap(c.environment, c.setting);
    EXPECT_EQ(cap.mib, c.mib);
    EXPECT_EQ(cap.from_environment, c.from_environment);
  }
}

class ConsoleLogSettingTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    site_ = Dblink::FromConnectionParams(database().params());
  }
  // The cap a kernel started now on `site` gets.
  static std::string KernelCap(const Dblink& site) {
    for (const std::string& e : KernelConsoleEnvironment(site, "/site")) {
      // The "=" is part of the prefix, so a longer variable name that starts the same way cannot
      // match.
      if (e.starts_with(std::string(common::kConsoleLogMaxEnv) + "=")) return e.substr(e.find('=') + 1);
    }
    return "";
  }
  Dblink site_;
};

TEST_F(ConsoleLogSettingTest, TheStoredCapReachesTheKernelsEnvironment) {
  // A cap in the environment would win over the stored one, and the values expected below would
  // not hold.
  if (ConsoleLogMiBFromEnvironment()) GTEST_SKIP() << "QUILLON_CONSOLE_LOG_MAX is set for this test run";
  EXPECT_EQ(KernelConsoleEnvironment("/site", 5),
            (std::vector<std::string>{"QUILLON_CONSOLE_LOG=/site/Quillon-console.log", "QUILLON_CONSOLE_LOG_MAX=5"}));
  EXPECT_EQ(KernelCap(site_), "64");  // NULL: the default

  ASSERT_TRUE(WriteConsoleLogSetting(site_, 8).ok());
  EXPECT_EQ(*ReadConsoleLogSetting(site_), 8);
  EXPECT_EQ(KernelCap(site_), "8");
  for (int64_t bad : {int64_t{0}, int64_t{-1}, common::kMaxConsoleLogMiB + 1}) {
    EXPECT_FALSE(WriteConsoleLogSetting(site_, bad).ok()) << bad;
  }
  // The row still holds 8: the refused values left it untouched.
  EXPECT_EQ(database().Scalar("select `console_log_max` from `config` where `id`=1"), "8");

  // A kernel start does not wait for an unreachable database.
  EXPECT_EQ(KernelCap(Dblink{"127.0.0.1", "1", "x", "u", "p"}), "64");
}

}  // namespace
}  // namespace manager
