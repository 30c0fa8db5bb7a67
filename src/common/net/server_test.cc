// The shared HTTP server on loopback: keep-alive and pipelining, the limits
// and deadlines, the answers it makes itself, bodies with their cap, the
// head check, the caps on connections, TLS, and a prompt stop.
#include "common/net/server.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/net/http_client.h"
#include "common/net/testing/raw_client.h"
#include "common/net/testing/test_certificate.h"
#include "support/wait_until.h"

namespace net {
namespace {

using testing::RawClient;

constexpr size_t kMaxHeaderBytes = ServerOptions::kDefaultMaxHeaderBytes;

// How many /slow requests reached the handler.
std::atomic<int> slow_started{0};

// Echoes what the handler saw; throws on /throw, answers a large text on
// /big, takes a while on /slow.
Response Echo(const Request& r) {
  if (r.path == "/throw") throw std::runtime_error("handler failed");
  if (r.path == "/big") return Response::Html(std::string(20000, 'x'));
  if (r.path == "/slow") {
    ++slow_started;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  Response res;
  res.content_type = "text/plain; charset=utf-8";
  res.body = r.method + " " + r.path + " ?" + r.raw_query + " host=" + r.host;
  if (!r.body.empty() || r.principal != 0) res.body += " body=" + r.body + " principal=" + std::to_string(r.principal);
  return res;
}

class ServerTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options = {}) {
    server_ = std::make_unique<HttpServer>(
        [this](const Request& r) {
          calls_.fetch_add(1);
          return Echo(r);
        },
        std::move(options));
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  void TearDown() override {
    if (server_) {
      server_->Stop();
      server_->Join();
    }
  }
  uint16_t port() const { return server_->port(); }

  // Sends `bytes` on a connection of its own: the answer, and whether the
  // server closed the connection after it.
  struct Exchange {
    testing::RawResponse answer;
    bool closed = false;
  };
  Exchange SendAlone(const std::string& bytes) {
    RawClient c(port());
    c.Send(bytes);
    Exchange e{c.Read()};
    e.closed = c.ClosedByPeer();
    return e;
  }

