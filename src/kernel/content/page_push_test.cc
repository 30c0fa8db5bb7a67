// The push of new pages to the engines, against an engine written here on
// loopback, on a real database with a hand-set clock: what a request
// carries, batches, the engines' answers, Baidu's day quota, a restart with
// pages still queued, and one sender under the writer lease.
#include "kernel/content/page_push.h"

#include <gtest/gtest.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/net/server.h"
#include "kernel/content/article_store.h"
#include "kernel/content/category_upkeep.h"
#include "kernel/core/indexnow_key.h"
#include "kernel/core/lease.h"
#include "support/manual_clock.h"
#include "support/test_db.h"

namespace quillon {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using testing_support::DbTest;

// An engine on loopback that records every request and answers as told.
class FakeEngine {
 public:
  FakeEngine() {
    net::ServerOptions options;
    // 16 MiB leaves ample room for a batch of 10,000 addresses of some 34 bytes each, about 340
    // kB.
    options.max_body_bytes = size_t{16} << 20;
    options.worker_threads = 1;
    server_ = std::make_unique<net::HttpServer>([this](const net::Request& r) { return Answer(r); }, options);
    // Port 0 lets the system choose a free port, which url() then reads from the server.
    EXPECT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  ~FakeEngine() { server_->Stop(); }

  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }
  // The answer holds for both engines' paths and for all requests until it is set again.
  void SetAnswer(int status, std::string body = "", std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::lock_guard<std::mutex> lock(mu_);
    status_ = status;
    body_ = std::move(body);
    headers_ = std::move(headers);
  }
  // Empties the record as well, so each call shows just the requests since the last one.
  std::vector<net::Request> TakeRequests() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(requests_, {});
  }

 private:
  // Runs on the server's thread while the test reads and sets the same fields, hence the lock. The
  // request is recorded whatever the answer, so the tests count attempts and not successes.
  net::Response Answer(const net::Request& r) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.push_back(r);
    net::Response out = net::Response::Status(status_);
    out.content_type = "application/json";
    out.body = body_;
    out.headers = headers_;
    return out;
  }

  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<net::Request> requests_;
  // Declared last and so destroyed first, while the fields its handler uses still exist.
  std::unique_ptr<net::HttpServer> server_;
};

class PushTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    database().Exec(
        "INSERT INTO `domains` (`id`,`domain`,`url`,`work`) VALUES (1,'a.example','http://www.a.example/news?id=',"
        "'yes')");
    // Lets a key be used in the very pass that makes it: its age of 0 is not less than 0.
    options_.key_age = milliseconds(0);
    options_.client.request_timeout = std::chrono::seconds(5);
  }
  void UseIndexNow() { database().Exec("UPDATE `config` SET `indexnow_endpoint`='" + engine_.url("/indexnow") + "'"); }
  // The & in the token shows whether it is encoded in the address.
  void UseBaidu() {
    database().Exec("UPDATE `config` SET `baidu_push_token`='t0k&n',`baidu_push_endpoint`='" + engine_.url("/urls") +
                    "'");
  }
  // Articles first_id .. first_id + n - 1 of domain 1, queued.
  void Queue(int64_t first_id, int n) {
    // seq_1_to_3 is a virtual table of MariaDB's Sequence engine with the rows 1 to 3, so
    // thousands of pages need just one statement. Kind 1 stands for an article.
    database().Exec("INSERT INTO `push_queue` (`domain_id`,`kind`,`ref_id`) SELECT 1,1,`seq` FROM seq_" +
                    std::to_string(first_id) + "_to_" + std::to_string(first_id + n - 1));
  }
  // Makes a new pusher each time, so what one pass knows of another comes from the database.
  PushPassResult Pass() {
    PagePusher pusher(&pool(), clock_, std::nullopt, options_);
    auto r = pusher.Pass();
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? *r : PushPassResult{};
  }
  std::string Queued(const char* engine) {
    return database().Scalar(std::string("SELECT COUNT(*) FROM `push_queue` WHERE `") + engine + "_done`=0");
  }
  // NULL reads as an empty text, so an empty last error means there is none.
  std::string Host(const char* column) {
    return database().Scalar(std::string("SELECT IFNULL(`") + column + "`,'') FROM `push_hosts` WHERE `domain_id`=1");
  }

  testing_support::ManualClock clock_;
  FakeEngine engine_;
  PushOptions options_;
};

