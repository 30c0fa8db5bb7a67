#include "manager/core/console_tick.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "manager/core/dblink.h"
#include "manager/core/process.h"
#include "manager/core/site_folder.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace manager {
namespace {

class ConsoleTickTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    site_ = Dblink::FromConnectionParams(database().params());
    // A kernel name of this test alone, so other programs named like the
    // real kernel do not count.
    watch_.site_folder = dir_.path();
    watch_.kernel_name = "QuillonW" + std::to_string(::getpid());
    const std::string path = dir_.File(watch_.kernel_name);
    std::filesystem::copy_file(MANAGER_TEST_SLEEPER, path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    KillProcessByName(watch_.kernel_name);
    DbTest::TearDown();
  }

  bool WaitRunning() {
    return testing_support::WaitUntil([this] { return IsProcessRunning(watch_.kernel_name); });
  }

  TestTempDir dir_;
  Dblink site_;
  KernelWatch watch_;
};

TEST_F(ConsoleTickTest, StartsTheKernelOnlyWithMainKeywordsAndNoneRunning) {
  TickOutcome out;
  ASSERT_TRUE(RunConsoleTick(site_, watch_, &out).ok());  // no spiders rows at all
  EXPECT_FALSE(out.keywords_set);
  EXPECT_FALSE(out.kernel_started);

  database().Exec("INSERT INTO `spiders` (`tag`,`word`) VALUES ('a',NULL),('b','');");
  ASSERT_TRUE(RunConsoleTick(site_, watch_, &out).ok());
  EXPECT_FALSE(out.keywords_set);
  EXPECT_FALSE(IsProcessRunning(watch_.kernel_name));

  database().Exec("UPDATE `spiders` SET `word`='手机,电脑' WHERE `tag`='b';");
  ASSERT_TRUE(RunConsoleTick(site_, watch_, &out).ok());
  EXPECT_TRUE(out.keywords_set);
  EXPECT_TRUE(out.kernel_started);
  ASSERT_TRUE(WaitRunning());

  ASSERT_TRUE(RunConsoleTick(site_, watch_, &out).ok());
  EXPECT_FALSE(out.kernel_started);  // one is running
  EXPECT_EQ(FindProcesses(watch_.kernel_name, false).size(), 1u);
  // The stand-in runs before its first line reaches the console file.
  EXPECT_TRUE(testing_support::WaitUntil([this] {
    return KernelConsoleTail(dir_.path(), 5).find("stand-in started in " + dir_.path()) != std::string::npos;
  })) << KernelConsoleTail(dir_.path(), 5);
}

// A program that merely carries the kernel's name, started from another
// folder, is neither counted as the kernel nor stopped; the kernel started
// here is known by its pid, and one left by an earlier run of the manager is
// taken over by its path.
TEST_F(ConsoleTickTest, OnlyTheSupervisedKernelIsWatchedAndStopped) {
  TestTempDir elsewhere;
  const std::string foreign = elsewhere.File(watch_.kernel_name);
  std::filesystem::copy_file(MANAGER_TEST_SLEEPER, foreign);
  std::filesystem::permissions(foreign, std::filesystem::perms::owner_all);
  ProcessId foreign_process;
  ASSERT_TRUE(StartDetached(elsewhere.path(), watch_.kernel_name, elsewhere.File("log"), {}, &foreign_process).ok());
  const pid_t foreign_pid = foreign_process.pid;
  ASSERT_TRUE(WaitRunning());
  EXPECT_EQ(SupervisedKernel(watch_), 0);

  database().Exec("INSERT INTO `spiders` (`tag`,`word`) VALUES ('a','手机');");
  TickOutcome out;
  ASSERT_TRUE(RunConsoleTick(site_, watch_, &out).ok());
  EXPECT_TRUE(out.kernel_started);  // the foreign one does not count
  const pid_t ours = watch_.kernel->pid;
  ASSERT_GT(ours, 0);
  EXPECT_TRUE(testing_support::WaitUntil([this] { return !FindProcessesByPath(KernelPath(watch_)).empty(); }));
  EXPECT_EQ(FindProcessesByPath(KernelPath(watch_)), std::vector<pid_t>{ours});
  EXPECT_EQ(SupervisedKernel(watch_), ours);

  EXPECT_TRUE(StopKernel(watch_, std::chrono::milliseconds(200)));
  EXPECT_EQ(SupervisedKernel(watch_), 0);
  EXPECT_TRUE(ProcessHasPath(foreign_pid, ResolvedProgramPath(elsewhere.path(), watch_.kernel_name)));
  EXPECT_FALSE(StopKernel(watch_));  // nothing of ours left

  // A kernel of this folder from before a restart: taken over, not doubled.
  ProcessId earlier;
  ASSERT_TRUE(StartDetached(dir_.path(), watch_.kernel_name, dir_.File("log"), {}, &earlier).ok());
  KernelWatch after_restart{watch_.site_folder, watch_.kernel_name};
  EXPECT_TRUE(testing_support::WaitUntil([&] { return SupervisedKernel(after_restart) != 0; }));
  EXPECT_EQ(SupervisedKernel(after_restart), earlier.pid);
  ASSERT_TRUE(RunConsoleTick(site_, after_restart, &out).ok());
  EXPECT_FALSE(out.kernel_started);
  EXPECT_TRUE(StopKernel(after_restart, std::chrono::milliseconds(200)));

  // A site whose kernel is a link to a shared executable: the same program
  // run for another site is not its kernel; its own is found again at the
  // next tick and not started twice.
  TestTempDir linked;
  std::filesystem::create_symlink(foreign, linked.File(watch_.kernel_name));
  KernelWatch via_link{linked.path(), watch_.kernel_name};
  EXPECT_EQ(SupervisedKernel(via_link), 0);
  ASSERT_TRUE(RunConsoleTick(site_, via_link, &out).ok());
  EXPECT_TRUE(out.kernel_started);
  const pid_t linked_pid = via_link.kernel->pid;
  EXPECT_TRUE(testing_support::WaitUntil([&] { return ProcessHasPath(linked_pid, KernelPath(via_link)); }));
  ASSERT_TRUE(RunConsoleTick(site_, via_link, &out).ok());
  EXPECT_FALSE(out.kernel_started);
  EXPECT_EQ(SupervisedKernel(KernelWatch{linked.path(), watch_.kernel_name}), linked_pid);  // found by path
  EXPECT_TRUE(StopKernel(via_link, std::chrono::milliseconds(200)));
  EXPECT_TRUE(ProcessHasPath(foreign_pid, KernelPath(via_link)));  // the other site's stays
  TerminateProcesses({foreign_pid}, std::chrono::milliseconds(200));
}

