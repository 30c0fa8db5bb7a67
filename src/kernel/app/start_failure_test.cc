// The kernel binary at start: a start that cannot serve (a template that does
// not parse, the address taken, no database, no templates folder) exits
// non-zero with one line saying why and changes nothing in the database,
// although the same working folder with a good start does its first-run work
// and writes at once.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kernel/app/testing/kernel_process.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing_kernel::KernelProcess;
using testing_kernel::WriteFile;

// A loopback socket that holds a port for as long as it lives.
class TakenPort {
 public:
  TakenPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~TakenPort() { close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

class StartFailureTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // A first run is due and has work everywhere: the writer would cut the
    // waiting text, give both new domains their categories and an article.
    database().Exec(
        "INSERT INTO `txts` (`txt`,`tag`) VALUES ('春天来了.花开了.河水解冻了.风很轻.','');\n"
        "INSERT INTO `juzidb` (`juzi`) VALUES ('第一句。'),('第二句。'),('第三句。');\n"
        "INSERT INTO `words` (`word`) VALUES ('手机'),('平板'),('耳机'),('音箱');\n"
        "INSERT INTO `domains` (`domain`,`url`,`index_tem`) VALUES ('a.example','/news?id=','c.html'),"
        "('b.example','/news?id=','c.html');\n"
        "UPDATE `config` SET `init`=0,`title_num`=3,`minjuzi`=3,`maxjuzi`=4 WHERE `id`=1");
    MakeFolder();
  }
  // A working folder with one good template and the database's config.txt.
  void MakeFolder() {
    folder_ = fs::temp_directory_path() / ("quillon_start_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "templates");
    fs::create_directories(folder_ / "static");
    WriteFile(folder_ / "templates" / "c.html", "<p>{{.Title}}</p>\n");
    WriteFile(folder_ / "config.txt", database().connection_string() + "\r\n");
  }
  void TearDown() override {
    fs::remove_all(folder_);
    DbTest::TearDown();
  }

  // Everything a start could write, in one text.
  std::string Snapshot() {
    return database().Scalar(
        "select concat_ws('|',(select count(*) from `article`),(select count(*) from `sorts`),"
        "(select count(*) from `juzidb`),(select count(*) from `txts`),"
        "(select group_concat(concat_ws(',',`id`,`work`,`title_num`)) from `domains`),"
        "(select concat_ws(',',`init`,`haveteam`,`bigteamid`) from `config` where `id`=1))");
  }

  fs::path folder_;
};

TEST_F(StartFailureTest, AStartThatCannotServeEndsWithOneLineAndWritesNothing) {
  TakenPort taken;
  ASSERT_NE(taken.port(), 0);
  struct Case {
    const char* name;
    void (*setup)(const fs::path& folder);
    std::string listen;
    const char* expected;  // in the one line on standard error
  };
  const Case cases[] = {
      {"template that does not parse",
       [](const fs::path& f) { WriteFile(f / "templates" / "bad.html", "<p>\n{{if}}</p>\n"); }, "127.0.0.1:0",
       "bad.html:2"},
      {"address taken", [](const fs::path&) {}, "127.0.0.1:" + std::to_string(taken.port()),
       "cannot listen on 127.0.0.1:"},
      {"database unreachable",
       [](const fs::path& f) { WriteFile(f / "config.txt", "quillon:x@tcp(127.0.0.1:1)/quillon_none\n"); },
       "127.0.0.1:0", "database: "},
      {"no templates folder", [](const fs::path& f) { fs::remove_all(f / "templates"); }, "127.0.0.1:0",
       "read template folder templates"},
      {"empty templates folder", [](const fs::path& f) { fs::remove(f / "templates" / "c.html"); }, "127.0.0.1:0",
       "holds no files"},
      {"config.txt that does not parse", [](const fs::path& f) { WriteFile(f / "config.txt", "nonsense\n"); },
       "127.0.0.1:0", "config.txt: "},
  };
  const std::string before = Snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFolder();
    c.setup(folder_);
    KernelProcess kernel(folder_, c.listen);
    EXPECT_EQ(kernel.Wait(20s), 1);
    const std::string err = kernel.err();
    EXPECT_NE(err.find(c.expected), std::string::npos) << err;
    EXPECT_EQ(err.rfind("Quillon: cannot start: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(kernel.out().find("Hello World!"), std::string::npos);
    EXPECT_EQ(Snapshot(), before);
  }
}

// The control: the same folder, unbroken, does its first run and serves; a
// stop signal then ends it cleanly.
TEST_F(StartFailureTest, TheSameFolderStartsWritesAndStops) {
  const std::string before = Snapshot();
  KernelProcess kernel(folder_, "127.0.0.1:0");
  testing_support::WaitUntil([&] { return kernel.out().find("Hello World!") != std::string::npos; }, 20s);
  ASSERT_NE(kernel.out().find("Hello World!"), std::string::npos) << kernel.out() << kernel.err();
  EXPECT_EQ(database().Scalar("select count(*) from `article`"), "2");
  EXPECT_EQ(database().Scalar("select `init` from `config` where `id`=1"), "1");
  EXPECT_NE(Snapshot(), before);
  kernel.Signal(SIGTERM);
  EXPECT_EQ(kernel.Wait(5s), 0);
  EXPECT_EQ(kernel.err(), "");
}

}  // namespace
}  // namespace quillon