TEST_F(PushTest, IndexNowSendsEveryPageOnceInBatchesOfTenThousand) {
  UseIndexNow();
  // One article more than a batch holds: the first request is full, and the second takes article
  // 10,001 and the list page.
  Queue(1, 10'001);
  database().Exec("INSERT INTO `push_queue` (`domain_id`,`kind`,`ref_id`) VALUES (1,2,7)");
  EXPECT_EQ(Pass().indexnow_sent, 10'002);

  const auto requests = engine_.TakeRequests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string key = Host("indexnow_key");
  EXPECT_TRUE(IsIndexNowKey(key)) << key;
  const auto first = nlohmann::json::parse(requests[0].body);
  const auto second = nlohmann::json::parse(requests[1].body);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(first["host"], "www.a.example");
  EXPECT_EQ(first["key"], key);
  EXPECT_EQ(first["keyLocation"], "http://www.a.example/" + key + ".txt");
  ASSERT_EQ(first["urlList"].size(), 10'000u);
  EXPECT_EQ(first["urlList"][0], "http://www.a.example/news?id=1");
  // The list page was queued last and has the highest id, so it closes the second batch.
  EXPECT_EQ(second["urlList"],
            nlohmann::json({"http://www.a.example/news?id=10001", "http://www.a.example/list?w=7&d=1"}));
  EXPECT_EQ(Host("indexnow_today"), "10002");

  // Sent is sent: the next pass has nothing to send, and the queue is empty.
  EXPECT_EQ(Pass().indexnow_sent, 0);
  EXPECT_TRUE(engine_.TakeRequests().empty());
  // The rows are gone although Baidu took none: without a token the pass marks them done for
  // Baidu, and rows with both marks are deleted.
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `push_queue`"), "0");
}

// A new key is used only once every kernel's domain refresh has read it.
TEST_F(PushTest, ANewKeyWaitsForTheDomainRefresh) {
  // Puts back the default that SetUp replaced with 0.
  options_.key_age = PushOptions().key_age;
  UseIndexNow();
  Queue(1, 1);
  // This pass makes the key, so its age counts from here.
  Pass();
  EXPECT_TRUE(engine_.TakeRequests().empty());
  // One millisecond short of the age the key still waits; at exactly the age it is used.
  clock_.Advance(options_.key_age - milliseconds(1));
  Pass();
  EXPECT_TRUE(engine_.TakeRequests().empty());
  clock_.Advance(milliseconds(1));
  Pass();
  EXPECT_EQ(engine_.TakeRequests().size(), 1u);
  // Were the age shorter than the refresh pause, an engine could ask for a key that some kernel
  // has not read yet.
  EXPECT_GT(options_.key_age, KernelState::kDomainRefreshPause);
}

TEST_F(PushTest, IndexNowAnswers) {
  struct Case {
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    bool taken;           // the page left the queue
    bool again_in_6_min;  // sent again six minutes later
    bool again_next_day;  // sent again after a day
  };
  const Case cases[] = {
      {200, {}, true, false, false},
      {202, {}, true, false, false},
      {429, {}, false, false, true},                       // an hour's back-off
      {429, {{"Retry-After", "120"}}, false, true, true},  // the engine's own
      {400, {}, false, false, false},                      // refused until the setting changes
      {403, {}, false, false, false},
      {422, {}, false, false, false},
      {500, {}, false, true, true},  // tried again later
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // Removing the host row drops the wait, refusal and error of the case before; the next pass
    // makes a new row and key.
    database().Exec("DELETE FROM `push_queue`;\nDELETE FROM `push_hosts`");
    UseIndexNow();
    Queue(1, 1);
    engine_.SetAnswer(c.status, "", c.headers);
    Pass();
    EXPECT_EQ(engine_.TakeRequests().size(), 1u);
    EXPECT_EQ(Queued("indexnow"), c.taken ? "0" : "1");
    EXPECT_EQ(Host("indexnow_last_error").empty(), c.taken);

    engine_.SetAnswer(200);
    // Six minutes lie past the 5 minute retry and the 120 seconds of the header, but short of the
    // hour after a plain 429.
    clock_.Advance(minutes(6));
    Pass();
    EXPECT_EQ(engine_.TakeRequests().size(), c.again_in_6_min ? 1u : 0u);
    // Another 25 hours outlast every timed wait, even max_backoff, so a page still held back now
    // is held by a refusal.
    clock_.Advance(hours(25));
    Pass();
    // A page taken at once or after six minutes has left the queue, so of these cases just the 429
    // without a header sends now.
    const bool sent_before = c.taken || c.again_in_6_min;
    EXPECT_EQ(engine_.TakeRequests().size(), !sent_before && c.again_next_day ? 1u : 0u);
    if (c.status == 403) {
      // Off and on again (or another address) lifts the refusal.
      database().Exec("UPDATE `config` SET `indexnow_endpoint`=''");
      Queue(2, 1);  // queued while off: never sent
      // With the endpoint empty this pass marks pages 1 and 2 as done and clears the refusal,
      // which leaves page 3 as the one sent below.
      Pass();
      UseIndexNow();
      Queue(3, 1);
      Pass();
      const auto after = engine_.TakeRequests();
      ASSERT_EQ(after.size(), 1u);
      EXPECT_EQ(nlohmann::json::parse(after[0].body)["urlList"], nlohmann::json({"http://www.a.example/news?id=3"}));
    }
  }
}

TEST_F(PushTest, NetworkFailureKeepsThePagesForALaterPass) {
  // Nothing is expected to listen on port 1 of loopback, so the connection fails without any HTTP
  // answer.
  database().Exec("UPDATE `config` SET `indexnow_endpoint`='http://127.0.0.1:1/indexnow'");
  Queue(1, 3);
  EXPECT_EQ(Pass().indexnow_sent, 0);
  EXPECT_EQ(Queued("indexnow"), "3");
  EXPECT_FALSE(Host("indexnow_last_error").empty());
  UseIndexNow();
  // Past the 5 minute pause after a failure. The changed endpoint alone would not lift that wait.
  clock_.Advance(minutes(6));
  EXPECT_EQ(Pass().indexnow_sent, 3);
}

TEST_F(PushTest, BaiduPushReadsTheAnswerAndStopsAtTheDayQuota) {
  UseBaidu();
  Queue(1, 2);
  // One address is taken and one is invalid, so the day's count becomes 1 while both rows leave
  // the queue.
  engine_.SetAnswer(200,
                    R"({"remain":0,"success":1,"not_same_site":[],"not_valid":["http://www.a.example/news?id=2"]})");
  EXPECT_EQ(Pass().baidu_sent, 1);
  auto requests = engine_.TakeRequests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/urls?site=http%3A%2F%2Fwww.a.example&token=t0k%26n");
  EXPECT_EQ(requests[0].body, "http://www.a.example/news?id=1\nhttp://www.a.example/news?id=2\n");
  EXPECT_EQ(Queued("baidu"), "0");  // the invalid one is not sent again either
  EXPECT_EQ(Host("baidu_today"), "1");

  // remain 0: nothing more until midnight in Beijing (16:00 UTC); the clock
  // starts at 07:08 UTC.
  engine_.SetAnswer(200, R"({"remain":10,"success":1})");
  Queue(3, 1);
  // Now 15:08 UTC, which is 23:08 in Beijing and still the same day.
  clock_.Advance(hours(8));
  Pass();
  EXPECT_TRUE(engine_.TakeRequests().empty());
  // At 16:08 UTC the new day in Beijing is eight minutes old.
  clock_.Advance(hours(1));
  EXPECT_EQ(Pass().baidu_sent, 1);
  EXPECT_EQ(engine_.TakeRequests().size(), 1u);

  // An error answer: the page is kept and tried again after a pause; "over
  // quota" waits for the next day in Beijing.
  struct Case {
    int status;
    const char* body;
    bool next_day;
    milliseconds pause;
  };
  const Case cases[] = {
      {401, R"({"error":401,"message":"token is not valid"})", false, hours(1)},
      {400, R"({"error":400,"message":"over quota"})", true, {}},
      {503, "busy", false, minutes(5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    engine_.SetAnswer(c.status, c.body);
    // Gives each case a page of its own: 501, 500 and 603.
    Queue(100 + c.status, 1);
    const int64_t now = std::chrono::duration_cast<milliseconds>(clock_.WallNow().time_since_epoch()).count();
    Pass();
    EXPECT_EQ(engine_.TakeRequests().size(), 1u);
    EXPECT_EQ(Queued("baidu"), "1");
    EXPECT_NE(Host("baidu_last_error").find(std::to_string(c.status)), std::string::npos);
    // The quota case ends at a fixed time of day, the others a pause after the pass. The hand-set
    // clock stands still during Pass(), so the stored time can be compared exactly.
    const int64_t until = c.next_day ? NextBaiduDayMs(now) : now + c.pause.count();
    EXPECT_EQ(Host("baidu_wait_until_ms"), std::to_string(until));
    engine_.SetAnswer(200, R"({"remain":10,"success":1})");
    // Stops one millisecond before the wait ends, where nothing may be sent; the 2 ms below then
    // lead just past it.
    clock_.Advance(milliseconds(until - now - 1));
    Pass();
    EXPECT_TRUE(engine_.TakeRequests().empty());
    clock_.Advance(milliseconds(2));
    Pass();
    EXPECT_EQ(engine_.TakeRequests().size(), 1u);
    EXPECT_EQ(Queued("baidu"), "0");
  }
  EXPECT_EQ(NextBaiduDayMs(0), 16LL * 3600 * 1000);  // 1970-01-02 00:00 in Beijing
}

TEST_F(PushTest, ARestartSendsWhatWasStillQueued) {
  UseIndexNow();
  UseBaidu();
  Queue(1, 4);
  // Fails both engines, so each is asked once and keeps its four pages.
  engine_.SetAnswer(500);
  {
    PagePusher before(&pool(), clock_, std::nullopt, options_);
    // The pass is Ok all the same, since an engine's failure is stored with the host and not
    // returned.
    ASSERT_TRUE(before.Pass().ok());
  }
  EXPECT_EQ(engine_.TakeRequests().size(), 2u);
  // One answer serves both engines: for IndexNow the status 200 is enough, while Baidu's count is
  // read from "success".
  engine_.SetAnswer(200, R"({"remain":10,"success":4})");
  // Both engines pause 5 minutes after a 500, and the second pusher reads these waits from the
  // database.
  clock_.Advance(minutes(6));
  PagePusher after(&pool(), clock_, std::nullopt, options_);
  auto r = after.Pass();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->indexnow_sent, 4);
  EXPECT_EQ(r->baidu_sent, 4);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `push_queue`"), "0");
}

TEST_F(PushTest, OnlyTheLeaseHolderSends) {
  UseIndexNow();
  Queue(1, 2);
  // Both leases have a term of 30 seconds on the shared clock, so after 31 seconds b can take over
  // from a.
  WriterLease a(&pool(), "a", milliseconds(30'000), clock_);
  WriterLease b(&pool(), "b", milliseconds(30'000), clock_);
  ASSERT_TRUE(*a.TryHold());
  const WriterFence a_fence{"a", a.fence()};
  clock_.Advance(milliseconds(31'000));  // a paused past its term: b takes over
  ASSERT_TRUE(*b.TryHold());
  PagePusher old_holder(&pool(), clock_, a_fence, options_);
  PagePusher holder(&pool(), clock_, WriterFence{"b", b.fence()}, options_);
  // Runs while both pages are still queued, so the lease check alone keeps it from sending. Losing
  // the lease is no failure, hence the Ok.
  ASSERT_TRUE(old_holder.Pass().ok());
  EXPECT_TRUE(engine_.TakeRequests().empty());
  ASSERT_TRUE(holder.Pass().ok());
  ASSERT_TRUE(old_holder.Pass().ok());
  // Exactly one request in all: the holder's, with nothing added by the old holder's second pass.
  EXPECT_EQ(engine_.TakeRequests().size(), 1u);
}

TEST_F(PushTest, TheWriterQueuesItsNewPagesAndLists) {
  database().Exec("INSERT INTO `words` (`id`,`word`) VALUES (5,'花'),(6,'河')");
  ContentDb db(&pool(), clock_);
  const int64_t id = StoreArticle(db, {.date = "2024-05-06", .word_id = "5", .domain_id = "1", .title = "t"});
  ASSERT_GT(id, 0);
  AddSort(db, 1, 2);
  // No pass runs here, so the rows are seen as the writer left them: kind 1 with the article's id,
  // and kind 2 once for each of the words 5 and 6.
  EXPECT_EQ(
      database().Scalar("SELECT GROUP_CONCAT(CONCAT(`kind`,':',`ref_id`) ORDER BY `kind`,`ref_id`) FROM `push_queue`"),
      "1:" + std::to_string(id) + ",2:5,2:6");
}

TEST(IndexNowKey, FormAndPath) {
  // Keys differ from call to call, so several are checked for their form.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(IsIndexNowKey(MakeIndexNowKey()));
  EXPECT_NE(MakeIndexNowKey(), MakeIndexNowKey());
  struct Case {
    const char* path;
    const char* key;
  };
  // Eight characters are the shortest key, so "robots" with six is not taken for one. A path
  // inside a directory gives none either.
  const Case cases[] = {
      {"/abcdefgh.txt", "abcdefgh"}, {"/abc-DEF-0123.txt", "abc-DEF-0123"},
      {"/abcdefg.txt", ""},    // too short
      {"/abcdefgh_.txt", ""},  // not in the alphabet
      {"/abcdefgh.html", ""},        {"/robots.txt", ""},
      {"/a/abcdefgh.txt", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(IndexNowKeyOfPath(c.path), c.key) << c.path;
  // 128 characters are the longest key; one more is refused.
  EXPECT_FALSE(IsIndexNowKey(std::string(129, 'a')));
  EXPECT_TRUE(IsIndexNowKey(std::string(128, 'a')));
}

}  // namespace
}  // namespace quillon
