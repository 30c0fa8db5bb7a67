// The kernel binary reloading on SIGHUP, as an operator would use it: a
// changed template shows on the next page, also on a keep-alive connection
// opened before the reload, and a domain added meanwhile is served at once;
// a template that does not parse keeps the old set in force and the console
// names its file and line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr auto kPollLimit = 2s;
constexpr auto kStartLimit = 20s;

using testing_kernel::WriteFile;
using testing_support::WaitUntil;

using testing_kernel::FreePort;

// One keep-alive HTTP connection: each Get sends one request on it and
// reads one answer (bodies by Content-Length).
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{3, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Connection() { close(fd_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "<status> <body>", or "closed" when the connection gave no answer.
  std::string Get(const std::string& host) {
    if (!connected_) return "closed";
    const std::string request = "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    if (send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
      return "closed";
    }
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!Fill()) return "closed";
    }
    const std::string head = buffer_.substr(0, head_end);
    size_t length = 0;
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
      for (auto& c : line) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (line.rfind("content-length:", 0) == 0) length = std::stoul(line.substr(15));
    }
    while (buffer_.size() < head_end + 4 + length) {
      if (!Fill()) return "closed";
    }
    const std::string body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return head.substr(9, 3) + " " + body;
  }

 private:
  bool Fill() {
    char chunk[4096];
    const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

// The kernel serving pages only (no writer, no spiders) on `port`.
class KernelProcess : public testing_kernel::KernelProcess {
 public:
  KernelProcess(const fs::path& folder, int port)
      : testing_kernel::KernelProcess(folder, "127.0.0.1:" + std::to_string(port),
                                      {{"QUILLON_ROLE", "serve"}, {"QUILLON_CONSOLE_LOG", ""}}) {}
};

class ReloadTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    AddDomain("a.example", "A");
    folder_ = fs::temp_directory_path() / ("quillon_reload_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "templates");
    fs::create_directories(folder_ / "static");
    WriteFile(folder_ / "templates" / "i.html", "v1 {{.header.Title}}");
    WriteFile(folder_ / "config.txt", database().connection_string() + "\r\n");
  }
  void TearDown() override {
    fs::remove_all(folder_);
    DbTest::TearDown();
  }
  void AddDomain(const std::string& name, const std::string& title) {
    database().Exec(
        "INSERT INTO `domains` (`domain`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,"
        "`title`,`work`) VALUES ('" +
        name + "','i.html','i.html','i.html','/news?id=',12,'" + title + "','yes')");
  }

  fs::path folder_;
};

TEST_F(ReloadTest, SighupSwapsAGoodSetInAndKeepsTheOldOneWhenAFileFails) {
  const int port = FreePort();
  ASSERT_NE(port, 0);
  KernelProcess kernel(folder_, port);
  ASSERT_TRUE(WaitUntil([&] { return Connection(port).Get("a.example") == "200 v1 A"; }, kStartLimit))
      << kernel.out() << kernel.err();

  // Opened before the reload, used again after it.
  Connection kept(port);
  ASSERT_EQ(kept.Get("a.example"), "200 v1 A");

  WriteFile(folder_ / "templates" / "i.html", "v2 {{.header.Title}}");
  AddDomain("b.example", "B");
  kernel.Signal(SIGHUP);
  ASSERT_TRUE(
      WaitUntil([&] { return kernel.out().find("Templates reloaded: 1 file\n") != std::string::npos; }, kPollLimit))
      << kernel.out();
  // The reload is complete when it says so: the stored page of the old set
  // is gone and the domain map was read again (no 600 s wait).
  EXPECT_EQ(kept.Get("a.example"), "200 v2 A");
  EXPECT_EQ(Connection(port).Get("b.example"), "200 v2 B");

  // A broken file fails the whole new set, including the good change beside it.
  WriteFile(folder_ / "templates" / "i.html", "v3 {{.header.Title}}");
  WriteFile(folder_ / "templates" / "bad.html", "<p>\n{{if}}</p>\n");
  kernel.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return kernel.out().find("Template reload failed: ") != std::string::npos; }, kPollLimit))
      << kernel.out();
  const std::string out = kernel.out();
  const std::string failed = out.substr(out.find("Template reload failed: "));
  EXPECT_EQ(failed.rfind("Template reload failed: bad.html:2: ", 0), 0u) << failed;
  EXPECT_NE(failed.find("; the previous templates stay in force\n"), std::string::npos) << failed;
  EXPECT_EQ(kept.Get("a.example"), "200 v2 A");
  EXPECT_EQ(Connection(port).Get("b.example"), "200 v2 B");

  // Mended, the next SIGHUP takes it.
  fs::remove(folder_ / "templates" / "bad.html");
  kernel.Signal(SIGHUP);
  ASSERT_TRUE(WaitUntil([&] { return kept.Get("a.example") == "200 v3 A"; }, kPollLimit)) << kernel.out();

  kernel.Signal(SIGTERM);
  EXPECT_EQ(kernel.Wait(5s), 0);
  EXPECT_EQ(kernel.err(), "");
}

}  // namespace
}  // namespace quillon
