#include "manager/core/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "manager/core/testing/test_temp_dir.h"
#include "support/wait_until.h"

namespace manager {
namespace {

using common::Status;
using testing_support::WaitUntil;

// Copies the stand-in program into `dir` under `name`.
std::string InstallStandIn(const TestTempDir& dir, const std::string& name) {
  const std::string path = dir.File(name);
  std::filesystem::copy_file(MANAGER_TEST_SLEEPER, path);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

pid_t Spawn(const std::string& path, const char* arg = nullptr) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(path.c_str(), path.c_str(), arg, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// True once `pid` ignores SIGTERM (the stand-in's "ignore-term").
bool IgnoresTerm(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    // SigIgn is a hexadecimal mask with signal n at bit n - 1. SIGTERM is 15, so bit 14 is tested:
    // a mask of 4000 gives true.
    if (line.rfind("SigIgn:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
  }
  return false;
}

// A name no other process on the machine has.
std::string UniqueName(const char* base) { return std::string(base) + std::to_string(::getpid()); }

TEST(ProcessTest, RunningNeedsTheExactNameKillIgnoresCase) {
  TestTempDir dir;
  const std::string name = UniqueName("QuillonK");
  const std::string path = InstallStandIn(dir, name);
  const pid_t a = Spawn(path);
  const pid_t b = Spawn(path);
  // Until its exec a child still shows the test binary's name. Killing before both are visible
  // could miss one, and waitpid would then wait for a process that was never signalled.
  ASSERT_TRUE(WaitUntil([&] { return FindProcesses(name, false).size() == 2; }));

  EXPECT_TRUE(IsProcessRunning(name));
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  EXPECT_FALSE(IsProcessRunning(lower));
  EXPECT_FALSE(IsProcessRunning(name.substr(0, name.size() - 1)));

  // The killed children stay zombies until the waitpid calls below; the kill counts zombies as
  // gone, so it need not use up its grace period.
  EXPECT_TRUE(KillProcessByName(lower));
  int status = 0;
  EXPECT_EQ(::waitpid(a, &status, 0), a);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(::waitpid(b, &status, 0), b);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_FALSE(IsProcessRunning(name));
  EXPECT_FALSE(KillProcessByName(name));
}

TEST(ProcessTest, KillMatchesTheWholePathAndForcesStubbornOnes) {
  TestTempDir dir;
  const std::string name = UniqueName("StubbornK");
  const std::string path = InstallStandIn(dir, name);
  const pid_t p = Spawn(path, "ignore-term");
  ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(name); }));
  ASSERT_TRUE(WaitUntil([&] { return IgnoresTerm(p); }));  // SIGTERM ignored by now

  std::string upper_path = path;
  for (char& c : upper_path) c = static_cast<char>(std::toupper(c));
  EXPECT_TRUE(KillProcessByName(upper_path, std::chrono::milliseconds(200)));
  int status = 0;
  EXPECT_EQ(::waitpid(p, &status, 0), p);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// The started process is identified from its start and runs in a session
// of its own, with none of the starter's signal settings: this process
// ignores SIGTERM meanwhile, the started one does not.
TEST(ProcessTest, StartDetachedOutlivesItsParentsSession) {
  TestTempDir dir;
  const std::string name = UniqueName("DetachK");
  InstallStandIn(dir, name);
  ProcessId started;
  struct sigaction ignore {
  }, old{};
  // An ignored signal stays ignored across exec, while a handler is reset by it, so SIG_IGN is the
  // setting that shows whether StartDetached restores the defaults itself.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old), 0);
  const Status s = StartDetached(dir.path(), name, dir.File("console.log"), {}, &started);
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(name); }));
  const auto pids = FindProcesses(name, false);
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(started, IdentifyProcess(pids[0]));
  EXPECT_NE(::getsid(pids[0]), ::getsid(0));  // a session of its own
  EXPECT_FALSE(IgnoresTerm(pids[0]));
  const struct {
    const char* what;
    ProcessId id;
    bool running;
  } cases[] = {
      {"as started", started, true},
      {"same pid, another start", {started.pid, started.start_ticks + 1}, false},
      {"no process", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRunning(c.id), c.running) << c.what;
  // file_size throws on a missing file. The child opens the console file before its exec, and the
  // name was seen only after that exec.
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::file_size(dir.File("console.log")) > 0; }));
  EXPECT_TRUE(KillProcessByName(name));
  EXPECT_TRUE(WaitUntil([&] { return !IsProcessRunning(name); }));
  EXPECT_TRUE(WaitUntil([&] { return !IsRunning(started); }));
}

TEST(ProcessTest, AScriptCountsUnderItsOwnName) {
  // A kernel stand-in written as a script runs as its interpreter; the
  // process still goes by the script's name.
  TestTempDir dir;
  // A script is matched through comm, which holds at most 15 bytes, so the name must stay short: 7
  // letters and a pid of up to 7 digits make 14.
  const std::string name = UniqueName("ScriptK");
  const std::string path = dir.Write(name, "#!/bin/sh\nwhile :; do sleep 0.1; done\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  const pid_t p = Spawn(path);
  ASSERT_TRUE(WaitUntil([&] { return IsProcessRunning(name); }));
  EXPECT_TRUE(KillProcessByName(name));
  int status = 0;
  EXPECT_EQ(::waitpid(p, &status, 0), p);
  EXPECT_FALSE(IsProcessRunning(name));
}

TEST(ProcessTest, StartingAMissingProgramIsNotNoticed) {
  TestTempDir dir;
  // The exec fails in the grandchild, but the intermediate child has already forked it and exits
  // 0, which is what the returned status reflects.
  EXPECT_TRUE(StartDetached(dir.path(), "NoSuchProgram", dir.File("console.log")).ok());
}

}  // namespace
}  // namespace manager