// The kernel started here is known by its process from the instant of the
// start: a stop right after the start, while its exec may not be done yet,
// stops it as surely as a stop once it runs, and no kernel is left behind.
TEST_F(ConsoleTickTest, AStopRightAfterTheStartStopsTheKernel) {
  database().Exec("INSERT INTO `spiders` (`tag`,`word`) VALUES ('a','手机');");
  struct Case {
    const char* what;
    bool wait_for_exec;
  };
  const Case cases[] = {{"at once", false}, {"once it runs", true}};
  // The window before the exec is short: "at once" is tried a few times.
  for (int round = 0; round < 5; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", round " << round);
      TickOutcome out;
      ASSERT_TRUE(RunConsoleTick(site_, watch_, &out).ok());
      ASSERT_TRUE(out.kernel_started);
      const ProcessId started = *watch_.kernel;
      ASSERT_GT(started.pid, 0) << "the started process was not identified";
      if (c.wait_for_exec) {
        ASSERT_TRUE(testing_support::WaitUntil([&] { return ProcessHasPath(started.pid, KernelPath(watch_)); }));
      }
      EXPECT_EQ(SupervisedKernel(watch_), started.pid);
      EXPECT_TRUE(StopKernel(watch_, std::chrono::milliseconds(500)));
      EXPECT_TRUE(testing_support::WaitUntil([&] { return !IsRunning(started); }));
      EXPECT_EQ(SupervisedKernel(watch_), 0);
      EXPECT_TRUE(FindProcessesByPath(KernelPath(watch_)).empty());
    }
  }
}

TEST_F(ConsoleTickTest, ImportsBeforeTheWatch) {
  dir_.Write("txt/5.txt", "a b\r\nc\r\n");
  TickOutcome out;
  ASSERT_TRUE(RunConsoleTick(site_, watch_, &out).ok());
  EXPECT_EQ(database().Scalar("SELECT `txt` FROM `txts`"), "abc");
  EXPECT_FALSE(IsRegularFile(dir_.File("txt/5.txt")));
}

TEST_F(ConsoleTickTest, ADatabaseErrorEndsTheTick) {
  dir_.Write("txt/0.txt", "kept\r\n");
  EXPECT_FALSE(RunConsoleTick(Dblink{"127.0.0.1", "1", "x", "u", "p"}, watch_).ok());
  EXPECT_TRUE(IsRegularFile(dir_.File("txt/0.txt")));
}

TEST(KernelConsoleTailTest, LastLines) {
  TestTempDir dir;
  EXPECT_EQ(KernelConsoleTail(dir.path(), 3), "");
  dir.Write(std::string(kKernelConsoleFileName), "1\n2\n3\n4\n");
  EXPECT_EQ(KernelConsoleTail(dir.path(), 2), "3\n4\n");
  EXPECT_EQ(KernelConsoleTail(dir.path(), 10), "1\n2\n3\n4\n");
}

}  // namespace
}  // namespace manager