  std::unique_ptr<HttpServer> server_;
  std::atomic<int> calls_{0};
};

TEST_F(ServerTest, PipelinedRequestsAnswerInOrder) {
  StartServer();
  RawClient c(port());
  ASSERT_TRUE(c.Send("GET /one HTTP/1.1\r\nHost: h\r\n\r\nGET /two HTTP/1.1\r\nHost: h\r\n\r\n"));
  const auto one = c.Read();
  EXPECT_EQ(one.body, "GET /one ? host=h");
  EXPECT_FALSE(one.Header("date").empty());
  EXPECT_EQ(c.Read().body, "GET /two ? host=h");
  // The connection stays open for more.
  EXPECT_EQ(c.Get("/three").body, "GET /three ? host=test.localhost");
}

TEST_F(ServerTest, AbsoluteFormTargetUsesItsPath) {
  StartServer();
  RawClient c(port());
  auto r = c.Get("http://other.example/list?w=1");
  EXPECT_EQ(r.body, "GET /list ?w=1 host=test.localhost");
}

TEST_F(ServerTest, FailingHandlerAnswers500AndServerGoesOn) {
  std::mutex mu;
  std::string log;
  ServerOptions o;
  o.worker_threads = 1;  // an exception ending the one worker would end the serving
  o.log = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    log += line + "\n";
  };
  StartServer(std::move(o));
  RawClient c(port());
  for (int round = 0; round < 3; ++round) {
    auto r = c.Get("/throw");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, "");
    EXPECT_EQ(c.Get("/after").status, 200);
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_NE(log.find("request failed: handler failed"), std::string::npos) << log;
}

TEST_F(ServerTest, HttpOneZeroClosesAfterTheAnswer) {
  StartServer();
  RawClient c(port());
  c.Send("GET /x HTTP/1.0\r\n\r\n");
  auto r = c.Read();
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(c.ClosedByPeer());
}

// Requests the server refuses before any handler runs, and the connection
// closed after the answer.
TEST_F(ServerTest, RefusedRequests) {
  StartServer();
  struct Case {
    const char* name;
    std::string bytes;
    int status;
  };
  const std::vector<Case> cases = {
      {"oversized header", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n",
       431},
      {"oversized request line", "GET /" + std::string(kMaxHeaderBytes + 10, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n",
       431},
      {"many headers",
       "GET / HTTP/1.1\r\n" +
           [] {
             std::string s;
             for (int i = 0; i < 2000; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
             return s;
           }() +
           "\r\n",
       431},
      {"garbage", "HELLO\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"broken escape in path", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"content length body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"huge content length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n", 413},
      {"chunked body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Exchange e = SendAlone(tc.bytes);
    EXPECT_EQ(e.answer.status, tc.status);
    EXPECT_TRUE(e.closed);
  }
  EXPECT_EQ(calls_.load(), 0);
  RawClient ok(port());
  EXPECT_EQ(ok.Get("/").status, 200);
}

TEST_F(ServerTest, ErrorAnswersComeFromTheOptions) {
  ServerOptions o;
  o.server_name = "tester";
  o.error_answer = [](int status) {
    Response r = Response::Status(status);
    r.content_type = "text/plain";
    r.body = "refused " + std::to_string(status);
    return r;
  };
  StartServer(std::move(o));
  RawClient bad(port());
  bad.Send("HELLO\r\n\r\n");
  const auto refused = bad.Read();
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "refused 400");
  EXPECT_EQ(refused.Header("server"), "tester");
  RawClient c(port());
  EXPECT_EQ(c.Get("/throw").body, "refused 500");
}

TEST_F(ServerTest, SlowClientIsCutOff) {
  ServerOptions o;
  o.head_timeout = std::chrono::milliseconds(300);
  StartServer(std::move(o));
  RawClient c(port());
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: "));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.ClosedByPeer());  // no answer: the connection just ends
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ServerTest, IdleKeptAliveConnectionIsClosedAfterTimeout) {
  ServerOptions o;
  o.head_timeout = std::chrono::milliseconds(300);
  StartServer(std::move(o));
  RawClient c(port());
  EXPECT_EQ(c.Get("/").status, 200);
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(ServerTest, HeadGetsTheLengthWithoutBody) {
  StartServer();
  RawClient c(port());
  c.Send("HEAD /big HTTP/1.1\r\nHost: h\r\n\r\n");
  auto r = c.Read(/*head_only=*/true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-length"), "20000");
  // The next answer on the connection follows at once: no body was sent.
  EXPECT_EQ(c.Get("/next").body, "GET /next ? host=test.localhost");
}

TEST_F(ServerTest, BodiesUpToTheCapReachTheHandler) {
  ServerOptions o;
  o.max_body_bytes = 16;
  o.keep_alive = false;
  StartServer(std::move(o));
  struct Case {
    const char* name;
    std::string bytes;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"sized", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", 200,
       "POST /p ? host=h body=hello principal=0"},
      {"chunked", "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200, "POST /p ? host=h body=abcde principal=0"},
      {"exactly the cap", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'b'), 200,
       "POST /p ? host=h body=" + std::string(16, 'b') + " principal=0"},
      {"announced over the cap", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'b'),
       413, ""},
      {"chunked over the cap",
       "POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + std::string(16, 'c') +
           "\r\n1\r\nd\r\n0\r\n\r\n",
       413, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Exchange e = SendAlone(tc.bytes);
    EXPECT_EQ(e.answer.status, tc.status);
    EXPECT_EQ(e.answer.body, tc.body);
    EXPECT_TRUE(e.closed);  // keep_alive off: one answer per connection
  }
  EXPECT_EQ(calls_.load(), 3);
}

// The head check sees the head before the body is read: it refuses without
// the handler running, admits with a principal the handler sees, and a
// check that throws answers 500 while the server goes on.
TEST_F(ServerTest, TheHeadCheckRunsBeforeTheBody) {
  std::atomic<int> checks{0};
  ServerOptions o;
  o.max_body_bytes = 1024;
  o.worker_threads = 1;
  o.head_check = [&](Request& r) -> std::optional<Response> {
    checks.fetch_add(1);
    EXPECT_EQ(r.body, "");
    if (r.authorization == "Bearer throw") throw std::runtime_error("check failed");
    if (r.authorization != "Bearer good") return Response::Status(401);
    r.principal = 7;
    return std::nullopt;
  };
  StartServer(std::move(o));
  struct Case {
    const char* authorization;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"Bearer good", 200, "POST /p ? host=h body=hello principal=7"},
      {"Bearer bad", 401, ""},
      {"Bearer throw", 500, ""},
      {"Bearer good", 200, "POST /p ? host=h body=hello principal=7"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.authorization);
    RawClient c(port());
    c.Send(std::string("POST /p HTTP/1.1\r\nHost: h\r\nAuthorization: ") + tc.authorization +
           "\r\nContent-Length: 5\r\n\r\nhello");
    auto r = c.Read();
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, tc.body);
  }
  EXPECT_EQ(checks.load(), 4);
  EXPECT_EQ(calls_.load(), 2);
}

// Idle and slow connections hold no worker: with one worker and many open
// connections, a request is still answered.
TEST_F(ServerTest, IdleConnectionsCostNoWorker) {
  ServerOptions o;
  o.worker_threads = 1;
  StartServer(std::move(o));
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    idle.back()->Send("GET / HTTP/1.1\r\n");  // a head that never ends
  }
  RawClient c(port());
  EXPECT_EQ(c.Get("/").status, 200);
  EXPECT_GE(server_->connections(), 100u);
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitAreClosed) {
  ServerOptions o;
  o.max_connections = 2;
  StartServer(std::move(o));
  RawClient a(port()), b(port());
  EXPECT_EQ(a.Get("/").status, 200);
  EXPECT_EQ(b.Get("/").status, 200);
  RawClient c(port());
  c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(c.Read().status, 0);
}

TEST_F(ServerTest, ConnectionsBeyondTheCapOfOneAddressAreClosed) {
  ServerOptions o;
  o.max_connections_per_address = 2;
  StartServer(std::move(o));
  RawClient a(port(), 3000, "127.0.0.1"), b(port(), 3000, "127.0.0.1");
  EXPECT_EQ(a.Get("/").status, 200);
  EXPECT_EQ(b.Get("/").status, 200);
  RawClient third(port(), 3000, "127.0.0.1");
  EXPECT_TRUE(third.ClosedByPeer());
  // Another address is served meanwhile, and the first one again once one
  // of its connections has ended.
  RawClient other(port(), 3000, "127.0.0.2");
  EXPECT_EQ(other.Get("/").status, 200);
  a.Send("GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(a.Read().status, 200);
  ASSERT_TRUE(a.ClosedByPeer());
  bool served = false;
  for (int i = 0; i < 50 && !served; ++i) {  // the server counts the close a moment later
    RawClient again(port(), 3000, "127.0.0.1");
    served = again.Get("/").status == 200;
  }
  EXPECT_TRUE(served);
}

TEST_F(ServerTest, StopIsPromptWithOpenConnectionsAndRequestsInFlight) {
  StartServer();
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 20; ++i) open.push_back(std::make_unique<RawClient>(port()));
  RawClient busy(port());
  const int before = slow_started.load();
  busy.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_TRUE(testing_support::WaitUntil([&] { return slow_started.load() > before; }));  // in flight
  const auto t0 = std::chrono::steady_clock::now();
  server_->Stop();
  server_->Join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  EXPECT_EQ(server_->connections(), 0u);
  RawClient after(port());
  EXPECT_FALSE(after.connected());
}

// Answers the inline handler makes ahead of time and the handler's own are
// the same on the wire (but for the Date), for GET and HEAD, on kept-alive
// and closing connections: /i/<case> is answered inline from PrepareHead,
// /h/<case> by the handler, both from the same Response.
TEST(InlineTest, PreparedAnswersMatchTheHandlersAnswers) {
  // Responses are move-only: each path makes its own.
  auto make = [](const std::string& name) {
    Response r = Response::Html("<p>a page</p>");
    r.headers = {{"Vary", "Accept-Encoding"}, {"ETag", "\"p1\""}, {"Last-Modified", "Tue, 15 Dec 2026 13:20:08 GMT"}};
    if (name == "gzip") {
      r.body = std::string("\x1f\x8b\x08\0\0\0\0\0", 8) + "zipped";
      r.content_encoding = "gzip";
    } else if (name == "304") {
      r = Response::Status(304);
      r.headers = {{"ETag", "\"p1\""}, {"Vary", "Accept-Encoding"}};
    } else if (name == "replaced") {
      r.headers = {{"X-One", "first"}, {"x-one", "second"}};
    } else if (name == "forbidden") {
      r = Response::Status(403);
    }
    return r;
  };
  const std::vector<std::string> names = {"page", "gzip", "304", "replaced", "forbidden"};
  std::map<std::string, Response> cases;
  std::map<std::string, std::string> heads;
  for (const auto& name : names) {
    cases.emplace(name, make(name));
    heads[name] = PrepareHead(cases.at(name));
  }

  std::atomic<int> inline_calls{0};
  ServerOptions o;
  o.server_name = "test-server";
  o.inline_handler = [&](const Request& r) -> std::optional<PreparedAnswer> {
    ++inline_calls;
    if (r.path == "/throw") throw std::runtime_error("inline failed");
    if (!r.path.starts_with("/i/")) return std::nullopt;
    const std::string name = r.path.substr(3);
    return PreparedAnswer{cases.at(name).status, heads.at(name), cases.at(name).body, nullptr, {}};
  };
  o.max_body_bytes = 64;
  HttpServer server(
      [&](const Request& r) {
        if (r.path.starts_with("/h/")) return make(r.path.substr(3));
        return Response::Html("handler " + r.path + (r.body.empty() ? "" : " body=" + r.body));
      },
      o);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  server.Start();

  for (const std::string& name : names) {
    const Response& response = cases.at(name);
    for (const std::string method : {"GET", "HEAD"}) {
      for (const std::string version : {"HTTP/1.1", "HTTP/1.0"}) {
        SCOPED_TRACE(name + " " + method + " " + version);
        auto ask = [&](const std::string& prefix) {
          RawClient c(server.port());
          c.Send(method + " /" + prefix + "/" + name + " " + version + "\r\nHost: a.test\r\n\r\n");
          testing::RawResponse answer = c.Read(method == "HEAD");
          // HTTP/1.0 closes after the answer; HTTP/1.1 answers another
          // request on the same connection.
          bool closed = true;
          if (version == "HTTP/1.1" && c.Send("GET /other HTTP/1.1\r\nHost: a.test\r\n\r\n")) {
            closed = c.Read().status != 200;
          } else if (version == "HTTP/1.0") {
            closed = c.ClosedByPeer();
          }
          EXPECT_FALSE(answer.Header("date").empty());
          answer.headers.erase("date");
          return std::make_pair(answer, closed);
        };
        const auto [by_handler, handler_closed] = ask("h");
        const auto [made_ahead, inline_closed] = ask("i");
        EXPECT_EQ(made_ahead.status, response.status);
        EXPECT_EQ(made_ahead.headers, by_handler.headers);
        EXPECT_EQ(made_ahead.body, by_handler.body);
        EXPECT_EQ(inline_closed, handler_closed);
        EXPECT_EQ(made_ahead.Header("server"), "test-server");
      }
    }
  }

  // On one kept-alive connection, pipelined, both paths answer in order; a
  // request with a body and one whose inline handler throws go to the
  // handler.
  const int before = inline_calls.load();
  RawClient c(server.port());
  c.Send(
      "GET /i/page HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /other HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /i/forbidden HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /i/page HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
      "GET /throw HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(c.Read().body, "<p>a page</p>");
  EXPECT_EQ(c.Read().body, "handler /other");
  EXPECT_EQ(c.Read().status, 403);
  EXPECT_EQ(c.Read().body, "handler /i/page body=abc");
  EXPECT_EQ(c.Read().body, "handler /throw");
  EXPECT_EQ(inline_calls.load() - before, 4) << "the request with a body is not offered";
}

// Asks twice on each of two connections from each core in turn; expects
// the answers made on the client's core.
void ExpectServedOnTheClientsCore(bool tls) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  testing::TestCertificate certificate;
  ASSERT_TRUE(certificate.ok) << "openssl could not make a certificate";
  ServerOptions o;
  if (tls) o.tls = TlsFiles{certificate.cert, certificate.key};
  o.io_threads = 0;  // one per core
  o.pin_io_threads = true;
  o.inline_handler = [](const Request&) -> std::optional<PreparedAnswer> {
    thread_local std::string cpu;
    thread_local std::string head;
    cpu = std::to_string(sched_getcpu());
    head = PrepareHead(Response::Html(cpu));
    return PreparedAnswer{200, head, cpu, nullptr, {}};
  };
  HttpServer server([](const Request&) { return Response::Status(500); }, o);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  server.Start();
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    SCOPED_TRACE("client on core " + std::to_string(cpu));
    std::string served;
    std::thread client([&] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      if (pthread_setaffinity_np(pthread_self(), sizeof one, &one) != 0) return;
      // Two connections in a row: taken in turn, they would go to two loops.
      for (int connection = 0; connection < 2; ++connection) {
        RawClient c(server.port());
        if (tls && !c.StartTls()) return;
        for (int i = 0; i < 2 && c.Send("GET / HTTP/1.1\r\nHost: a.test\r\n\r\n"); ++i) served += c.Read().body + ";";
      }
    });
    client.join();
    const std::string here = std::to_string(cpu) + ";";
    EXPECT_EQ(served, here + here + here + here);
  }
  server.Stop();
  server.Join();
}

