// The rows pages share: deep category pages read from anchors give what the
// plain statement gives, at a bounded cost; the kept rows stay within their
// budget, the least recently used domain going first; a home page of an
// unchanged domain reads nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/cache/change_watch.h"
#include "kernel/pages/shared_rows.h"
#include "kernel/pages/site_data.h"
#include "support/test_db.h"

namespace quillon {
namespace {

class SharedRowsTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    watch_ = std::make_unique<ChangeWatch>(&pool(), std::chrono::seconds(3600));
    Poll();
    auto lease = pool().Acquire();
    ASSERT_TRUE(lease.ok());
    lease_ = std::make_unique<db::Pool::Lease>(std::move(lease).value());
  }
  void TearDown() override {
    lease_.reset();
    DbTest::TearDown();
  }
  void Poll() { ASSERT_TRUE(watch_->Poll().ok()); }
  db::Connection& conn() { return **lease_; }

  // Session status counters of the test's connection, summed.
  int64_t Status(const std::string& names) {
    auto r = conn().QueryText("SHOW SESSION STATUS WHERE `Variable_name` IN (" + names + ")");
    int64_t sum = 0;
    if (r.ok()) {
      for (const db::Row& row : r->rows) sum += std::stoll(row.Text(1));
    }
    return sum;
  }
  // Statements the connection ran for `read`, less the counter's own reads.
  template <typename F>
  int64_t Statements(F read) {
    const int64_t idle_from = Status("'Questions'");
    const int64_t before = Status("'Questions'");
    read();
    return Status("'Questions'") - before - (before - idle_from);
  }

  // Category (word 5, domain 1) with a few thousand articles among others
  // of another keyword and another domain, with gaps in the ids.
  void FillLargeCategory() {
    database().Exec(
        "INSERT INTO `article` (`word_id`,`domain_id`,`title`,`date`) "
        "SELECT IF(seq % 5 = 0, 6, 5), IF(seq % 7 = 0, 2, 1), CONCAT('t', seq), "
        "DATE_ADD('2026-01-01', INTERVAL seq % 50 DAY) FROM seq_1_to_4000;\n"
        "DELETE FROM `article` WHERE `id` % 11 = 0;");
  }
  int64_t Total() {
    auto r = pool().Query("SELECT COUNT(*) FROM `article` WHERE `domain_id`=1 AND `word_id`=5");
    return r.ok() ? std::stoll(r->rows[0].Text(0)) : -1;
  }
  void AddDomain(int64_t id, int sorts) {
    database().Exec("INSERT INTO `domains` (`id`,`title`,`footer`) VALUES (" + std::to_string(id) + ",'title " +
                    std::to_string(id) + "','" + std::string(400, 'f') + "')");
    for (int k = 1; k <= sorts; ++k) {
      database().Exec("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (" + std::to_string(id * 100 + k) +
                      "," + std::to_string(id) + ",'category name " + std::to_string(k) + "')");
    }
  }

  std::unique_ptr<ChangeWatch> watch_;
  std::unique_ptr<db::Pool::Lease> lease_;
};

TEST_F(SharedRowsTest, DeepPagesFromAnchorsEqualThePlainStatement) {
  FillLargeCategory();
  const int64_t total = Total();
  ASSERT_GT(total, 2000);
  const int64_t last = (total + kPerPage - 1) / kPerPage;
  const int64_t pages[] = {-3,       0,        1,    2,        3,         7,
                           last / 2, last - 1, last, last + 1, last * 50, std::numeric_limits<int64_t>::max()};
  for (int64_t every : {1, 7, 30, 64, 1000}) {
    SharedRows rows(watch_.get(), kDefaultSharedRowsBytes, every);
    std::vector<int64_t> anchors;
    for (int pass = 0; pass < 2; ++pass) {  // anchors made, then kept
      for (int64_t page : pages) {
        SCOPED_TRACE("every " + std::to_string(every) + " page " + std::to_string(page));
        auto want = sortlist(conn(), page, 5, 1);
        ASSERT_TRUE(want.ok()) << want.status().message();
        auto direct = sortlist_anchored(conn(), page, 5, 1, every, &anchors);
        ASSERT_TRUE(direct.ok()) << direct.status().message();
        EXPECT_EQ(*direct, *want);
        auto kept = rows.CategoryPage(conn(), page, 5, 1);
        ASSERT_TRUE(kept.ok()) << kept.status().message();
        EXPECT_EQ(*kept, *want);
      }
    }
  }
  // A category without articles, and one of an unknown domain.
  std::vector<int64_t> none;
  for (auto [w, d] : {std::pair<int64_t, int64_t>{9, 1}, {5, 77}}) {
    auto page = sortlist_anchored(conn(), 40, w, d, 7, &none);
    ASSERT_TRUE(page.ok());
    EXPECT_TRUE(page->empty());
    EXPECT_TRUE(none.empty());
  }
}

