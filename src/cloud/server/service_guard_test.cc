// The service holds up against callers that do not play along, and guards
// its keys: idle connections without a key, failing statements, failing
// handlers, a stop while requests run, rotated and switched-off keys, and
// the exchange over TLS with a certificate made here.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <thread>

#include "cloud/server/admin.h"
#include "cloud/testing/cloud_fixture.h"
#include "common/exchange/wire_format.h"
#include "common/net/testing/test_certificate.h"
#include "manager/core/cloud/client_module.h"
#include "manager/core/cloud/cloud_commands.h"
#include "support/wait_until.h"

namespace cloud_testing {
namespace {

namespace cmd = manager::cloud_commands;

std::string Open(const std::string& command) { return cloud::EncodeRequest({cloud::CommandMode::kOpen, command}); }

// A TCP connection from `source_ip` to the service that sends nothing.
class IdleConnection {
 public:
  IdleConnection(const std::string& source_ip, uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source_ip.c_str(), &from.sin_addr);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  }
  ~IdleConnection() { ::close(fd_); }
  // Whether the service closed the connection within `ms`.
  bool ClosedWithin(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) <= 0;
  }

 private:
  int fd_ = -1;
};

class GuardTest : public CloudExchangeTest {
 protected:
  std::string Url() const { return "http://" + ServiceHost() + "/datasnap/"; }
  RawAnswer AccountRead(const Installation& site, const std::string& source_ip = "") {
    const std::string bearer = Bearer(site);
    return SendRaw(Url(), "POST", &bearer, Open(cmd::AccountRead()), source_ip);
  }
  // Waits a while for the service's count of open connections.
  bool ConnectionsBecome(int n) {
    return testing_support::WaitUntil([&] { return server_->open_connections() == n; });
  }
};

TEST_F(GuardTest, IdleConnectionsOfOneAddressLeaveOthersServed) {
  cloud::ServerOptions options;
  options.max_connections_per_address = 8;
  options.max_connections = 12;
  RestartServer(options);
  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < 8; ++i) idle.push_back(std::make_unique<IdleConnection>("127.0.0.1", server_->port()));
  ASSERT_TRUE(ConnectionsBecome(8));
  // One more from the same address is closed at once...
  IdleConnection extra("127.0.0.1", server_->port());
  EXPECT_TRUE(extra.ClosedWithin(2000));
  // ...while another address is served.
  const RawAnswer other = AccountRead(a_, "127.0.0.2");
  EXPECT_EQ(other.status, 200) << other.error << other.body;
  // Its connection ends after the answer; until the service has seen it go
  // it still holds a place under the overall cap.
  ASSERT_TRUE(ConnectionsBecome(8));
  // The overall cap holds for many addresses too, and frees as they leave.
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<IdleConnection>("127.0.0.3", server_->port()));
  ASSERT_TRUE(ConnectionsBecome(12));
  EXPECT_EQ(AccountRead(a_, "127.0.0.4").status, 0);
  idle.clear();
  ASSERT_TRUE(ConnectionsBecome(0));
  EXPECT_EQ(AccountRead(a_).status, 200);
}

TEST_F(GuardTest, AHeadNotSentInTimeEndsTheConnection) {
  cloud::ServerOptions options;
  options.head_timeout = std::chrono::milliseconds(300);
  RestartServer(options);
  IdleConnection idle("127.0.0.1", server_->port());
  EXPECT_TRUE(idle.ClosedWithin(2000));
  EXPECT_TRUE(ConnectionsBecome(0));
  // A caller that sends its request at once is not hurried.
  EXPECT_EQ(AccountRead(a_).status, 200);
}

TEST_F(GuardTest, AFailingStatementAnswersAGenericTextAndLogsTheDetail) {
  std::mutex mu;
  std::string log;
  RestartServer({}, [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    log += line + "\n";
  });
  cloud_db_->Exec("RENAME TABLE `spiders` TO `spiders_away`");
  const std::string bearer = Bearer(a_);
  const RawAnswer answer = SendRaw(Url(), "POST", &bearer, Open(cmd::SpiderList()));
  cloud_db_->Exec("RENAME TABLE `spiders_away` TO `spiders`");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, std::string(cloud::kDatabaseFailedText) + "\n");
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_NE(log.find("spiders"), std::string::npos) << log;
}

// A request service that fails the way a handler might.
class ThrowingService : public cloud::RequestService {
 public:
  cloud::KeyCheck CheckHead(const cloud::HttpRequestView& head) override {
    if (head.authorization == "Bearer throw") throw std::runtime_error("head failed");
    if (head.authorization == "Bearer other") throw 42;
    return cloud::KeyCheck{7, std::nullopt};
  }
  cloud::HttpAnswer HandleBody(int64_t account, std::string_view body) override {
    if (body == "throw") throw std::logic_error("body failed");
    if (body == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return cloud::HttpAnswer{200, "text/plain", "ok " + std::to_string(account), account};
  }
};

TEST_F(GuardTest, AHandlerThatThrowsAnswers500AndTheServiceGoesOn) {
  cloud::ServerOptions options;
  options.threads = 1;  // an exception ending the one thread would end the service
  cloud::ExchangeServer server(std::make_shared<ThrowingService>(), nullptr, options);
  ASSERT_TRUE(server.Start({"127.0.0.1", 0}).ok());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/datasnap/";
  const std::string fine = "Bearer fine", head_throws = "Bearer throw", throws_other = "Bearer other";
  struct Case {
    const std::string* authorization;
    std::string body;
    long status;
  };
  const Case cases[] = {{&head_throws, "x", 500}, {&fine, "throw", 500}, {&throws_other, "x", 500}, {&fine, "x", 200}};
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const RawAnswer answer = SendRaw(url, "POST", c.authorization, c.body);
      EXPECT_EQ(answer.status, c.status) << *c.authorization << " " << c.body;
      EXPECT_EQ(answer.body.find("failed"), std::string::npos) << answer.body;
    }
  }
}