// With the loops pinned, a connection is served by the loop on the core its
// packets come from: on loopback, the core the client sends from; over TLS
// as well.
TEST(PinnedLoopsTest, AConnectionIsServedOnTheCoreItComesFrom) {
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    ExpectServedOnTheClientsCore(tls);
  }
}

// With the loops pinned, each loop listens on the port itself; a second
// server, pinned as well, must still find the port in use rather than
// share it.
TEST(ListenTest, BusyPortAndBadAddressFail) {
  for (const bool pinned : {false, true}) {
    SCOPED_TRACE(pinned ? "pinned loops" : "one loop");
    ServerOptions o;
    if (pinned) {
      o.io_threads = 0;  // one per core
      o.pin_io_threads = true;
    }
    o.tls_setup = [](SSL_CTX*) { return common::Status::Ok(); };  // the port fails first
    HttpServer a([](const Request&) { return Response::Status(200); }, o);
    ASSERT_TRUE(a.Listen("127.0.0.1:0").ok());
    for (const bool tls : {false, true}) {
      HttpServer b([](const Request&) { return Response::Status(200); }, o);
      const std::string port = "127.0.0.1:" + std::to_string(a.port());
      const common::Status busy = tls ? b.ListenTls(port) : b.Listen(port);
      EXPECT_FALSE(busy.ok());
      EXPECT_NE(busy.message().find("in use"), std::string::npos) << busy.message();  // the reason, not "Success"
    }
    HttpServer c([](const Request&) { return Response::Status(200); }, o);
    EXPECT_FALSE(c.Listen("127.0.0.1").ok());
  }
}