TEST_F(SharedRowsTest, AChangedCategoryGetsNewAnchors) {
  FillLargeCategory();
  SharedRows rows(watch_.get(), kDefaultSharedRowsBytes, 7);
  const int64_t deep = 60;
  auto before = rows.CategoryPage(conn(), deep, 5, 1);
  ASSERT_TRUE(before.ok());
  // Rows above the page and among its anchors go, a new one comes on top:
  // every deep page moves.
  database().Exec(
      "DELETE FROM `article` WHERE `domain_id`=1 AND `word_id`=5 AND `id` BETWEEN 3000 AND 3100;\n"
      "INSERT INTO `article` (`word_id`,`domain_id`,`title`) VALUES (5,1,'newest');");
  Poll();
  for (int64_t page : {deep, deep + 1, deep * 2}) {
    SCOPED_TRACE(page);
    auto want = sortlist(conn(), page, 5, 1);
    auto got = rows.CategoryPage(conn(), page, 5, 1);
    ASSERT_TRUE(want.ok() && got.ok());
    EXPECT_EQ(*got, *want);
  }
  EXPECT_NE(*rows.CategoryPage(conn(), deep, 5, 1), *before);
}

TEST_F(SharedRowsTest, ADeepPageSkipsFewerRowsThanAnAnchorSpan) {
  FillLargeCategory();
  const int64_t every = 64;
  SharedRows rows(watch_.get(), kDefaultSharedRowsBytes, every);
  const int64_t deep = Total() / kPerPage;                  // near the oldest rows
  ASSERT_TRUE(rows.CategoryPage(conn(), deep, 5, 1).ok());  // makes the anchors
  // Index entries read (the status read's own scan of its temporary table
  // counts as Handler_read_rnd_next, left out).
  auto index_rows = [this] {
    return Status(
        "'Handler_read_key','Handler_read_next','Handler_read_prev','Handler_read_first','Handler_read_last'");
  };
  const int64_t before = index_rows();
  auto page = rows.CategoryPage(conn(), deep, 5, 1);
  ASSERT_TRUE(page.ok());
  ASSERT_EQ(static_cast<int64_t>(page->size()), kPerPage);
  EXPECT_LE(index_rows() - before, every + kPerPage + 4);
  // The plain statement walks every row above the page.
  const int64_t plain_before = index_rows();
  ASSERT_TRUE(sortlist(conn(), deep, 5, 1).ok());
  EXPECT_GT(index_rows() - plain_before, (deep - 1) * kPerPage);
}

TEST_F(SharedRowsTest, ConcurrentDeepPagesMakeTheAnchorsOnce) {
  FillLargeCategory();
  const int64_t every = 7;
  SharedRows rows(watch_.get(), kDefaultSharedRowsBytes, every);
  constexpr int kThreads = 6;
  std::vector<db::Pool::Lease> leases;
  for (int i = 0; i < kThreads; ++i) {
    auto lease = pool().Acquire();
    ASSERT_TRUE(lease.ok());
    leases.push_back(std::move(lease).value());
  }
  auto questions = [&] {
    int64_t sum = 0;
    for (auto& lease : leases) {
      auto r = lease->QueryText("SHOW SESSION STATUS LIKE 'Questions'");
      if (r.ok()) sum += std::stoll(r->rows[0].Text(1));
    }
    return sum;
  };
  const int64_t idle_from = questions();
  const int64_t before = questions();
  const int64_t deep = Total() / kPerPage;  // about 350 anchors: four statements
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto page = rows.CategoryPage(*leases[i], deep, 5, 1);
      if (!page.ok() || page->size() != static_cast<size_t>(kPerPage)) ++bad;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  const int64_t statements = questions() - before - (before - idle_from);
  // One page read each, and the anchors once (the newest id, then a hundred
  // anchors per statement).
  const int64_t anchor_reads = 1 + (deep * kPerPage / every) / 100 + 1;
  EXPECT_LE(statements, kThreads + anchor_reads);
}