TEST_F(GuardTest, StoppingWhileRequestsRunFreesNothingInUse) {
  for (int round = 0; round < 3; ++round) {
    auto server = std::make_unique<cloud::ExchangeServer>(std::make_shared<ThrowingService>());
    ASSERT_TRUE(server->Start({"127.0.0.1", 0}).ok());
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port()) + "/datasnap/";
    const std::string fine = "Bearer fine";
    std::vector<std::thread> callers;
    for (int i = 0; i < 6; ++i) callers.emplace_back([&] { (void)SendRaw(url, "POST", &fine, "slow"); });
    std::vector<std::unique_ptr<IdleConnection>> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(std::make_unique<IdleConnection>("127.0.0.1", server->port()));
    std::this_thread::sleep_for(std::chrono::milliseconds(50 * round));
    server->Stop();
    EXPECT_EQ(server->open_connections(), 0);
    server.reset();
    for (auto& t : callers) t.join();
  }
}

TEST_F(GuardTest, ARotatedKeyWorksAtOnceAndTheOldOneNoMore) {
  std::ostringstream out, err;
  ASSERT_EQ(cloud::RunAdmin(cloud_db_->pool(), {"rotate-key", a_.id}, out, err), 0) << err.str();
  std::string fresh = out.str();
  fresh.pop_back();
  EXPECT_EQ(fresh.rfind(a_.id + ".", 0), 0u) << fresh;
  EXPECT_EQ(AccountRead(a_).status, 401);
  Installation rotated;
  rotated.key = fresh;
  EXPECT_EQ(AccountRead(rotated).status, 200);
  EXPECT_EQ(AccountRead(b_).status, 200);  // other accounts untouched

  // Switched off: refused with a clear text, entries kept; on again: served.
  cloud_db_->Exec("INSERT INTO `sea` (`from_mac`,`title`,`url`) VALUES ('" + a_.id + "','t','http://a.com/')");
  ASSERT_EQ(cloud::RunAdmin(cloud_db_->pool(), {"disable", a_.id}, out, err), 0) << err.str();
  const RawAnswer off = AccountRead(rotated);
  EXPECT_EQ(off.status, 403);
  EXPECT_NE(off.body.find("switched off"), std::string::npos) << off.body;
  EXPECT_EQ(cloud_db_->Scalar("SELECT COUNT(*) FROM `sea`"), "1");
  // Rotating the key of a switched-off account leaves it off.
  ASSERT_EQ(cloud::RunAdmin(cloud_db_->pool(), {"rotate-key", a_.id}, out, err), 0) << err.str();
  const std::string newest = out.str().substr(fresh.size() + 1, fresh.size());
  Installation newest_site;
  newest_site.key = newest;
  EXPECT_EQ(AccountRead(newest_site).status, 403);
  ASSERT_EQ(cloud::RunAdmin(cloud_db_->pool(), {"enable", a_.id}, out, err), 0) << err.str();
  EXPECT_EQ(AccountRead(newest_site).status, 200);
  EXPECT_EQ(AccountRead(rotated).status, 401);
}

using net::testing::TestCertificate;

// Sets an environment variable for one scope.
struct ScopedEnv {
  std::string name;
  ScopedEnv(const std::string& n, const std::string& value) : name(n) { ::setenv(n.c_str(), value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name.c_str()); }
};

TEST_F(GuardTest, TheExchangeRunsOverTlsAndTheClientVerifiesTheCertificate) {
  TestCertificate certificate;
  ASSERT_TRUE(certificate.ok) << "openssl could not make a certificate";
  cloud::ServerOptions options;
  options.tls = cloud::TlsFiles{certificate.cert, certificate.key};
  RestartServer(options);
  const std::string https = "https://127.0.0.1:" + std::to_string(server_->port());
  for (Installation* site : {&a_, &b_}) site->db->Exec("UPDATE `config` SET `cloud_host`='" + https + "' WHERE `id`=1");

  // Unknown to the system's authorities: refused by the client, key unsent.
  auto untrusted = manager::TClientModule1::Create({https, a_.key});
  ASSERT_TRUE(untrusted.ok());
  const auto refused = (*untrusted)->Open(cmd::AccountRead());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.status().message().find("certificate"), std::string::npos) << refused.status().message();

  // With the private CA named: the whole exchange works.
  ScopedEnv ca(manager::kCloudCaFileVariable, certificate.cert);
  cloud_db_->Exec("INSERT INTO `sea` (`from_mac`,`title`,`url`) VALUES ('" + a_.id +
                  "','tls entry','https://a.com/1')");
  SetAccount(b_, "now_get_nums", 1);
  auto b = WorkerFor(b_);
  auto fetched = b->FetchFromPool();
  ASSERT_TRUE(fetched.ok()) << fetched.status().message();
  EXPECT_EQ(*fetched, 1);
  EXPECT_EQ(b_.db->Scalar("SELECT `title` FROM `sea`"), "tls entry");

  // Plain HTTP to the TLS port gets no answer; a missing CA file is named.
  EXPECT_EQ(SendRaw("http://127.0.0.1:" + std::to_string(server_->port()) + "/datasnap/", "POST", nullptr, "").status,
            0);
  ScopedEnv missing(manager::kCloudCaFileVariable, certificate.dir + "/none.pem");
  auto no_file = manager::TClientModule1::Create({https, a_.key});
  ASSERT_FALSE(no_file.ok());
  EXPECT_NE(no_file.status().message().find(manager::kCloudCaFileVariable), std::string::npos);
}

}  // namespace
}  // namespace cloud_testing
