/*
 * Checks the database layer against a live server: bound values, NULLs, errors, transactions, and
 * how the pool lends, keeps and replaces connections. The DbTest cases work through pool(), and
 * several confirm the stored outcome through database().Scalar instead. A lease gives its
 * connection back when it is destroyed, so the inner blocks in these tests decide when a
 * connection becomes idle, and leases kept together in a vector force the pool to hand out
 * distinct connections. The cases outside the fixture cover parameter ownership and a server that
 * cannot be reached.
 */
#include "common/db.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/manual_clock.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace db {
namespace {

using testing_support::DbTest;

TEST_F(DbTest, BoundTextComesBackByteForByte) {
  const std::string cases[] = {
      "plain",
      "it's \"quoted\"",
      "back\\slash\\\\ and \\' and \\0",
      "'; DROP TABLE words; --",
      "中文字符，标点。“引号”",
      "emoji 😀 four bytes",
      std::string("\x01\x02\x7f tabs\tand\r\nlines"),
      "",
      std::string(5000, 'x') + "长",  // longer than the inline read buffer
  };
  for (const auto& text : cases) {
    auto ins = pool().Execute("INSERT INTO `juzidb` (`juzi`, `tag`) VALUES (?, ?)", {text, "t"});
    ASSERT_TRUE(ins.ok()) << ins.status().message();
    EXPECT_GT(ins->insert_id, 0u);
    auto r = pool().Query("SELECT `juzi` FROM `juzidb` WHERE `id` = ?", {static_cast<long long>(ins->insert_id)});
    ASSERT_TRUE(r.ok()) << r.status().message();
    ASSERT_EQ(r->rows.size(), 1u);
    // The empty case must come back as a present, empty value; stopping here on NULL also keeps
    // the next line from dereferencing an empty optional.
    ASSERT_TRUE(r->rows[0][0].has_value());
    EXPECT_EQ(*r->rows[0][0], text);
  }
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `words`"), "0");  // the injection text did nothing
}

// A list built from temporary strings, kept beyond the statement that made
// it, still holds their texts: a temporary is moved into its Param, not
// viewed. (The freed buffers would be the first reused by the strings made
// after them.)
TEST(ParamTest, AListOfTemporariesOwnsItsTexts) {
  // Texts of 64 characters outgrow the inline buffer of the usual std::string implementations, so
  // they live on the heap, where a dangling view could see its memory reused.
  const std::string kept(64, 'k');
  const std::optional<std::string> kept_or_null = std::string(64, 'n');
  const Params params = {std::string(64, 'a'),
                         std::to_string(1234567890123LL) + std::string(60, 'b'),
                         kept,
                         std::optional<std::string>(std::string(64, 'c')),
                         kept_or_null,
                         std::optional<std::string>(),
                         "literal"};
  std::vector<std::string> reuse;
  for (int i = 0; i < 8; ++i) reuse.emplace_back(64, 'x');
  const struct {
    size_t index;
    std::optional<std::string> text;  // nullopt: NULL
  } cases[] = {
      {0, std::string(64, 'a')},
      {1, "1234567890123" + std::string(60, 'b')},
      {2, kept},
      {3, std::string(64, 'c')},
      {4, kept_or_null},
      {5, std::nullopt},
      {6, "literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Only index 5, the empty optional, has to be null. The assertion stops the test before
    // as_text() is called on a Param whose nullness is wrong.
    ASSERT_EQ(params[c.index].is_null(), !c.text.has_value());
    if (c.text) {
      EXPECT_EQ(params[c.index].as_text(), *c.text);
    }
  }
  // Copies own their texts too.
  const Params copied = params;
  EXPECT_EQ(copied[0].as_text(), std::string(64, 'a'));
  // Equal text at a different address shows that the copy has its own buffer rather than a view
  // into params.
  EXPECT_NE(copied[0].as_text().data(), params[0].as_text().data());
}

TEST_F(DbTest, NullIsToldApartFromEmptyAndNumbersReadAsText) {
  ASSERT_TRUE(pool().Execute("INSERT INTO `titles` (`title`, `num`) VALUES (?, ?)", {nullptr, 7}).ok());
  ASSERT_TRUE(pool().Execute("INSERT INTO `titles` (`title`, `num`) VALUES (?, ?)", {"", -3}).ok());
  ASSERT_TRUE(pool().Execute("INSERT INTO `article` (`date`, `title`) VALUES (?, ?)", {"2026-01-05", "t"}).ok());
  auto r = pool().Query("SELECT `title`, `num` FROM `titles` ORDER BY `id`");
  ASSERT_TRUE(r.ok()) << r.status().message();
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_FALSE(r->rows[0][0].has_value());
  // Text() folds NULL into an empty string, so only the optional from operator[] separates this
  // row from the second, which stored "".
  EXPECT_EQ(r->rows[0].Text(0), "");
  EXPECT_EQ(r->rows[0][1], "7");
  EXPECT_EQ(r->rows[1][0], "");
  EXPECT_EQ(r->rows[1][1], "-3");
  EXPECT_EQ(r->columns, (std::vector<std::string>{"title", "num"}));
  EXPECT_EQ(r->ColumnIndex("num"), 1);
  auto d = pool().Query("SELECT `date`, `word_id` FROM `article`");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->rows[0][0], "2026-01-05");
  EXPECT_FALSE(d->rows[0][1].has_value());
}

TEST_F(DbTest, ErrorsCarryTheServersMessageAndLeaveTheConnectionUsable) {
  // One lease is held throughout so the good query at the end runs on the very connection that saw
  // both errors; separate pool calls could use another.
  auto lease = pool().Acquire();
  ASSERT_TRUE(lease.ok());
  auto bad = (*lease)->Query("SELECT `nope` FROM `words`");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.status().message().find("nope"), std::string::npos) << bad.status().message();
  EXPECT_FALSE((*lease)->broken());
  auto wrong_count = (*lease)->Query("SELECT ? + ?", {1});
  EXPECT_FALSE(wrong_count.ok());
  auto good = (*lease)->Query("SELECT 1 + ?", {41});
  ASSERT_TRUE(good.ok()) << good.status().message();
  EXPECT_EQ(good->rows[0][0], "42");
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted) {
  {
    auto lease = pool().Acquire();
    ASSERT_TRUE(lease.ok());
    // Declared after the lease, tx is destroyed first, so an uncommitted transaction ends while
    // its connection is still on loan to this block.
    Transaction tx(&**lease);
    ASSERT_TRUE(tx.begin_status().ok());
    ASSERT_TRUE((*lease)->Execute("INSERT INTO `sea` (`title`) VALUES ('dropped')").ok());
  }
  {
    auto lease = pool().Acquire();
    ASSERT_TRUE(lease.ok());
    Transaction tx(&**lease);
    ASSERT_TRUE((*lease)->Execute("INSERT INTO `sea` (`title`) VALUES ('kept')").ok());
    ASSERT_TRUE(tx.Commit().ok());
  }
  // All titles are joined into one string, so a surviving first insert would show up beside
  // `kept`.
  EXPECT_EQ(database().Scalar("SELECT GROUP_CONCAT(`title`) FROM `sea`"), "kept");
}