TEST(TlsTest, ServesOverTlsAndRefusesBadFiles) {
  testing::TestCertificate certificate;
  ASSERT_TRUE(certificate.ok) << "openssl could not make a certificate";
  ServerOptions o;
  o.tls = TlsFiles{certificate.cert, certificate.key};
  HttpServer server(Echo, o);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  server.Start();

  ClientOptions trusting;
  trusting.ca_file = certificate.cert;
  HttpClient client(trusting);
  ClientRequest get;
  get.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/tls?x=1";
  for (int i = 0; i < 2; ++i) {  // a second request on the kept-alive connection
    auto answer = client.Send(get);
    ASSERT_TRUE(answer.ok()) << answer.status().message();
    EXPECT_EQ(answer->body, "GET /tls ?x=1 host=127.0.0.1:" + std::to_string(server.port()));
  }
  // Plain HTTP to the TLS port gets no answer.
  RawClient plain(server.port());
  EXPECT_EQ(plain.Get("/").status, 0);

  ServerOptions missing;
  missing.tls = TlsFiles{certificate.dir + "/none.pem", certificate.key};
  HttpServer broken(Echo, missing);
  const common::Status s = broken.Listen("127.0.0.1:0");
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("none.pem"), std::string::npos) << s.message();
}

TEST(TlsTest, ATlsListenerBesideThePlainOneUsesTheSetupAndMarksItsRequests) {
  testing::TestCertificate certificate;
  ASSERT_TRUE(certificate.ok) << "openssl could not make a certificate";
  ServerOptions o;
  std::atomic<int> setups{0};
  o.tls_setup = [&](ssl_ctx_st* ctx) {
    ++setups;
    const bool loaded = SSL_CTX_use_certificate_chain_file(ctx, certificate.cert.c_str()) == 1 &&
                        SSL_CTX_use_PrivateKey_file(ctx, certificate.key.c_str(), SSL_FILETYPE_PEM) == 1;
    return loaded ? common::Status::Ok() : common::Status::Invalid("no certificate");
  };
  // A prepared answer larger than a TLS record arrives whole.
  const std::string big(40000, 'b');
  const std::string big_head = PrepareHead(Response::Html(big));
  o.inline_handler = [&](const Request& r) -> std::optional<PreparedAnswer> {
    if (r.path != "/big") return std::nullopt;
    return PreparedAnswer{200, big_head, big, nullptr, {}};
  };
  HttpServer server([](const Request& r) { return Response::Html(r.secure ? "secure" : "plain"); }, o);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  ASSERT_TRUE(server.ListenTls("127.0.0.1:0").ok());
  EXPECT_FALSE(server.ListenTls("127.0.0.1:0").ok()) << "one TLS listener";
  EXPECT_EQ(setups.load(), 1);
  ASSERT_NE(server.tls_port(), 0);
  ASSERT_NE(server.tls_port(), server.port());
  server.Start();

  ClientOptions trusting;
  trusting.ca_file = certificate.cert;
  HttpClient client(trusting);
  ClientRequest get;
  get.url = "https://127.0.0.1:" + std::to_string(server.tls_port()) + "/";
  auto answer = client.Send(get);
  ASSERT_TRUE(answer.ok()) << answer.status().message();
  EXPECT_EQ(answer->body, "secure");
  EXPECT_EQ(RawClient(server.port()).Get("/").body, "plain");
  get.url = "https://127.0.0.1:" + std::to_string(server.tls_port()) + "/big";
  for (int i = 0; i < 2; ++i) {  // and again on the kept-alive connection
    auto whole = client.Send(get);
    ASSERT_TRUE(whole.ok()) << whole.status().message();
    EXPECT_EQ(whole->body, big);
  }

  // A setup that fails, and a server with none, open no listener.
  ServerOptions failing;
  failing.tls_setup = [](ssl_ctx_st*) { return common::Status::Invalid("no certificate yet"); };
  HttpServer refused(Echo, failing);
  EXPECT_EQ(refused.ListenTls("127.0.0.1:0").message(), "no certificate yet");
  HttpServer without(Echo);
  EXPECT_FALSE(without.ListenTls("127.0.0.1:0").ok());
}

