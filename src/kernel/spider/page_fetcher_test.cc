// The spider's fetching against the fake search site on loopback: headers,
// redirects, statuses, compression, and the bounds on time and size.
#include <gtest/gtest.h>

#include <chrono>

#include "kernel/spider/body_decoder.h"
#include "kernel/spider/page_fetcher.h"
#include "kernel/spider/spider.h"
#include "kernel/spider/testing/fake_search_site.h"

namespace quillon {
namespace {

using testing_site::FakeRequest;
using testing_site::FakeResponse;
using testing_site::FakeSearchSite;

// gtest builds a new fixture object for each TEST_F, so every test gets its own site_ with an
// empty request log. RedirectsUpToTen relies on that when it compares an absolute request count.
class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site_.Start().ok()); }
  std::string Url(const std::string& path) const { return site_.base_url() + path; }

  FakeSearchSite site_;
};

// A percent sign stays only when two hex digits follow it: %E6 is kept, while the bare one in 100%
// and the one in 50%zz become %25. Other characters are escaped byte by byte, so 手 gives the three
// UTF-8 bytes %E6%89%8B.
TEST(EncodeRequestUrl, EncodesOnlyWhatAUrlCannotCarry) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://h/s?wd=手机&pn=10", "http://h/s?wd=%E6%89%8B%E6%9C%BA&pn=10"},
      {"http://h/s?wd=a b", "http://h/s?wd=a%20b"},
      {"http://h/s?wd=%E6%89%8B", "http://h/s?wd=%E6%89%8B"},  // escapes already there stay
      {"http://h/s?wd=100%", "http://h/s?wd=100%25"},
      {"http://h/s?wd=50%zz", "http://h/s?wd=50%25zz"},
      {"http://h/s?wd=a\"<>\\^`{|}", "http://h/s?wd=a%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"http://h/s?wd=a+b&c=d/e:f", "http://h/s?wd=a+b&c=d/e:f"},
      {"http://h/s?wd=\t\x7f", "http://h/s?wd=%09%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeRequestUrl(c.in), c.want) << c.in;
}

// The handler sets a cookie on every answer, so the second request would carry it back if the
// client kept any state between calls. Both requests go through one PageFetcher for that reason.
TEST_F(FetchTest, SendsTheThreeHeadersAndNoCookies) {
  FakeSearchSite site([](const FakeRequest& r) -> std::optional<FakeResponse> {
    FakeResponse resp;
    resp.headers.emplace_back("Set-Cookie", "session=abc; Path=/");
    resp.body = "page " + r.target;
    return resp;
  });
  ASSERT_TRUE(site.Start().ok());
  PageFetcher client;
  ASSERT_TRUE(client.Get(site.base_url() + "/a").ok());
  auto r = client.Get(site.base_url() + "/b");
  ASSERT_TRUE(r.ok()) << r.status().message();
  EXPECT_EQ(r->body, "page /b");

  const auto log = site.requests();
  ASSERT_EQ(log.size(), 2u);
  for (const FakeRequest& req : log) {
    EXPECT_EQ(req.Header("Accept"), "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    EXPECT_EQ(req.Header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(req.Header("Accept-Language"), "zh-CN,zh;q=0.8,en-US;q=0.5,en;q=0.3");
    ASSERT_TRUE(req.Header("User-Agent").has_value());
    // rfind with position 0 can match only at the start, which makes this a prefix test that holds
    // for any libcurl version.
    EXPECT_EQ(req.Header("User-Agent")->rfind("libcurl/", 0), 0u);
    EXPECT_FALSE(req.Header("Cookie").has_value());
  }
}

TEST_F(FetchTest, CompressedPagesReadLikeThePlainOne) {
  Spider spider;
  auto plain = spider.get_html(Url("/s?wd=手机&pn=10"));
  ASSERT_TRUE(plain.ok()) << plain.status().message();
  // This proves the reference is a real result page. An error status also reads as ok with the
  // text "sorry", and five equal "sorry" texts would pass the comparisons below.
  ASSERT_NE(plain->find("<em>手机</em>的第10条结果1"), std::string::npos);
  for (const char* enc : {"gzip", "gzip-bare", "deflate", "raw-deflate"}) {
    auto page = spider.get_html(Url(std::string("/s?wd=手机&pn=10&enc=") + enc));
    ASSERT_TRUE(page.ok()) << enc << ": " << page.status().message();
    EXPECT_EQ(*page, *plain) << enc;
  }

  // And they yield the same matches.
  spider.reg_title = std::string(testing_site::kTitleExpression);
  spider.reg_about = std::string(testing_site::kAboutExpression);
  ASSERT_TRUE(spider.do_reg(*plain).ok());
  // do_reg appends to both lists, so the plain page's matches are copied and the lists cleared
  // before the second call; otherwise they would hold both pages' matches.
  const auto titles = spider.title;
  const auto about = spider.about;
  spider.title.clear();
  spider.about.clear();
  ASSERT_TRUE(spider.do_reg(*spider.get_html(Url("/s?wd=手机&pn=10&enc=gzip-bare"))).ok());
  EXPECT_EQ(spider.title, titles);
  EXPECT_EQ(spider.about, about);
  EXPECT_EQ(titles.size(), static_cast<size_t>(testing_site::kTitlesPerPage));
}

TEST_F(FetchTest, RedirectsUpToTen) {
  Spider spider;
  auto ten = spider.get_html(Url("/redirect?n=10&wd=手机&pn=20"));
  ASSERT_TRUE(ten.ok()) << ten.status().message();
  EXPECT_NE(ten->find("<em>手机</em>的第20条结果"), std::string::npos);
  // Ten redirect answers and the final page make 11 requests.
  EXPECT_EQ(site_.request_count(), 11u);

  // One hop more has to surface as an error. A redirect answer handed back unfollowed would have a
  // status other than 200 and read as an ok "sorry".
  auto eleven = spider.get_html(Url("/redirect?n=11&wd=手机"));
  EXPECT_FALSE(eleven.ok());
}

TEST_F(FetchTest, StatusOtherThan200ReadsAsSorry) {
  Spider spider;
  for (const char* code : {"404", "500", "403"}) {
    auto page = spider.get_html(Url(std::string("/status?code=") + code));
    // get_html keeps errors for requests that got no answer, so an error status is still an ok
    // result.
    ASSERT_TRUE(page.ok()) << code;
    EXPECT_EQ(*page, "sorry") << code;
  }
}

TEST_F(FetchTest, FailedRequests) {
  FetchOptions options;
  options.connect_timeout = std::chrono::milliseconds(500);
  options.request_timeout = std::chrono::milliseconds(300);
  // The cap is 1,048,576 bytes: the 2,000,000-byte bodies below exceed it and the 500,000-byte one
  // fits.
  options.max_body_bytes = 1 << 20;
  Spider spider(options);

  // A server that accepts and never answers costs the request time-out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(spider.get_html(Url("/hang")).ok());
  // The bound is far above the 300 ms request time-out, to leave room for a slow machine, yet
  // still catches a fetch that ignores it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));

  // Bodies over the cap, announced or streamed.
  EXPECT_FALSE(spider.get_html(Url("/huge?bytes=2000000")).ok());
  // A chunked answer states no length up front, so the cap has to be enforced while the bytes
  // arrive.
  EXPECT_FALSE(spider.get_html(Url("/huge?bytes=2000000&chunked=1")).ok());
  // The same chunked form under the cap succeeds, which shows that size and not chunking caused
  // the failure above.
  auto fits = spider.get_html(Url("/huge?bytes=500000&chunked=1"));
  ASSERT_TRUE(fits.ok()) << fits.status().message();
  EXPECT_EQ(fits->size(), 500000u);

  // Nothing listening; not a web address.
  FakeSearchSite closed;
  ASSERT_TRUE(closed.Start().ok());
  // The address is taken while the site runs; after Stop the same port has no listener, so
  // connecting fails.
  const std::string gone = closed.base_url() + "/s";
  closed.Stop();
  EXPECT_FALSE(spider.get_html(gone).ok());
  EXPECT_FALSE(spider.get_html("file:///etc/hostname").ok());
  EXPECT_FALSE(spider.get_html("").ok());
}

// The first address is plain http and passes, so the limit on schemes must hold for redirect
// targets too, or the fetch would return a local file as a page.
TEST_F(FetchTest, ARedirectToAnotherSchemeFails) {
  FakeSearchSite site([](const FakeRequest&) -> std::optional<FakeResponse> {
    FakeResponse resp;
    resp.status = 302;
    resp.headers.emplace_back("Location", "file:///etc/hostname");
    return resp;
  });
  ASSERT_TRUE(site.Start().ok());
  Spider spider;
  EXPECT_FALSE(spider.get_html(site.base_url() + "/x").ok());
}

TEST(DecodeBody, Cases) {
  const std::string page = testing_site::ResultPage("手机", 10);
  const std::string gz = testing_site::GzipCompress(page);
  constexpr size_t kCap = 1 << 20;

  // With no label the gzip data is still unpacked, so the body itself is examined; the next cases
  // show that labels match in any letter case.
  EXPECT_EQ(*DecodeBody(gz, "", kCap), page);
  EXPECT_EQ(*DecodeBody(gz, "GZIP", kCap), page);
  EXPECT_EQ(*DecodeBody(testing_site::ZlibCompress(page), "deflate", kCap), page);
  EXPECT_EQ(*DecodeBody(testing_site::RawDeflate(page), "Deflate", kCap), page);
  EXPECT_EQ(*DecodeBody(page, "gzip", kCap), page);  // labelled gzip, sent plain
  EXPECT_EQ(*DecodeBody(page, "br", kCap), page);    // never asked for: left alone
  // Two gzip members in a row read as one text.
  EXPECT_EQ(*DecodeBody(gz + testing_site::GzipCompress("tail"), "gzip", kCap), page + "tail");
  // Applied in the order listed, undone from the last.
  EXPECT_EQ(*DecodeBody(testing_site::GzipCompress(testing_site::ZlibCompress(page)), "deflate, gzip", kCap), page);

  // Half a stream must give an error, not the part of the page that could be unpacked.
  EXPECT_FALSE(DecodeBody(gz.substr(0, gz.size() / 2), "", kCap).ok());  // truncated
  // Plain text under a deflate label is an error, unlike the plain page labelled gzip above, which
  // passes through unchanged.
  EXPECT_FALSE(DecodeBody("not compressed at all", "deflate", kCap).ok());
  // A small body that expands past the cap.
  const std::string bomb = testing_site::GzipCompress(std::string(4 << 20, 'a'));
  // 4 MiB of one letter packs to under 64 KiB, far below the 1 MiB cap, so only a limit on the
  // unpacked output can make the next call fail.
  ASSERT_LT(bomb.size(), 64u * 1024);
  EXPECT_FALSE(DecodeBody(bomb, "", kCap).ok());
}

}  // namespace
}  // namespace quillon