TEST_F(DbTest, PoolServesManyThreadsAndKeepsIdleConnections) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 50;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while threads run. Threads count
    // failures in an atomic and the assertions wait until after the join; each word, such as w3_7,
    // belongs to one thread and one turn.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string word = "w" + std::to_string(t) + "_" + std::to_string(i);
        if (!pool().Execute("INSERT INTO `words` (`word`, `num`) VALUES (?, ?)", {word, i}).ok()) ++failures;
        auto r = pool().Query("SELECT `num` FROM `words` WHERE `word` = ?", {word});
        if (!r.ok() || r->rows.size() != 1 || r->rows[0][0] != std::to_string(i)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `words`"), std::to_string(kThreads * kPerThread));
  EXPECT_GE(pool().IdleCount(), 1u);
  EXPECT_LE(pool().IdleCount(), static_cast<size_t>(kThreads) + 1);
}

TEST_F(DbTest, IdleLimitIsKept) {
  // Five leases live at the same time, so five connections are open; when the vector goes away all
  // are given back and the limit of 2 decides how many stay.
  Pool small(database().params(), 2);
  {
    std::vector<Pool::Lease> leases;
    for (int i = 0; i < 5; ++i) {
      auto l = small.Acquire();
      ASSERT_TRUE(l.ok()) << l.status().message();
      leases.push_back(std::move(l).value());
    }
  }
  EXPECT_EQ(small.IdleCount(), 2u);
}

