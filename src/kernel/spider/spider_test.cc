// The spider engine: page addresses and paging, and what the expressions
// take from a page.
#include "kernel/spider/spider.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kernel/spider/testing/fake_search_site.h"
#include "support/wait_until.h"

namespace quillon {
namespace {

using testing_site::FakeRequest;
using testing_site::FakeSearchSite;

// The query of each request, decoded, in order.
std::vector<std::string> Queries(const FakeSearchSite& site) {
  // The leading "?" stays in each entry, so wanted values are written as "?wd=...". A request
  // without a query adds an empty string, which keeps entry i in step with request i.
  std::vector<std::string> out;
  for (const FakeRequest& r : site.requests()) {
    const size_t q = r.target.find('?');
    out.push_back(q == std::string::npos ? std::string() : testing_site::PercentDecode(r.target.substr(q)));
  }
  return out;
}

class SpiderRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(site_.Start().ok()); }

  // Leaves `word` to the caller. Needs the site started, since `base_url()` carries the port that
  // `Start` obtained.
  void Define(Spider* s, const std::string& page_type, int64_t max_page) {
    s->tag = "test";
    s->url = site_.base_url() + "/s?wd=KW&pn=PN";
    s->w_char = "KW";
    s->p_char = "PN";
    s->page_type = page_type;
    s->max_page = max_page;
    s->reg_title = std::string(testing_site::kTitleExpression);
    s->reg_about = std::string(testing_site::kAboutExpression);
  }

  FakeSearchSite site_;
};

// `max_page` is an exclusive bound on pages counted from 1: with 4, pages 1, 2 and 3 are fetched,
// so rule "10" asks for 10, 20 and 30. A bound of 1 or less therefore requests nothing.
TEST_F(SpiderRunTest, PagingRules) {
  struct Case {
    const char* page_type;
    int64_t max_page;
    std::vector<std::string> want;
  } cases[] = {
      {"10", 4, {"?wd=手机&pn=10", "?wd=手机&pn=20", "?wd=手机&pn=30"}},
      {"1", 4, {"?wd=手机&pn=1", "?wd=手机&pn=2", "?wd=手机&pn=3"}},
      {"2", 4, {"?wd=手机&pn=0", "?wd=手机&pn=0", "?wd=手机&pn=0"}},
      {"10", 1, {}},
      {"10", 0, {}},
      {"10", -5, {}},
  };
  for (const auto& c : cases) {
    // One site serves all the cases, so the log must be emptied or a case would also see its
    // predecessors' requests.
    site_.ClearLog();
    Spider spider;
    Define(&spider, c.page_type, c.max_page);
    spider.word = {"手机"};
    spider.Run();
    EXPECT_EQ(Queries(site_), c.want) << c.page_type << " " << c.max_page;
  }
  // The keyword arrives as the UTF-8 bytes it was inserted as.
  site_.ClearLog();
  Spider spider;
  Define(&spider, "10", 2);
  spider.word = {"手机"};
  spider.Run();
  ASSERT_EQ(site_.request_count(), 1u);
  // Compared undecoded, because `Queries` would hide the escaping: the two characters are six
  // UTF-8 bytes, each sent as one %XX.
  EXPECT_EQ(site_.requests()[0].target, "/s?wd=%E6%89%8B%E6%9C%BA&pn=10");
}

TEST_F(SpiderRunTest, KeywordsInOrderAndEveryOccurrenceReplaced) {
  Spider spider;
  Define(&spider, "1", 3);
  // Both placeholders occur twice, so replacing just the first occurrence would leave "KW-PN" in
  // the address.
  spider.url = site_.base_url() + "/s?wd=KW&pn=PN&again=KW-PN";
  spider.word = {"a b", "手机"};
  spider.Run();
  const std::vector<std::string> want = {"?wd=a b&pn=1&again=a b-1", "?wd=a b&pn=2&again=a b-2",
                                         "?wd=手机&pn=1&again=手机-1", "?wd=手机&pn=2&again=手机-2"};
  EXPECT_EQ(Queries(site_), want);
  // Two keywords times two pages advance the counter from 1 by 4, across keywords rather than
  // starting over for each.
  EXPECT_EQ(spider.now_page, 5);  // rule "1" counts from 1
}

