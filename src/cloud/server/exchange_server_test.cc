// The cloud service's listener on loopback with a request service made
// here (no database): it answers, checks the key before the body, survives a
// throwing service, closes after each answer and caps each client address.
#include "cloud/server/exchange_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>

#include "cloud/server/service_metrics.h"
#include "common/net/testing/raw_client.h"

namespace cloud {
namespace {

using net::testing::RawClient;

// Admits "Bearer good" as account 7; "Bearer throw" fails the head check,
// a body of "throw" fails the command.
class FakeService : public RequestService {
 public:
  KeyCheck CheckHead(const HttpRequestView& head) override {
    if (head.authorization == "Bearer throw") throw std::runtime_error("head failed");
    if (head.authorization != "Bearer good") return KeyCheck{0, HttpAnswer{401, "text/plain", "no key\n", 0}};
    return KeyCheck{7, std::nullopt};
  }
  HttpAnswer HandleBody(int64_t account, std::string_view body) override {
    bodies.fetch_add(1);
    if (body == "throw") throw std::logic_error("body failed");
    return HttpAnswer{200, "application/json",
                      "{\"account\":" + std::to_string(account) + ",\"body\":\"" + std::string(body) + "\"}", account};
  }
  std::atomic<int> bodies{0};
};

std::string Post(const std::string& authorization, const std::string& body) {
  return "POST /datasnap/ HTTP/1.1\r\nHost: cloud\r\nAuthorization: " + authorization +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

class ListenerTest : public ::testing::Test {
 protected:
  void Start(ServerOptions options = {}) {
    server_ = std::make_unique<ExchangeServer>(
        service_,
        [this](const std::string& line) {
          std::lock_guard<std::mutex> lock(mu_);
          log_ += line + "\n";
        },
        options);
    ASSERT_TRUE(server_->Start({"127.0.0.1", 0}).ok());
    ASSERT_NE(server_->port(), 0);
  }
  net::testing::RawResponse Send(const std::string& bytes, const char* source_ip = nullptr) {
    RawClient c(server_->port(), 3000, source_ip);
    c.Send(bytes);
    auto r = c.Read();
    EXPECT_TRUE(c.ClosedByPeer());  // one answer per connection
    return r;
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mu_);
    return log_;
  }

  std::shared_ptr<FakeService> service_ = std::make_shared<FakeService>();
  std::unique_ptr<ExchangeServer> server_;
  std::mutex mu_;
  std::string log_;
};

TEST_F(ListenerTest, AnswersAndSurvivesAThrowingService) {
  ServerOptions options;
  options.threads = 1;  // an exception ending the one worker would end the service
  Start(options);
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string body;
  };
  const std::string failed = std::string(kDatabaseFailedText) + "\n";
  const Case cases[] = {
      {"served", Post("Bearer good", "hi"), 200, "{\"account\":7,\"body\":\"hi\"}"},
      {"command throws", Post("Bearer good", "throw"), 500, failed},
      {"head check throws", Post("Bearer throw", "x"), 500, failed},
      {"refused key", Post("Bearer bad", "x"), 401, "no key\n"},
      // Refused from the announced length, before any of the body is sent.
      {"too large",
       "POST /datasnap/ HTTP/1.1\r\nHost: cloud\r\nAuthorization: Bearer good\r\nContent-Length: " +
           std::to_string(ExchangeServer::kMaxBodyBytes + 1) + "\r\n\r\n",
       413, "request too large\n"},
      {"served after all that", Post("Bearer good", "again"), 200, "{\"account\":7,\"body\":\"again\"}"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const auto r = Send(tc.bytes);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
    EXPECT_EQ(r.Header("server"), "cloud");
  }
  // The refused key and the oversized body never reached the command.
  EXPECT_EQ(service_->bodies.load(), 3);
  const std::string log = Log();
  EXPECT_NE(log.find("request failed: body failed"), std::string::npos) << log;
  EXPECT_NE(log.find("127.0.0.1 account 7 200"), std::string::npos) << log;
  EXPECT_EQ(log.find("Bearer"), std::string::npos) << log;  // never the key
}

// The value of `series` in the service's scrape (0 when absent).
double Scraped(const ExchangeServer& server, const std::string& series) {
  metrics::Registry registry;
  AddServiceCollectors(registry, &server.listener());
  const std::string text = registry.Scrape();
  const size_t at = text.find("\n" + series + " ");
  return at == std::string::npos ? 0 : std::stod(text.substr(at + series.size() + 2));
}

TEST_F(ListenerTest, CapsConnectionsPerAddress) {
  ServerOptions options;
  options.max_connections_per_address = 2;
  Start(options);
  const std::string refused = "quillon_cloud_connections_refused_total{cap=\"per_address\"}";
  const std::string answered = "quillon_cloud_requests_total{code=\"2xx\"}";
  const double answered_before = Scraped(*server_, answered);
  RawClient a(server_->port(), 3000, "127.0.0.1"), b(server_->port(), 3000, "127.0.0.1");
  ASSERT_TRUE(a.connected() && b.connected());
  RawClient third(server_->port(), 3000, "127.0.0.1");
  EXPECT_TRUE(third.ClosedByPeer());
  EXPECT_EQ(Send(Post("Bearer good", "other"), "127.0.0.2").status, 200);
  // The held connections are still served.
  a.Send(Post("Bearer good", "a"));
  EXPECT_EQ(a.Read().status, 200);
  // The metrics saw the refusal and both answers.
  EXPECT_EQ(Scraped(*server_, refused), 1);
  EXPECT_EQ(Scraped(*server_, "quillon_cloud_connections_refused_total{cap=\"total\"}"), 0);
  EXPECT_EQ(Scraped(*server_, answered), answered_before + 2);
}

TEST(ListenerStartTest, BadTlsFilesAndBusyPortFail) {
  auto service = std::make_shared<FakeService>();
  ExchangeServer first(service);
  ASSERT_TRUE(first.Start({"127.0.0.1", 0}).ok());
  ExchangeServer second(service);
  EXPECT_FALSE(second.Start({"127.0.0.1", first.port()}).ok());
  ServerOptions tls;
  tls.tls = TlsFiles{"/nonexistent/cert.pem", "/nonexistent/key.pem"};
  ExchangeServer third(service, nullptr, tls);
  EXPECT_FALSE(third.Start({"127.0.0.1", 0}).ok());
}

}  // namespace
}  // namespace cloud
