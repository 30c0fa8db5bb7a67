// The page cache over an in-memory change table and a set clock: what is
// served again, what is made again after a change, the byte cap, one render
// per key under concurrent misses, and Clear.
#include "kernel/cache/page_cache.h"

#include <gtest/gtest.h>

#include "kernel/cache/page_cache_service.h"
#include "support/manual_clock.h"
#include "support/wait_until.h"

#include <atomic>
#include <future>
#include <map>
#include <thread>
#include <vector>

namespace quillon {
namespace {

using namespace std::chrono_literals;

// Stands in for the database with counters_ and fail_, and for time with a clock that moves only
// on Advance, so one good poll stays fresh until a test moves time on. The member order matters:
// counters_, fail_ and clock_ must exist before watch_ and cache_ are built on them, and the
// constructor's poll already reads them.
class PageCacheTest : public ::testing::Test {
 protected:
  PageCacheTest() : watch_([this] { return Read(); }, 1000ms, clock_), cache_(&watch_, 1 << 20, clock_) { Poll(); }

  common::Result<ChangeWatch::Counters> Read() {
    if (fail_) return common::Status::IoError("server gone");
    return ChangeWatch::Counters(counters_.begin(), counters_.end());
  }
  void Poll() { ASSERT_TRUE(watch_.Poll().ok()); }
  // A change of the rows of `domain`, as the triggers count it, then a poll.
  void Change(int64_t domain) {
    // A domain without a counter starts at 0 and becomes 1, so its first change also shows the
    // watch a new domain.
    ++counters_[domain];
    Poll();
  }

  // Gets `key`; a miss renders `body` (a 200 HTML page) showing `scopes`.
  PageCache::Outcome Get(const std::string& key, const std::string& body, std::vector<int64_t> scopes = {1},
                         uint64_t context = 7, int status = 200) {
    // The count, not the body alone, tells a hit from a render that gave equal bytes. A plain int
    // is enough because the tests with several threads bring their own atomic counters.
    return cache_.Get(key, context, [&] {
      ++renders_;
      http::Response r = http::Response::Html(body);
      r.status = status;
      return PageCache::Rendered{std::move(r), scopes};
    });
  }

