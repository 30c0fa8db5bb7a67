// The shared HTTP client against the shared server on loopback: what a
// request carries, redirects, the body cap, decoding, and the ways a request
// fails. (TLS verification is in server_test.cc, with the TLS server.)
#include "common/net/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/net/server.h"

namespace net {
namespace {

// "unpacked, twice unpacked" as a gzip stream.
const std::string kGzipped(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\xcd\x2b\x48\x4c\xce\x4e\x4d\xd1\x51\x28\x29\xcf\x4c\x4e\x55\x28\x85"
    "\xf2\x01\x7c\x9d\x63\x39\x18\x00\x00\x00",
    38);
// The text the gzip body above decodes to; the two constants must change together.
const std::string kUnpacked = "unpacked, twice unpacked";

// /echo answers what it received, /redirect?n=N redirects N times before it
// lands, /big answers 20000 bytes, /gzip a gzip body, /slow takes 300 ms.
Response Site(const Request& r) {
  // The status starts at 200, so only the redirect branch sets one.
  Response res;
  res.content_type = "text/plain";
  if (r.path == "/redirect") {
    // A missing n counts as 0 and lands at once.
    const int n = std::stoi(r.Query("n").value_or("0"));
    if (n == 0) {
      res.body = "landed";
    } else {
      res.status = 302;
      // Each hop asks for one less: n=3 gives three 302 answers, for n=3, 2 and 1, and then n=0
      // lands with a 200.
      res.headers.emplace_back("Location", "/redirect?n=" + std::to_string(n - 1));
    }
  } else if (r.path == "/big") {
    res.body = std::string(20000, 'x');
  } else if (r.path == "/gzip") {
    res.body = kGzipped;
    res.content_encoding = "gzip";
  } else if (r.path == "/slow") {
    // Longer than the 100 ms time-out in FailedRequests, so the client gives up before this answer
    // is made.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  } else {
    res.body = r.method + " " + r.target + " auth=" + r.authorization + " agent=" + r.user_agent + " body=" + r.body;
  }
  return res;
}

// Each test gets a server of its own, bound to loopback in SetUp and stopped and joined when the
// fixture is destroyed.
class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerOptions options;
    // With a limit of 0 the server refuses request bodies with 413, so the POST test needs room
    // for its 7 bytes.
    options.max_body_bytes = 1024;
    server_ = std::make_unique<HttpServer>(Site, options);
    // Port 0 lets the system pick a free port, which Url reads back. A failure here keeps the test
    // body from running.
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    // Start begins accepting only on sockets that are already bound, so it comes after Listen.
    server_->Start();
  }
  std::string Url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + target;
  }
  // Makes a new client for each call, so neither options nor an open connection carry over from
  // one request to the next.
  common::Result<ClientResponse> Get(const std::string& target, ClientOptions options = {}) {
    HttpClient client(std::move(options));
    ClientRequest request;
    request.url = Url(target);
    return client.Send(request);
  }

  std::unique_ptr<HttpServer> server_;
};

TEST_F(ClientTest, PostCarriesHeadersAndBody) {
  ClientOptions options;
  options.user_agent = "tester/1";
  HttpClient client(options);
  ClientRequest post;
  post.method = "POST";
  post.url = Url("/echo?x=1");
  // The bare "Expect:" removes that header should libcurl want to add it, so the body goes out
  // without waiting for an interim answer.
  post.headers = {"Authorization: Bearer k", "Content-Type: application/json", "Expect:"};
  post.body = "{\"a\":1}";
  auto answer = client.Send(post);
  ASSERT_TRUE(answer.ok()) << answer.status().message();
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->content_type, "text/plain");
  EXPECT_EQ(answer->body, "POST /echo?x=1 auth=Bearer k agent=tester/1 body={\"a\":1}");

  // A header that would smuggle another one is refused before sending.
  post.headers = {"Authorization: Bearer k\r\nX-Other: 1"};
  auto refused = client.Send(post);
  ASSERT_FALSE(refused.ok());
  // The code matters: a request refused for its contents is InvalidArgument, while a failed
  // transfer would be Unavailable.
  EXPECT_EQ(refused.status().code(), common::StatusCode::kInvalidArgument);
}

TEST_F(ClientTest, RedirectsFollowedUpToTheLimit) {
  struct Case {
    const char* name;
    long max_redirects;
    const char* target;
    bool ok;
    long status;
  };
  // With a limit of 0 the 302 itself is the answer. n=4 needs four hops, one more than the three
  // allowed, so Send fails and the row's status of 0 is not compared.
  const Case cases[] = {
      {"not followed", 0, "/redirect?n=1", true, 302},
      {"within the limit", 3, "/redirect?n=3", true, 200},
      {"past the limit", 3, "/redirect?n=4", false, 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    ClientOptions options;
    options.max_redirects = tc.max_redirects;
    auto answer = Get(tc.target, options);
    ASSERT_EQ(answer.ok(), tc.ok) << (answer.ok() ? "" : answer.status().message());
    if (tc.ok) {
      EXPECT_EQ(answer->status, tc.status);
    }
  }
}

TEST_F(ClientTest, BodyCapAndDecoding) {
  ClientOptions capped;
  // The cap is inclusive: 20000 bytes pass at 20000, and one byte less must fail.
  capped.max_body_bytes = 20000;
  auto fits = Get("/big", capped);
  ASSERT_TRUE(fits.ok()) << fits.status().message();
  EXPECT_EQ(fits->body.size(), 20000u);
  capped.max_body_bytes = 19999;
  auto over = Get("/big", capped);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.status().code(), common::StatusCode::kInvalidArgument);

  // Decoding is off by default, so the compressed bytes arrive untouched along with their
  // Content-Encoding.
  auto raw = Get("/gzip");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->content_encoding, "gzip");
  EXPECT_EQ(raw->body, kGzipped);
  ClientOptions decoding;
  decoding.decode_content = true;
  auto decoded = Get("/gzip", decoding);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->body, kUnpacked);
}

TEST_F(ClientTest, FailedRequests) {
  ClientOptions quick;
  quick.request_timeout = std::chrono::milliseconds(100);
  const auto start = std::chrono::steady_clock::now();
  auto late = Get("/slow", quick);
  // A loose bound that leaves room for a busy machine; the Unavailable code below shows that the
  // request failed.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.status().code(), common::StatusCode::kUnavailable);

  // Already true before the request starts, so the first progress callback abandons it. The
  // options hold only a pointer, so the flag must outlive the request.
  std::atomic<bool> cancel{true};
  ClientOptions cancelled;
  cancelled.cancel = &cancel;
  EXPECT_FALSE(Get("/echo", cancelled).ok());

  HttpClient client;
  // In turn: a scheme outside http and https, no address at all, and a port where nothing is
  // expected to listen. One client serves all three, as Send resets the handle's options each
  // time.
  for (const char* url : {"file:///etc/hostname", "", "http://127.0.0.1:1/"}) {
    SCOPED_TRACE(url);
    ClientRequest request;
    request.url = url;
    auto answer = client.Send(request);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.status().code(), common::StatusCode::kUnavailable);
  }
}

}  // namespace
}  // namespace net