TEST_F(SpiderRunTest, EmptyPlaceholdersLeaveTheAddressAlone) {
  Spider spider;
  Define(&spider, "10", 3);
  spider.url = site_.base_url() + "/s?wd=fixed&pn=0";
  spider.w_char = "";
  spider.p_char = "";
  spider.word = {"手机", "平板"};
  spider.Run();
  // The keywords and pages still set the number of requests: 2 keywords times 2 pages give the
  // same address 4 times.
  EXPECT_EQ(Queries(site_), std::vector<std::string>(4, "?wd=fixed&pn=0"));
}

TEST_F(SpiderRunTest, CollectsFromEveryPageAndKeepsDuplicates) {
  Spider spider;
  Define(&spider, "2", 3);  // pn=0 twice: the same page two times
  spider.word = {"手机"};
  const Spider::Results r = spider.Run();
  EXPECT_EQ(r.tag, "test");
  ASSERT_EQ(r.title.size(), 2u * testing_site::kTitlesPerPage);
  // The capture keeps its <em> markup; stripping it is left to `formatTitle`.
  EXPECT_EQ(r.title[0], "<em>手机</em>的第0条结果1");
  EXPECT_EQ(r.title[0], r.title[testing_site::kTitlesPerPage]);
  const std::vector<std::string> about = {"手机推荐", "手机价格", "手机 教程", "手机.com", "手机壳"};
  // A page at pn=0 carries five related terms, the four fixed ones and the extra one, so two pages
  // give 10.
  ASSERT_EQ(r.about.size(), 10u);
  EXPECT_EQ(std::vector<std::string>(r.about.begin(), r.about.begin() + 5), about);
  EXPECT_EQ(spider.count, 2);

  // A second run starts from empty lists.
  const Spider::Results again = spider.Run();
  // Had the lists been carried over, this would be twice the first run's size.
  EXPECT_EQ(again.title.size(), r.title.size());
}

TEST_F(SpiderRunTest, FailedAndNon200PagesAddNothingButTheRunGoesOn) {
  Spider spider;
  Define(&spider, "1", 2);
  spider.url = site_.base_url() + "/KW";  // /手机 → 404, /s → a page
  // Each keyword becomes a path: "status" has no code and gets the 500 fallback, "hang-not" has no
  // route and gets 404, and the last one reaches a result page. Only that one counts in `count`.
  spider.word = {"status", "hang-not", "s?wd=x&pn=0"};
  const Spider::Results found = spider.Run();
  EXPECT_EQ(site_.request_count(), 3u);
  EXPECT_EQ(found.title.size(), static_cast<size_t>(testing_site::kTitlesPerPage));
  EXPECT_EQ(spider.count, 1);

  // An expression that matches "sorry" takes from an error page.
  Spider sorry;
  Define(&sorry, "1", 2);
  sorry.url = site_.base_url() + "/status?code=404&KW";
  // The body served by /status does not contain "sorry", so these captures can only come from text
  // the engine itself puts in place of the error page.
  sorry.reg_title = "(sor)ry";
  sorry.reg_about = "s(orry)";
  sorry.word = {"x"};
  const Spider::Results r = sorry.Run();
  EXPECT_EQ(r.title, std::vector<std::string>{"sor"});
  EXPECT_EQ(r.about, std::vector<std::string>{"orry"});
}

TEST_F(SpiderRunTest, StopEndsTheRunBeforeTheNextPage) {
  Spider spider;
  Define(&spider, "1", 10);
  spider.word = {"a", "b"};
  int pages = 0;
  // Answers false three times and true from then on. Without the stop the run would make 2 times 9
  // = 18 requests; the check below is an upper bound, so it does not depend on how often the
  // engine asks per page.
  spider.stop = [&pages] { return pages++ >= 3; };
  spider.Run();
  EXPECT_LE(site_.request_count(), 3u);
}