  std::map<int64_t, uint64_t> counters_;
  bool fail_ = false;
  testing_support::ManualClock clock_;
  ChangeWatch watch_;
  PageCache cache_;
  int renders_ = 0;
};

TEST_F(PageCacheTest, SecondRequestIsServedFromMemoryWithItsGzipForm) {
  // A long run of one byte compresses well, so the page is sure to be worth a gzip form.
  const std::string body(4000, 'x');
  auto first = Get("k", body);
  ASSERT_TRUE(first.page);
  EXPECT_FALSE(first.hit);
  // The different body would show up below if this request were rendered instead of served from
  // memory.
  auto second = Get("k", "other bytes");
  ASSERT_TRUE(second.page);
  EXPECT_TRUE(second.hit);
  EXPECT_EQ(renders_, 1);
  EXPECT_EQ(second.page->body, body);
  EXPECT_FALSE(second.page->gzip.empty());
  EXPECT_LT(second.page->gzip.size(), body.size());
  EXPECT_NE(second.page->etag, second.page->gzip_etag);
  EXPECT_EQ(second.page->modified, clock_.WallSeconds());
}

TEST_F(PageCacheTest, ChangesDropOnlyThePagesThatShowTheChangedDomain) {
  struct Case {
    const char* what;
    std::vector<int64_t> scopes;  // of the stored page
    int64_t changed;
    bool made_again;
  } cases[] = {
      {"its own domain", {1}, 1, true},
      {"another domain", {1}, 2, false},
      {"the second domain of a list page", {1, 5}, 5, true},
      {"group-wide rows (ads, footer)", {1}, kGroupScope, true},
      {"a domain that appears for the first time", {1}, 9, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A key of its own gives each case a page stored just before its change; the counters carry on
    // from case to case, as only their movement matters.
    const std::string key = "k" + std::to_string(n++);
    Get(key, "old", c.scopes);
    Change(c.changed);
    auto after = Get(key, "new", c.scopes);
    ASSERT_TRUE(after.page);
    EXPECT_EQ(after.page->body, c.made_again ? "new" : "old");
  }
}

TEST_F(PageCacheTest, ADifferentDomainRecordIsNotAnsweredWithTheOldPage) {
  Get("k", "made with record 7", {1}, 7);
  EXPECT_EQ(Get("k", "made with record 8", {1}, 8).page->body, "made with record 8");
  // Asked again with context 8, the page made for record 8 answers and "-" is not rendered: the
  // new page took the old one's place under the same key.
  EXPECT_EQ(Get("k", "-", {1}, 8).page->body, "made with record 8");
}

TEST_F(PageCacheTest, NothingIsServedOrStoredBeforeTheFirstPoll) {
  // This watch has never been polled, unlike the fixture's, so its cache has no moment at which a
  // page was known to be current. Both requests therefore render, and neither leaves a page
  // behind.
  ChangeWatch fresh_less([this] { return Read(); }, 1000ms, clock_);
  PageCache cache(&fresh_less, 1 << 20, clock_);
  auto render = [] { return PageCache::Rendered{http::Response::Html("p"), {1}}; };
  EXPECT_FALSE(cache.Get("k", 0, render).page);
  EXPECT_FALSE(cache.Get("k", 0, render).page);
  EXPECT_EQ(cache.stats().pages, 0u);
}

// The database stops answering the watch's polls: stored pages go on being
// served, with their age, and nothing new is stored; the first good poll
// ends it, and the changes made meanwhile drop the pages they touch.
TEST_F(PageCacheTest, StoredPagesAreServedStaleWhilePollsFail) {
  Get("k", "v1");
  Get("other", "o1", {2});
  fail_ = true;
  // 600 ms after the good poll is still inside the 1000 ms bound, so the failed poll changes
  // nothing yet and the hit carries no age.
  clock_.Advance(600ms);
  EXPECT_FALSE(watch_.Poll().ok());
  auto within = Get("k", "v2");
  EXPECT_TRUE(within.hit) << "within the freshness bound of the last good poll";
  EXPECT_FALSE(within.stale_age);

  clock_.Advance(2000ms);  // the freshness bound has passed
  EXPECT_FALSE(watch_.Poll().ok());
  auto stale = Get("k", "v3");
  ASSERT_TRUE(stale.page);
  EXPECT_EQ(stale.page->body, "v1");
  ASSERT_TRUE(stale.stale_age);
  // The last good poll is 600 + 2000 = 2600 ms old, cut down to whole seconds; the failed polls do
  // not restart the count.
  EXPECT_EQ(stale.stale_age->count(), 2) << "seconds since the last good poll started";
  // A miss is rendered (the database may answer the page itself) and not stored.
  EXPECT_EQ(Get("miss", "m1").uncached->body, "m1");
  EXPECT_EQ(Get("miss", "m2").uncached->body, "m2");
  // Only the answer for "k" counts as stale. The two renders of "miss" add nothing here nor to the
  // pages, which are still "k" and "other".
  EXPECT_EQ(cache_.stats().stale, 1u);
  EXPECT_EQ(cache_.stats().pages, 2u);

  // Counted by hand because Change would poll at once, and that poll fails while fail_ is set.
  ++counters_[1];  // changed while the polls failed
  fail_ = false;
  Poll();
  auto after = Get("k", "v4");
  EXPECT_EQ(after.page->body, "v4");
  EXPECT_FALSE(after.stale_age);
  // Only domain 1 moved, so the page of domain 2 outlives the outage and is a normal hit again,
  // without an age.
  auto untouched = Get("other", "o2", {2});
  EXPECT_TRUE(untouched.hit);
  EXPECT_FALSE(untouched.stale_age);
}

// The bound is inclusive: a page is served at exactly 10 s and refused 1 ms later. The last case
// waits 1500 ms so that the 1000 ms freshness has run out and only the stale bound of 0 decides.
TEST_F(PageCacheTest, NothingStaleIsServedBeyondTheStaleBound) {
  struct Case {
    std::chrono::milliseconds stale_bound, since_good_poll;
    bool stored_page_served;
  } cases[] = {
      {10s, 10s, true}, {10s, 10001ms, false}, {0s, 1500ms, false},  // stale answers turned off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stale_bound.count()) + "/" + std::to_string(c.since_good_poll.count()));
    testing_support::ManualClock clock;
    bool fail = false;
    ChangeWatch watch(
        [&]() -> common::Result<ChangeWatch::Counters> {
          if (fail) return common::Status::Unavailable("server gone");
          return ChangeWatch::Counters{};
        },
        1000ms, clock);
    ASSERT_TRUE(watch.Poll().ok());
    PageCache cache(&watch, 1 << 20, clock, kFlightWait, c.stale_bound);
    int renders = 0;
    auto render = [&] { return PageCache::Rendered{http::Response::Html("r" + std::to_string(++renders)), {1}}; };
    ASSERT_TRUE(cache.Get("k", 0, render).page);
    fail = true;
    clock.Advance(c.since_good_poll);
    EXPECT_FALSE(watch.Poll().ok());
    auto out = cache.Get("k", 0, render);
    EXPECT_EQ(out.page != nullptr, c.stored_page_served);
    // The first render stored the page, so a total of 1 means it was served and 2 means it was
    // made again.
    EXPECT_EQ(renders, c.stored_page_served ? 1 : 2);
  }
}

TEST_F(PageCacheTest, OnlyStatus200IsStored) {
  auto r = Get("k", "", {1}, 7, 500);
  EXPECT_FALSE(r.page);
  ASSERT_TRUE(r.uncached);
  EXPECT_EQ(r.uncached->status, 500);
  Get("k", "", {1}, 7, 500);
  EXPECT_EQ(renders_, 2);
}

TEST_F(PageCacheTest, TheLeastRecentlyUsedGoFirstUnderTheCap) {
  const std::string body(1000, 'a');
  auto one = Get("a", body);
  const size_t page_bytes = one.page->bytes;
  // Room for three and a half pages, measured from a real page so that the test does not depend on
  // the overhead constant: three fit, and a fourth must push one out.
  PageCache small(&watch_, page_bytes * 3 + page_bytes / 2);
  auto put = [&](const std::string& key) {
    return small.Get(key, 7, [&] { return PageCache::Rendered{http::Response::Html(body), {1}}; });
  };
  put("a");
  put("b");
  put("c");
  EXPECT_TRUE(put("a").hit);  // a is now the most recent; b the least
  put("d");
  // Taken before the checks below, since asking for "b" again stores it and evicts another page.
  // For the same reason "b" is asked for last.
  const auto s = small.stats();
  EXPECT_EQ(s.pages, 3u);
  EXPECT_LE(s.bytes, small.max_bytes());
  EXPECT_EQ(s.evictions, 1u);
  EXPECT_TRUE(put("a").hit);
  EXPECT_TRUE(put("c").hit);
  EXPECT_TRUE(put("d").hit);
  EXPECT_FALSE(put("b").hit);

  // A page larger than the whole cap is answered, never stored.
  PageCache tiny(&watch_, 100);
  auto big = tiny.Get("x", 7, [&] { return PageCache::Rendered{http::Response::Html(body), {1}}; });
  // The caller still gets the page made for it, although the cache keeps nothing.
  ASSERT_TRUE(big.page);
  EXPECT_EQ(tiny.stats().pages, 0u);
}

TEST_F(PageCacheTest, ConcurrentMissesOfOneKeyRenderOnce) {
  constexpr int kThreads = 8;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> renders{0};
  auto render = [&] {
    ++renders;
    // Holds the one render open until the other seven requests are seen waiting. Otherwise a late
    // thread could find the finished page and pass as a plain hit.
    released.wait();
    return PageCache::Rendered{http::Response::Html("shared"), {1}};
  };
  std::vector<std::future<std::string>> results;
  for (int i = 0; i < kThreads; ++i) {
    results.push_back(std::async(std::launch::async, [&] { return cache_.Get("k", 7, render).page->body; }));
  }
  testing_support::WaitUntil([&] { return cache_.stats().waiting == kThreads - 1; });
  // An EXPECT, not an ASSERT: returning here would leave the render unreleased, and the
  // destructors of the async futures would block on it.
  EXPECT_EQ(cache_.stats().waiting, static_cast<size_t>(kThreads - 1));
  release.set_value();
  for (auto& r : results) EXPECT_EQ(r.get(), "shared");
  EXPECT_EQ(renders.load(), 1);
}

TEST_F(PageCacheTest, AWaiterRendersOnItsOwnAfterTheTimeOut) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> renders{0};
  auto slow = std::async(std::launch::async, [&] {
    return cache_.Get("k", 7, [&] {
      ++renders;
      released.wait();
      return PageCache::Rendered{http::Response::Html("slow"), {1}};
    });
  });
  // The slow request must be inside its render before the second starts, or the second could
  // become the one that renders first.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return renders.load() == 1; }));
  auto quick = std::async(std::launch::async, [&] {
    return cache_.Get("k", 7, [&] {
      ++renders;
      return PageCache::Rendered{http::Response::Html("quick"), {1}};
    });
  });
  // The second request must already be asleep on the clock; time moved before that would not count
  // towards its wait.
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  clock_.Advance(kFlightWait - 1ms);
  // At 4999 ms it must still be waiting; the next millisecond completes the 5 s of kFlightWait.
  EXPECT_EQ(quick.wait_for(0ms), std::future_status::timeout) << "gave up before its time";
  clock_.Advance(1ms);
  EXPECT_EQ(quick.get().page->body, "quick");
  // Released only after "quick" has come back, which proves that the waiter did not get its answer
  // from the slow render. The slow request still gets its own page afterwards.
  release.set_value();
  EXPECT_EQ(slow.get().page->body, "slow");
  EXPECT_EQ(renders.load(), 2);
}

TEST_F(PageCacheTest, ClearDropsEverythingAndARenderAcrossItIsNotStored) {
  Get("a", "1");
  Get("b", "2");
  cache_.Clear();
  EXPECT_EQ(cache_.stats().pages, 0u);
  EXPECT_EQ(cache_.stats().bytes, 0u);
  EXPECT_FALSE(Get("a", "1").hit);

  cache_.Get("c", 7, [&] {
    // Clear takes the cache's mutex on the thread that is inside Get, so this also relies on
    // renders being called with the mutex released.
    cache_.Clear();  // a template reload while this page is being made
    return PageCache::Rendered{http::Response::Html("old templates"), {1}};
  });
  // Had the page made across the Clear been stored, this would be a hit with "old templates".
  EXPECT_EQ(Get("c", "new templates").page->body, "new templates");
}

// The clock stands still, so both renders fall in the same second. The later date is what lets a
// client that compares only Last-Modified notice the new bytes.
TEST_F(PageCacheTest, APageMadeAgainWithinTheSameSecondGetsALaterDate) {
  const auto first = Get("k", "v1").page;
  Change(1);
  const auto second = Get("k", "v2").page;
  EXPECT_GT(second->modified, first->modified);
  Change(1);
  const auto same_bytes = Get("k", "v2").page;
  // The tag comes from the bytes alone, so a page made again with the same body keeps its tag.
  EXPECT_EQ(same_bytes->etag, second->etag);
}

// The cap holds pages and shared rows together: the shared rows' part is
// taken out of it, never added to it.
TEST(PageCacheSettingsTest, TheCapIsSplitBetweenSharedRowsAndPages) {
  constexpr size_t kMiB = size_t{1} << 20;
  struct Case {
    const char* mib;
    const char* shared_mib;
    size_t shared, pages;
    bool problem;
  } cases[] = {
      {nullptr, nullptr, 64 * kMiB, 192 * kMiB, false},
      {"100", "", 25 * kMiB, 75 * kMiB, false},
      {"64", "64", 64 * kMiB, 0, false},   // misses only, shared rows kept
      {"64", "100", 64 * kMiB, 0, false},  // never more than the cap
      {"64", "0", 0, 64 * kMiB, false},
      {"0", nullptr, 0, 0, false},
      {"8", "x", 2 * kMiB, 6 * kMiB, true},  // not a number: a quarter
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mib ? c.mib : "-") + "/" + (c.shared_mib ? c.shared_mib : "-"));
    std::string problems;
    // The seconds text is valid, so a reported problem can only come from the two sizes under
    // test.
    const PageCacheSettings s = PageCacheSettings::Parse("1", c.mib, &problems, c.shared_mib);
    EXPECT_EQ(s.SharedRowsBytes(), c.shared);
    EXPECT_EQ(s.PageBytes(), c.pages);
    EXPECT_EQ(!problems.empty(), c.problem) << problems;
  }
}

// "0" is a valid choice that turns stale answers off, not a missing value; "-1" and "ten" are
// reported and leave the default of 600 s.
TEST(PageCacheSettingsTest, StaleBound) {
  struct Case {
    const char* text;
    int64_t seconds;
    bool problem;
  } cases[] = {
      {nullptr, 600, false}, {"", 600, false},  {"0", 0, false},
      {"30", 30, false},     {"-1", 600, true}, {"ten", 600, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "unset");
    std::string problems;
    const PageCacheSettings s = PageCacheSettings::Parse("1", nullptr, &problems, nullptr, c.text);
    EXPECT_EQ(s.stale.count(), c.seconds);
    EXPECT_EQ(!problems.empty(), c.problem) << problems;
  }
}

}  // namespace
}  // namespace quillon
