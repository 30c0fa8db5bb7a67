// The program tillerdesk itself: `kernel start` ends on SIGINT or SIGTERM
// with exit code 0 and the kernel it started stopped, and the progress of
// an import written to a pipe comes as plain lines.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "manager/core/connection_setup.h"
#include "manager/core/console_tick.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace manager {
namespace {

// How long the program may take to start the kernel or to end.
constexpr auto kPatience = std::chrono::seconds(10);

struct Child {
  pid_t pid = -1;
  int out = -1;  // its stdout and stderr
};

// Runs tillerdesk in `folder` with `args`.
Child Spawn(const std::string& folder, const std::vector<std::string>& args) {
  // Everything the child needs is made before fork.
  std::vector<char*> argv = {const_cast<char*>(TILLERDESK_PROGRAM)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execv(TILLERDESK_PROGRAM, argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  return {pid, fds[0]};
}

// Reads the child's output until it holds `text` or the patience ends.
bool ReadUntil(const Child& c, const std::string& text, std::string* got) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  char buf[4096];
  while (got->find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    const ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n > 0) {
      got->append(buf, static_cast<size_t>(n));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return got->find(text) != std::string::npos;
}

// The exit status, or -1 when the child did not end in time.
int WaitExit(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

class TillerdeskTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(WriteConfigFile(dir_.File("config.txt"), Dblink::FromConnectionParams(database().params())).ok());
  }
  TestTempDir dir_;
};

TEST_F(TillerdeskTest, KernelStartEndsOnASignalWithItsKernelStopped) {
  const std::string kernel = dir_.File("Quillon");
  std::filesystem::copy_file(MANAGER_TEST_SLEEPER, kernel);
  std::filesystem::permissions(kernel, std::filesystem::perms::owner_all);
  database().Exec("INSERT INTO `spiders` (`tag`,`word`) VALUES ('a','手机');");
  const KernelWatch watch{dir_.path(), "Quillon"};
  for (const int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const Child c = Spawn(dir_.path(), {"kernel", "start"});
    ASSERT_GT(c.pid, 0);
    std::string out;
    EXPECT_TRUE(ReadUntil(c, "started the kernel, pid", &out)) << out;
    // The started kernel shows under its own path once its exec is done.
    testing_support::WaitUntil([&] { return SupervisedKernel(watch) > 0; });
    const pid_t kernel_pid = SupervisedKernel(watch);
    EXPECT_GT(kernel_pid, 0);
    ::kill(c.pid, sig);
    EXPECT_EQ(WaitExit(c.pid), 0) << out;
    EXPECT_TRUE(ReadUntil(c, "stopped the kernel, pid " + std::to_string(kernel_pid), &out)) << out;
    ::close(c.out);
    EXPECT_EQ(SupervisedKernel(watch), 0);
  }
  StopKernel(watch);
}

TEST_F(TillerdeskTest, ImportProgressInAPipeIsPlainLines) {
  std::string lines;
  for (int i = 0; i < 600; ++i) lines += "k" + std::to_string(i) + "\n";
  dir_.Write("words.txt", lines);
  const Child c = Spawn(dir_.path(), {"keywords", "import", "words.txt"});
  ASSERT_GT(c.pid, 0);
  std::string out;
  EXPECT_TRUE(ReadUntil(c, "added 600 keyword(s)", &out)) << out;
  EXPECT_EQ(WaitExit(c.pid), 0);
  ::close(c.out);
  EXPECT_NE(out.find("words.txt: 250/600 (40%)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("words.txt: 600/600 (100%)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\r'), std::string::npos);
  EXPECT_EQ(database().Scalar("select count(*) from `words`"), "600");
}

}  // namespace
}  // namespace manager