// A server restart looks to the client like every open connection being cut.
// Killing the pool's connections from outside does exactly that.
TEST_F(DbTest, PoolSurvivesItsConnectionsBeingCut) {
  std::vector<uint64_t> ids;
  {
    std::vector<Pool::Lease> leases;
    for (int i = 0; i < 4; ++i) {
      auto l = pool().Acquire();
      ASSERT_TRUE(l.ok());
      ids.push_back((*l)->ServerThreadId());
      ASSERT_TRUE((*l)->Query("SELECT `id` FROM `config` WHERE `id` = ?", {1}).ok());  // prepared and cached
      leases.push_back(std::move(l).value());
    }
  }
  ASSERT_EQ(pool().IdleCount(), 4u);
  // Opened outside the pool, so the killing connection is neither among the victims nor taken from
  // the four idle ones.
  auto admin = Connection::Open(database().params());
  ASSERT_TRUE(admin.ok());
  for (uint64_t id : ids) ASSERT_TRUE((*admin)->QueryText("KILL CONNECTION " + std::to_string(id)).ok());

  // Reads recover at once; writes may fail once, on the first dead connection.
  for (int i = 0; i < 8; ++i) {
    auto r = pool().Query("SELECT `id` FROM `config` WHERE `id` = ?", {1});
    ASSERT_TRUE(r.ok()) << "read " << i << ": " << r.status().message();
    EXPECT_EQ(r->rows[0][0], "1");
  }
  int write_failures = 0;
  for (int i = 0; i < 8; ++i) {
    if (!pool().Execute("UPDATE `config` SET `info` = ? WHERE `id` = 1", {i}).ok()) ++write_failures;
  }
  EXPECT_LE(write_failures, 1);
  // The writes store 0 to 7 in turn, so reading 7 shows that the last one went through.
  EXPECT_EQ(database().Scalar("SELECT `info` FROM `config` WHERE `id` = 1"), "7");
}

// An idle connection is pinged before it is lent again only once it has been
// idle for a while; one given back a moment ago is lent as it is, since a ping
// per statement would double the round trips. The pool reads a set clock.
TEST_F(DbTest, OnlyConnectionsIdleForAWhileArePingedBeforeReuse) {
  using std::chrono::seconds;
  struct Case {
    seconds idle;
    bool lent_unchecked;  // the dead connection comes back; its statement fails
  } cases[] = {
      {Pool::kPingAfterIdle - seconds(1), true},
      {Pool::kPingAfterIdle + seconds(1), false},  // the ping finds it dead: a new one
  };
  auto admin = Connection::Open(database().params());
  ASSERT_TRUE(admin.ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "idle " << c.idle.count() << " s");
    testing_support::ManualClock clock;
    // The clock is declared before the pool that reads it, so it outlives the pool.
    Pool pool(database().params(), Pool::kDefaultMaxIdle, clock);
    uint64_t id = 0;
    {
      auto l = pool.Acquire();
      ASSERT_TRUE(l.ok());
      id = (*l)->ServerThreadId();
    }
    ASSERT_TRUE((*admin)->QueryText("KILL CONNECTION " + std::to_string(id)).ok());
    // KILL may return before the server has finished ending the thread. Waiting for it to leave
    // the process list makes sure the connection is dead before the pool lends it.
    ASSERT_TRUE(testing_support::WaitUntil([&] {
      return database().Scalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE `ID`=" +
                               std::to_string(id)) == "0";
    }));
    clock.Advance(c.idle);
    auto l = pool.Acquire();
    ASSERT_TRUE(l.ok());
    // The same thread id means the dead connection was lent again, so SELECT 1 has to fail; a
    // different id means a replacement, on which it works.
    EXPECT_EQ((*l)->ServerThreadId() == id, c.lent_unchecked);
    EXPECT_EQ((*l)->QueryText("SELECT 1").ok(), !c.lent_unchecked);
  }
}

TEST(DbConnect, UnreachableServerIsAnErrorNotAHang) {
  common::ConnectionParams p{"nobody", "x", "127.0.0.1", "1", "none"};
  auto conn = Connection::Open(p);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.status().code(), common::StatusCode::kUnavailable);
  // The constructor reports no status, so the failure shows up at the first query.
  Pool pool(p);
  EXPECT_FALSE(pool.Query("SELECT 1").ok());
  EXPECT_FALSE(Pool::Open("not a connection string").ok());
}

}  // namespace
}  // namespace db