TEST_F(SharedRowsTest, KeptRowsStayWithinTheirBudgetLeastRecentlyUsedFirst) {
  for (int64_t d = 1; d <= 6; ++d) AddDomain(d, 8);
  // Measure one domain's record, then allow about two and a half.
  size_t one = 0;
  {
    SharedRows probe(watch_.get());
    ASSERT_TRUE(probe.GetDomain(conn(), 1).ok());
    one = probe.stats().bytes;
  }
  ASSERT_GT(one, kKeptRecordOverhead + 400);
  SharedRows rows(watch_.get(), one * 5 / 2);
  auto read = [&](int64_t d) { return Statements([&] { ASSERT_TRUE(rows.GetDomain(conn(), d).ok()); }); };
  EXPECT_GT(read(1), 0);
  EXPECT_GT(read(2), 0);
  EXPECT_EQ(read(1), 0) << "kept";
  EXPECT_GT(read(3), 0);  // 2 was used least recently: it goes
  EXPECT_LE(rows.stats().bytes, rows.max_bytes());
  EXPECT_EQ(rows.stats().domains, 2u);
  EXPECT_EQ(rows.stats().evictions, 1u);
  EXPECT_EQ(read(1), 0);
  EXPECT_EQ(read(3), 0);
  EXPECT_GT(read(2), 0) << "read again";
  for (int64_t d = 1; d <= 6; ++d) read(d);
  EXPECT_LE(rows.stats().bytes, rows.max_bytes());

  // Everything a domain keeps counts: its newest articles and home links
  // push other domains out too.
  database().Exec(
      "INSERT INTO `article` (`word_id`,`domain_id`,`title`) "
      "SELECT 600 + seq % 8 + 1, 6, CONCAT('an article title long enough to count ', seq) FROM seq_1_to_200");
  Poll();
  const uint64_t evicted = rows.stats().evictions;
  ASSERT_TRUE(rows.GetHome(conn(), 6).ok());
  ASSERT_TRUE(rows.GetNewest(conn(), 6).ok());
  EXPECT_GT(rows.stats().evictions, evicted);
  EXPECT_LE(rows.stats().bytes, rows.max_bytes());

  // A budget smaller than one record keeps nothing and still answers.
  SharedRows tiny(watch_.get(), 100);
  auto d = tiny.GetDomain(conn(), 1);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ((*d)->title, "title 1");
  EXPECT_EQ(tiny.stats().domains, 0u);
}

TEST_F(SharedRowsTest, AHomePageOfAnUnchangedDomainReadsNothing) {
  AddDomain(1, 3);
  database().Exec(
      "INSERT INTO `article` (`word_id`,`domain_id`,`title`) SELECT 100 + seq % 3 + 1, 1, CONCAT('t', seq) "
      "FROM seq_1_to_50");
  Poll();
  SharedRows rows(watch_.get());
  std::shared_ptr<const SharedRows::Home> first;
  EXPECT_GT(Statements([&] { first = *rows.GetHome(conn(), 1); }), 0);
  ASSERT_EQ(first->newest.size(), 30u);
  EXPECT_EQ(first->by_word.size(), 3u);
  EXPECT_EQ(Statements([&] { EXPECT_EQ(*rows.GetHome(conn(), 1), first); }), 0);
  // The home page's read brings the article pages' 20 newest with it.
  std::shared_ptr<const std::vector<List>> newest;
  EXPECT_EQ(Statements([&] { newest = *rows.GetNewest(conn(), 1); }), 0);
  EXPECT_EQ(*newest, std::vector<List>(first->newest.begin(), first->newest.begin() + kContentListSize));

  // A new category: the links are read again for the new categories.
  database().Exec(
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (104,1,'four');\n"
      "INSERT INTO `article` (`word_id`,`domain_id`,`title`) VALUES (104,1,'in four');");
  Poll();
  auto again = rows.GetHome(conn(), 1);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->from->sorts.size(), 4u);
  ASSERT_EQ((*again)->by_word.at("104").size(), 1u);
  EXPECT_EQ((*again)->newest.front().Name, "in four");
}

}  // namespace
}  // namespace quillon
