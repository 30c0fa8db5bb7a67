/*
 * Runs a live server on loopback and checks over sockets what clients get back: answers, refusals,
 * timeouts, limits and shutdown. A ServerTest case calls StartServer first, since port() needs a
 * server that listens, then talks to it through one or more RawClients. The handler echoes the
 * parsed request in its body, so a comparison of bodies also checks the parsing. It runs on server
 * threads while the test runs on its own, and the two share only the atomic calls_. Two plain
 * TESTs cover address splitting and a port already in use without any client.
 */
#include "kernel/http/http_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/net/testing/raw_client.h"

namespace http {
namespace {

using net::testing::Gunzip;
using net::testing::RawClient;

// A server on a free loopback port with a handler that echoes what it saw,
// throws on /throw and answers a large text on /big.
class ServerTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options = {}) {
    // Overrides what the caller passed, so no test gets log lines by way of the options.
    options.log_requests = false;
    server_ = std::make_unique<HttpServer>(
        [this](const Request& r) -> Response {
          // Counted before the path is looked at, so a request that throws counts too, and a count
          // of zero shows that no handler ran.
          calls_.fetch_add(1);
          if (r.path == "/throw") throw std::runtime_error("handler failed");
          if (r.path == "/big") {
            Response res = Response::Html(std::string(20000, 'x'));
            return res;
          }
          if (r.path == "/stored") {
            // A page kept compressed: sent as it is, validators echoed.
            if (r.if_none_match == "\"t\"") {
              Response res = Response::Status(304);
              res.headers.emplace_back("ETag", "\"t\"");
              return res;
            }
            // The body is plain text in spite of its gzip label, so the test can compare it
            // directly without unpacking it.
            Response res = Response::Html("already gzip: " + r.if_modified_since);
            res.content_encoding = "gzip";
            return res;
          }
          // Afterwards /slow falls through to the echo answer like an ordinary path.
          if (r.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
          Response res;
          res.content_type = "text/plain; charset=utf-8";
          res.body = r.method + " " + r.path + " ?" + r.raw_query + " host=" + r.host;
          return res;
        },
        options);
    // Port 0 lets the system pick a free port, which port() then reports, so test runs side by
    // side don't collide.
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  // The threads must be joined before the fixture goes, because the handler holds `this`. The stop
  // test has already stopped and joined by now, so this relies on both calls being repeatable.
  void TearDown() override {
    if (server_) {
      server_->Stop();
      server_->Join();
    }
  }
  uint16_t port() const { return server_->port(); }

  std::unique_ptr<HttpServer> server_;
  // Declared after server_ and therefore destroyed before it; a handler still running at that
  // point would touch a dead counter, which the join in TearDown rules out.
  std::atomic<int> calls_{0};
};

TEST_F(ServerTest, AnswersAndKeepsTheConnectionAlive) {
  StartServer();
  RawClient c(port());
  ASSERT_TRUE(c.connected());
  auto r1 = c.Get("/a%20b?x=1&y=%E4%B8%AD");
  EXPECT_EQ(r1.status, 200);
  // The path arrives decoded (%20 became a space) while the query keeps its escapes.
  EXPECT_EQ(r1.body, "GET /a b ?x=1&y=%E4%B8%AD host=test.localhost");
  EXPECT_FALSE(r1.Header("date").empty());
  EXPECT_EQ(r1.Header("x-content-type-options"), "nosniff");
  auto r2 = c.Get("/second");
  EXPECT_EQ(r2.status, 200);
  EXPECT_EQ(r2.body, "GET /second ? host=test.localhost");
}

TEST_F(ServerTest, PipelinedRequestsAnswerInOrder) {
  StartServer();
  RawClient c(port());
  // Both requests leave in one send, so the server has to keep the bytes after the first blank
  // line for the next request.
  ASSERT_TRUE(c.Send("GET /one HTTP/1.1\r\nHost: h\r\n\r\nGET /two HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(c.Read().body, "GET /one ? host=h");
  EXPECT_EQ(c.Read().body, "GET /two ? host=h");
}

TEST_F(ServerTest, AbsoluteFormTargetUsesItsPath) {
  StartServer();
  RawClient c(port());
  auto r = c.Get("http://other.example/list?w=1");
  // Path and query come from the absolute target, but the expected host is the client's own Host
  // header, not other.example.
  EXPECT_EQ(r.body, "GET /list ?w=1 host=test.localhost");
}

TEST_F(ServerTest, FailingHandlerAnswers500AndServerGoesOn) {
  StartServer();
  RawClient c(port());
  auto r = c.Get("/throw");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "");
  // The same client goes on, so the exception must cost neither the connection nor the worker.
  EXPECT_EQ(c.Get("/after").status, 200);
}

TEST_F(ServerTest, HttpOneZeroClosesAfterTheAnswer) {
  StartServer();
  RawClient c(port());
  // No Host header and no keep-alive request: under HTTP/1.0 the first is allowed and the second
  // means close.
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
  // The first two cases break the limit with one long piece: the filler alone takes up the 8192
  // bytes that request line and headers share.
  const std::vector<Case> cases = {
      {"oversized header", "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(kMaxHeaderBytes, 'a') + "\r\n\r\n", 431},
      {"oversized request line", "GET /" + std::string(kMaxHeaderBytes + 10, 'a') + " HTTP/1.1\r\nHost: h\r\n\r\n",
       431},
      {"many headers", "GET / HTTP/1.1\r\n" + [] {
         std::string s;
         // No single header is long here; 2000 of them at 8 to 11 bytes add up to 20890 bytes,
         // well past 8192.
         for (int i = 0; i < 2000; ++i) s += "X-" + std::to_string(i) + ": v\r\n";
         return s;
       }() + "\r\n",
       431},
      {"garbage", "HELLO\r\n\r\n", 400},
      {"bad version", "GET / HTTP/9\r\n\r\n", 400},
      {"space in target", "GET /a b HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"broken escape in path", "GET /a%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"content length body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", 413},
      {"huge content length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n", 413},
      {"chunked body", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", 413},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Each case needs its own connection, as the server closes it after refusing.
    RawClient c(port());
    c.Send(tc.bytes);
    auto r = c.Read();
    EXPECT_EQ(r.status, tc.status);
    EXPECT_TRUE(c.ClosedByPeer());
  }
  // Must come before the last request below, which does reach the handler.
  EXPECT_EQ(calls_.load(), 0);
  RawClient ok(port());
  EXPECT_EQ(ok.Get("/").status, 200);
}

TEST_F(ServerTest, SlowClientIsCutOff) {
  ServerOptions o;
  o.read_timeout = std::chrono::milliseconds(300);
  StartServer(o);
  RawClient c(port());
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: "));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(c.ClosedByPeer());  // no answer: the connection just ends
  // Two seconds is far below the default timeout of 10, so passing shows that the 300 ms option
  // took effect.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(ServerTest, IdleKeptAliveConnectionIsClosedAfterTimeout) {
  ServerOptions o;
  o.read_timeout = std::chrono::milliseconds(300);
  StartServer(o);
  RawClient c(port());
  EXPECT_EQ(c.Get("/").status, 200);
  // The client sends nothing after a complete answer, so here the timeout runs between requests
  // rather than inside a head.
  EXPECT_TRUE(c.ClosedByPeer());
}

TEST_F(ServerTest, GzipWhenAskedAndWorthIt) {
  StartServer();
  RawClient c(port());
  auto big = c.Get("/big", "Accept-Encoding: deflate, gzip;q=0.8\r\n");
  EXPECT_EQ(big.Header("content-encoding"), "gzip");
  EXPECT_EQ(big.Header("vary"), "Accept-Encoding");
  EXPECT_LT(big.body.size(), 1000u);
  EXPECT_EQ(Gunzip(big.body), std::string(20000, 'x'));

  // A weight of 0 refuses the coding, so finding the word gzip in the header is not enough.
  auto refused = c.Get("/big", "Accept-Encoding: gzip;q=0\r\n");
  EXPECT_EQ(refused.Header("content-encoding"), "");
  EXPECT_EQ(refused.body.size(), 20000u);

  auto plain = c.Get("/big");
  EXPECT_EQ(plain.Header("content-encoding"), "");
  EXPECT_EQ(plain.body.size(), 20000u);

  // The echoed body is 32 bytes, below kGzipMinBytes (512), and goes out plain though the client
  // takes gzip.
  auto small = c.Get("/small", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(small.Header("content-encoding"), "");
  EXPECT_EQ(small.body, "GET /small ? host=test.localhost");
}

TEST_F(ServerTest, HeadGetsTheLengthWithoutBody) {
  StartServer();
  RawClient c(port());
  c.Send("HEAD /big HTTP/1.1\r\nHost: h\r\n\r\n");
  // Without head_only the client would wait for the 20000 bytes that Content-Length announces.
  auto r = c.Read(/*head_only=*/true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-length"), "20000");
  // The next answer on the connection follows at once: no body was sent.
  EXPECT_EQ(c.Get("/next").body, "GET /next ? host=test.localhost");
}

// Idle and slow connections hold no worker: with one worker and many open
// connections, a request is still answered.
TEST_F(ServerTest, IdleConnectionsCostNoWorker) {
  ServerOptions o;
  o.worker_threads = 1;
  StartServer(o);
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) {
    idle.push_back(std::make_unique<RawClient>(port()));
    idle.back()->Send("GET / HTTP/1.1\r\n");  // a head that never ends
  }
  RawClient c(port());
  EXPECT_EQ(c.Get("/").status, 200);
  // At least 100, because c may be counted as well.
  EXPECT_GE(server_->connections(), 100u);
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitAreClosed) {
  ServerOptions o;
  o.max_connections = 2;
  StartServer(o);
  RawClient a(port()), b(port());
  // A connect can succeed before the server has accepted it; a full answer on both a and b makes
  // sure they hold the two places before c arrives.
  EXPECT_EQ(a.Get("/").status, 200);
  EXPECT_EQ(b.Get("/").status, 200);
  RawClient c(port());
  c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(c.Read().status, 0);
}

TEST_F(ServerTest, StopIsPromptWithOpenConnectionsAndRequestsInFlight) {
  StartServer();
  std::vector<std::unique_ptr<RawClient>> open;
  for (int i = 0; i < 20; ++i) open.push_back(std::make_unique<RawClient>(port()));
  RawClient busy(port());
  busy.Send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  // Gives /slow time to reach a worker. About 250 ms of its sleep then remain, which Join has to
  // wait out, still within the one second allowed below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t0 = std::chrono::steady_clock::now();
  server_->Stop();
  server_->Join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  RawClient after(port());
  EXPECT_FALSE(after.connected());
}

TEST(ListenAddressTest, Splits) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    uint16_t port;
  };
  // 65535 and 65536 sit on either side of the port limit, and "8o" ends in a letter, so the whole
  // text after the colon must be digits.
  const Case cases[] = {
      {":80", true, "", 80},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"[::1]:0", true, "::1", 0},
      {"localhost:65535", true, "localhost", 65535},
      {"localhost:65536", false, "", 0},
      {"localhost", false, "", 0},
      {"host:", false, "", 0},
      {"host:8o", false, "", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.in);
    std::string host;
    uint16_t port = 0;
    ASSERT_EQ(SplitListenAddress(tc.in, &host, &port), tc.ok);
    // On failure the outputs are not checked, so callers should not count on their values.
    if (tc.ok) {
      EXPECT_EQ(host, tc.host);
      EXPECT_EQ(port, tc.port);
    }
  }
}

TEST(ListenTest, BusyPortFails) {
  HttpServer a([](const Request&) { return Response::Status(200); });
  // Listening alone occupies the port; neither server is ever started.
  ASSERT_TRUE(a.Listen("127.0.0.1:0").ok());
  HttpServer b([](const Request&) { return Response::Status(200); });
  EXPECT_FALSE(b.Listen("127.0.0.1:" + std::to_string(a.port())).ok());
}

TEST_F(ServerTest, PrecompressedBodiesAndNotModifiedAnswers) {
  StartServer();
  RawClient c(port());
  ASSERT_TRUE(c.connected());
  auto stored = c.Get("/stored", "Accept-Encoding: gzip\r\nIf-Modified-Since: Tue, 15 Dec 2026 13:20:08 GMT\r\n");
  EXPECT_EQ(stored.status, 200);
  EXPECT_EQ(stored.Header("content-encoding"), "gzip");
  EXPECT_EQ(stored.body, "already gzip: Tue, 15 Dec 2026 13:20:08 GMT");  // not compressed a second time
  auto not_modified = c.Get("/stored", "If-None-Match: \"t\"\r\n");
  EXPECT_EQ(not_modified.status, 304);
  EXPECT_EQ(not_modified.Header("etag"), "\"t\"");
  // A 304 has no body, and the server must not announce a length of 0 for it either.
  EXPECT_EQ(not_modified.Header("content-length"), "");
  // The connection stays usable: the 304 carried no body.
  EXPECT_EQ(c.Get("/after").status, 200);
}

}  // namespace
}  // namespace http
