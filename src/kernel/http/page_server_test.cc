#include "kernel/http/page_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "common/net/testing/raw_client.h"

namespace http {
namespace {

using net::testing::Gunzip;
using net::testing::RawClient;

// A server on a free loopback port with a handler that echoes what it saw,
// throws on /throw, answers a large text on /big and holds its worker on
// /block until the test releases it.
class ServerTest : public ::testing::Test {
 protected:
  void StartServer(ServerOptions options = {}) {
    options.log_requests = false;
    server_ = std::make_unique<PageServer>(
        [this](const Request& r) -> Response {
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
            Response res = Response::Html("already gzip: " + r.if_modified_since);
            res.content_encoding = "gzip";
            return res;
          }
          if (r.path == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));
          if (r.path == "/block") {
            std::unique_lock<std::mutex> lock(block_mu_);
            blocked_ = true;
            block_cv_.notify_all();
            block_cv_.wait(lock, [this] { return released_; });
          }
          Response res;
          res.content_type = "text/plain; charset=utf-8";
          res.body = r.method + " " + r.path + " ?" + r.raw_query + " host=" + r.host;
          return res;
        },
        options);
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  void TearDown() override {
    Release();
    if (server_) {
      server_->Stop();
      server_->Join();
    }
  }
  uint16_t port() const { return server_->port(); }

  void Release() {
    std::lock_guard<std::mutex> lock(block_mu_);
    released_ = true;
    block_cv_.notify_all();
  }

  std::unique_ptr<PageServer> server_;
  std::atomic<int> calls_{0};
  std::mutex block_mu_;
  std::condition_variable block_cv_;
  bool blocked_ = false;   // guarded by block_mu_
  bool released_ = false;  // guarded by block_mu_
};

TEST_F(ServerTest, AnswersAndKeepsTheConnectionAlive) {
  StartServer();
  RawClient c(port());
  ASSERT_TRUE(c.connected());
  auto r1 = c.Get("/a%20b?x=1&y=%E4%B8%AD");
  EXPECT_EQ(r1.status, 200);
  EXPECT_EQ(r1.body, "GET /a b ?x=1&y=%E4%B8%AD host=test.localhost");
  EXPECT_FALSE(r1.Header("date").empty());
  EXPECT_EQ(r1.Header("x-content-type-options"), "nosniff");
  auto r2 = c.Get("/second");
  EXPECT_EQ(r2.status, 200);
  EXPECT_EQ(r2.body, "GET /second ? host=test.localhost");
}

TEST_F(ServerTest, GzipWhenAskedAndWorthIt) {
  StartServer();
  RawClient c(port());
  auto big = c.Get("/big", "Accept-Encoding: deflate, gzip;q=0.8\r\n");
  EXPECT_EQ(big.Header("content-encoding"), "gzip");
  EXPECT_EQ(big.Header("vary"), "Accept-Encoding");
  EXPECT_LT(big.body.size(), 1000u);
  EXPECT_EQ(Gunzip(big.body), std::string(20000, 'x'));

  auto refused = c.Get("/big", "Accept-Encoding: gzip;q=0\r\n");
  EXPECT_EQ(refused.Header("content-encoding"), "");
  EXPECT_EQ(refused.body.size(), 20000u);

  auto plain = c.Get("/big");
  EXPECT_EQ(plain.Header("content-encoding"), "");
  EXPECT_EQ(plain.body.size(), 20000u);

  auto small = c.Get("/small", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(small.Header("content-encoding"), "");
  EXPECT_EQ(small.body, "GET /small ? host=test.localhost");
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
  EXPECT_EQ(not_modified.Header("content-length"), "");
  // The connection stays usable: the 304 carried no body.
  EXPECT_EQ(c.Get("/after").status, 200);
}

// With the one worker busy and the queue full, a further request is answered
// 503 at once, without its handler, and its connection closes; the queued
// one is served once the worker is free.
TEST_F(ServerTest, AFullQueueAnswers503) {
  ServerOptions o;
  o.worker_threads = 1;
  o.max_queued_requests = 1;
  StartServer(o);
  RawClient busy(port());
  ASSERT_TRUE(busy.Send("GET /block HTTP/1.1\r\nHost: h\r\n\r\n"));
  {
    std::unique_lock<std::mutex> lock(block_mu_);
    ASSERT_TRUE(block_cv_.wait_for(lock, std::chrono::seconds(2), [this] { return blocked_; }));
  }
  // Which of the two takes the queue's one place depends on arrival; the
  // other is refused, and only the refused one answers while the worker
  // is held.
  RawClient first(port()), second(port());
  ASSERT_TRUE(first.Send("GET /one HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(second.Send("GET /two HTTP/1.1\r\nHost: h\r\n\r\n"));
  RawClient* refused = nullptr;
  RawClient* queued = nullptr;
  for (int i = 0; i < 200 && refused == nullptr; ++i) {
    if (first.Readable(10)) {
      refused = &first;
      queued = &second;
    } else if (second.Readable(10)) {
      refused = &second;
      queued = &first;
    }
  }
  ASSERT_NE(refused, nullptr);
  const auto answer = refused->Read();
  EXPECT_EQ(answer.status, 503);
  EXPECT_EQ(answer.body, "");
  EXPECT_TRUE(refused->ClosedByPeer());
  EXPECT_FALSE(queued->Readable(50));

  Release();
  EXPECT_EQ(busy.Read().status, 200);
  EXPECT_EQ(queued->Read().status, 200);
  EXPECT_EQ(calls_.load(), 2);
  // The queue has room again.
  RawClient after(port());
  EXPECT_EQ(after.Get("/after").status, 200);
}

}  // namespace
}  // namespace http