// Over TLS the server reads and writes the socket itself, so its deadlines
// and its waits for a slow reader are its own: a client that never starts
// the handshake, one that sends no request after it, and one that stops
// reading a large answer are each cut off; a slow reader gets the whole
// answer; requests sent together (read in one go) are answered in order,
// by the loop and by a worker.
TEST(TlsTest, DeadlinesSlowReadersAndPipelinedRequests) {
  testing::TestCertificate certificate;
  ASSERT_TRUE(certificate.ok) << "openssl could not make a certificate";
  // Larger than what the two sockets' buffers hold between them.
  const std::string huge(16 << 20, 'h');
  const std::string huge_head = PrepareHead(Response::Html(huge));
  ServerOptions o;
  o.tls = TlsFiles{certificate.cert, certificate.key};
  o.head_timeout = std::chrono::milliseconds(300);
  o.write_timeout = std::chrono::milliseconds(300);
  o.inline_handler = [&](const Request& r) -> std::optional<PreparedAnswer> {
    if (r.path != "/huge") return std::nullopt;
    return PreparedAnswer{200, huge_head, huge, nullptr, {}};
  };
  HttpServer server(Echo, o);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  server.Start();
  const std::string host = "127.0.0.1:" + std::to_string(server.port());

  {
    SCOPED_TRACE("no handshake");
    RawClient silent(server.port());
    EXPECT_TRUE(silent.ClosedByPeer()) << "closed before the client's own 3 s time-out";
  }
  {
    SCOPED_TRACE("no request after the handshake");
    RawClient idle(server.port());
    ASSERT_TRUE(idle.StartTls());
    EXPECT_TRUE(idle.ClosedByPeer());
  }
  {
    SCOPED_TRACE("a slow reader, then pipelined requests");
    RawClient slow(server.port());
    ASSERT_TRUE(slow.StartTls());
    ASSERT_TRUE(slow.Send("GET /huge HTTP/1.1\r\nHost: " + host + "\r\n\r\nGET /echo?n=1 HTTP/1.1\r\nHost: " + host +
                          "\r\n\r\nGET /huge HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the server waits for room meanwhile
    const testing::RawResponse first = slow.Read();
    EXPECT_EQ(first.status, 200);
    EXPECT_TRUE(first.body == huge) << first.body.size() << " bytes";
    EXPECT_EQ(slow.Read().body, "GET /echo ?n=1 host=" + host);
    EXPECT_TRUE(slow.Read().body == huge);
  }
  {
    SCOPED_TRACE("a reader that stops");
    RawClient stuck(server.port());
    ASSERT_TRUE(stuck.StartTls());
    ASSERT_TRUE(stuck.Send("GET /huge HTTP/1.1\r\nHost: " + host + "\r\n\r\n"));
    EXPECT_TRUE(testing_support::WaitUntil([&] { return server.connections() == 0; }))
        << "the write gave up at its deadline";
  }
}

// A handshake the setup pauses (to load its certificate, say) waits on a
// worker, and the one I/O thread serves other connections meanwhile; the
// handshake then completes. Without tls_wait the pause fails the handshake.
TEST(TlsTest, APausedHandshakeWaitsOnAWorkerWhileTheLoopServesOthers) {
  testing::TestCertificate certificate;
  ASSERT_TRUE(certificate.ok) << "openssl could not make a certificate";
  struct Shared {
    std::string cert, key;
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    std::atomic<int> waits{0};
  } shared;
  shared.cert = certificate.cert;
  shared.key = certificate.key;
  // Pauses each handshake once; loads the certificate when resumed.
  static const int kPausedIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  auto setup = [&shared](ssl_ctx_st* ctx) {
    SSL_CTX_set_client_hello_cb(
        ctx,
        [](SSL* ssl, int*, void* arg) {
          if (SSL_get_ex_data(ssl, kPausedIndex) == nullptr) {
            SSL_set_ex_data(ssl, kPausedIndex, ssl);
            return SSL_CLIENT_HELLO_RETRY;
          }
          auto* sh = static_cast<Shared*>(arg);
          const bool loaded = SSL_use_certificate_chain_file(ssl, sh->cert.c_str()) == 1 &&
                              SSL_use_PrivateKey_file(ssl, sh->key.c_str(), SSL_FILETYPE_PEM) == 1;
          return loaded ? SSL_CLIENT_HELLO_SUCCESS : SSL_CLIENT_HELLO_ERROR;
        },
        &shared);
    return common::Status::Ok();
  };
  ServerOptions o;
  o.io_threads = 1;
  o.tls_setup = setup;
  o.tls_wait = [&shared](ssl_st*) {
    ++shared.waits;
    std::unique_lock<std::mutex> lock(shared.mu);
    shared.cv.wait(lock, [&] { return shared.released; });
  };
  HttpServer server([](const Request& r) { return Response::Html(r.secure ? "secure" : "plain"); }, o);
  ASSERT_TRUE(server.Listen("127.0.0.1:0").ok());
  ASSERT_TRUE(server.ListenTls("127.0.0.1:0").ok());
  server.Start();

  ClientOptions trusting;
  trusting.ca_file = certificate.cert;
  ClientRequest get;
  get.url = "https://127.0.0.1:" + std::to_string(server.tls_port()) + "/";
  common::Result<ClientResponse> answer = common::Status::Internal("not sent");
  std::thread client([&] { answer = HttpClient(trusting).Send(get); });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return shared.waits.load() == 1; }));
  EXPECT_EQ(RawClient(server.port()).Get("/").body, "plain") << "the loop is free while the handshake waits";
  {
    std::lock_guard<std::mutex> lock(shared.mu);
    shared.released = true;
  }
  shared.cv.notify_all();
  client.join();
  ASSERT_TRUE(answer.ok()) << answer.status().message();
  EXPECT_EQ(answer->body, "secure");

  ServerOptions without = o;
  without.tls_wait = nullptr;
  HttpServer failing([](const Request&) { return Response::Html("x"); }, without);
  ASSERT_TRUE(failing.Listen("127.0.0.1:0").ok());
  ASSERT_TRUE(failing.ListenTls("127.0.0.1:0").ok());
  failing.Start();
  get.url = "https://127.0.0.1:" + std::to_string(failing.tls_port()) + "/";
  EXPECT_FALSE(HttpClient(trusting).Send(get).ok());
}

}  // namespace
}  // namespace net
