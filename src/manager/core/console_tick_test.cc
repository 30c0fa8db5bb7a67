#include "manager/core/console_tick.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "manager/core/dblink.h"
#include "manager/core/process.h"
#include "manager/core/site_folder.h"
#include "manager/core/test_temp_dir.h"
#include "support/test_db.h"

namespace manager {
namespace {

class ConsoleTickTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetCurrentDblink(Dblink::FromConnectionParams(database().params()));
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
    for (int i = 0; i < 100 && !IsProcessRunning(watch_.kernel_name); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return IsProcessRunning(watch_.kernel_name);
  }

  TestTempDir dir_;
  KernelWatch watch_;
};

TEST_F(ConsoleTickTest, StartsTheKernelOnlyWithMainKeywordsAndNoneRunning) {
  TickOutcome out;
  ASSERT_TRUE(RunConsoleTick(watch_, &out).ok());  // no spiders rows at all
  EXPECT_FALSE(out.keywords_set);
  EXPECT_FALSE(out.kernel_started);

  database().Exec("INSERT INTO `spiders` (`tag`,`word`) VALUES ('a',NULL),('b','');");
  ASSERT_TRUE(RunConsoleTick(watch_, &out).ok());
  EXPECT_FALSE(out.keywords_set);
  EXPECT_FALSE(IsProcessRunning(watch_.kernel_name));

  database().Exec("UPDATE `spiders` SET `word`='手机,电脑' WHERE `tag`='b';");
  ASSERT_TRUE(RunConsoleTick(watch_, &out).ok());
  EXPECT_TRUE(out.keywords_set);
  EXPECT_TRUE(out.kernel_started);
  ASSERT_TRUE(WaitRunning());

  ASSERT_TRUE(RunConsoleTick(watch_, &out).ok());
  EXPECT_FALSE(out.kernel_started);  // one is running
  EXPECT_EQ(FindProcesses(watch_.kernel_name, false).size(), 1u);
  EXPECT_NE(KernelConsoleTail(dir_.path(), 5).find("stand-in started in " + dir_.path()), std::string::npos);
}

TEST_F(ConsoleTickTest, ImportsBeforeTheWatch) {
  dir_.Write("txt/5.txt", "a b\r\nc\r\n");
  TickOutcome out;
  ASSERT_TRUE(RunConsoleTick(watch_, &out).ok());
  EXPECT_EQ(database().Scalar("SELECT `txt` FROM `txts`"), "abc");
  EXPECT_FALSE(IsRegularFile(dir_.File("txt/5.txt")));
}

TEST_F(ConsoleTickTest, ADatabaseErrorEndsTheTick) {
  SetCurrentDblink(Dblink{"127.0.0.1", "1", "x", "u", "p"});
  dir_.Write("txt/0.txt", "kept\r\n");
  EXPECT_FALSE(RunConsoleTick(watch_).ok());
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