// A site that takes the request and never answers must not hold a stopping
// run for the request time-out (a minute by default): the page in flight is
// abandoned about a second after the stop.
TEST_F(SpiderRunTest, StopAbandonsThePageInFlight) {
  Spider spider;
  Define(&spider, "1", 3);
  spider.url = site_.base_url() + "/hang?wd=KW&pn=PN";
  spider.word = {"a", "b"};
  std::atomic<bool> stopping{false};
  spider.stop = [&stopping] { return stopping.load(); };
  std::chrono::steady_clock::time_point stopped_at;
  bool in_flight = false;
  // The log entry is written before the site starts to hang, so a count of 1 means the request is
  // in flight. The flag is set even if the wait fails, so that `Run` is still told to stop.
  std::thread stopper([&] {
    in_flight = testing_support::WaitUntil([&] { return site_.request_count() == 1; });
    stopped_at = std::chrono::steady_clock::now();
    stopping = true;
  });
  spider.Run();
  const auto ended_at = std::chrono::steady_clock::now();
  // `in_flight` and `stopped_at` are plain variables written by the other thread; they may be read
  // only after this join.
  stopper.join();
  ASSERT_TRUE(in_flight);
  EXPECT_EQ(site_.request_count(), 1u);
  EXPECT_LT(ended_at - stopped_at, std::chrono::milliseconds(1800));
}

struct RegCase {
  const char* name;
  const char* reg_title;
  const char* reg_about;
  const char* text;
  // Also fixes the expected `count`: 1 when both expressions match, 0 otherwise. A failure leaves
  // both lists empty, even when one expression did match.
  bool ok;
  std::vector<std::string> title;
  std::vector<std::string> about;
};

// In "first group only", "(x)|(y)" matches "y" through its second group, so the unset first group
// yields an empty string. In the step case the three-byte character gives two empty matches,
// before and after it, not one per byte.
TEST(DoReg, Table) {
  const RegCase cases[] = {
      {"both match",
       "<t>(.*?)</t>",
       "<a>(.*?)</a>",
       "<t>一</t><a>x</a><t>二</t><a>y</a>",
       true,
       {"一", "二"},
       {"x", "y"}},
      {"titles need terms", "<t>(.*?)</t>", "<a>(.*?)</a>", "<t>一</t>", false, {}, {}},
      {"terms need titles", "<t>(.*?)</t>", "<a>(.*?)</a>", "<a>x</a>", false, {}, {}},
      {"leftmost-first", "<(.*?)>", "(b+)", "<a><b>", true, {"a", "b"}, {"b"}},
      {"first group only", "(\\d)(\\d)", "(x)|(y)", "12 34 y", true, {"1", "3"}, {""}},
      {"invalid title expression", "(", "(x)", "x", false, {}, {}},
      {"invalid term expression", "(x)", "(?<", "x", false, {}, {}},
      {"no capture group", "x+", "(x)", "xx", false, {}, {}},
      {"empty matches", "(a*)", "(c)", "baaac", true, {"", "aaa", ""}, {"c"}},
      {"empty matches step by character", "(x*)", "(手)", "手", true, {"", ""}, {"手"}},
      {"duplicates stay", "(a)", "(a)", "aa", true, {"a", "a"}, {"a", "a"}},
  };
  for (const RegCase& c : cases) {
    // A new object per case, so that lists, `count` and compiled expressions do not leak into the
    // next one.
    Spider s;
    s.reg_title = c.reg_title;
    s.reg_about = c.reg_about;
    const common::Status st = s.do_reg(c.text);
    EXPECT_EQ(st.ok(), c.ok) << c.name << ": " << st.message();
    EXPECT_EQ(s.title, c.title) << c.name;
    EXPECT_EQ(s.about, c.about) << c.name;
    EXPECT_EQ(s.count, c.ok ? 1 : 0) << c.name;
  }
}

TEST(DoReg, FailuresNameTheExpression) {
  Spider s;
  s.reg_title = "(t)";
  s.reg_about = "(a)";
  // Neither expression matches here, which shows that the title failure is the one reported first.
  EXPECT_EQ(s.do_reg("zzz").message(), Spider::kNoTitleMatch);
  EXPECT_EQ(s.do_reg("t").message(), Spider::kNoAboutMatch);
  // A changed expression is compiled anew.
  s.reg_about = "(z)";
  // With the earlier "(a)" still in use, "tz" would fail on the terms.
  EXPECT_EQ(s.do_reg("tz").ok(), true);
  EXPECT_EQ(s.about, std::vector<std::string>{"z"});
}

}  // namespace
}  // namespace quillon
