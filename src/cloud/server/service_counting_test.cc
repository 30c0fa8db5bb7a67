// The service keeps the figures itself: quotas hold under concurrent
// requests, a client that never reports cannot take or give more than its
// quota, reports cannot move what was counted, a take whose answer was lost
// is answered again and counted once, and unsafe entries never reach the
// pool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "cloud/server/admin.h"
#include "cloud/server/pool_pick.h"
#include "cloud/testing/cloud_fixture.h"
#include "common/random.h"
#include "common/text.h"
#include "manager/core/cloud/client_module.h"
#include "manager/core/cloud/cloud_commands.h"
#include "support/statement_faults.h"

namespace cloud_testing {
namespace {

namespace cmd = manager::cloud_commands;

class CountingTest : public CloudExchangeTest {
 protected:
  // `n` free entries of `site` in the pool; their ids.
  std::vector<std::string> EntriesOf(const Installation& site, int n) {
    std::vector<std::string> ids;
    for (int i = 0; i < n; ++i) {
      auto r = cloud_db_->pool().Execute(
          "INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`,`level`) VALUES (?,?,?,0,1)",
          {site.id, "entry " + std::to_string(i), "http://www.example.com/news?id=" + std::to_string(i)});
      EXPECT_TRUE(r.ok()) << r.status().message();
      ids.push_back(std::to_string(r->insert_id));
    }
    return ids;
  }
  // Gives the account behind `site`'s key a fetch quota.
  void SetAccountOf(const Installation& site, int quota) {
    cloud_db_->Exec("UPDATE `user` SET `now_get_nums`=" + std::to_string(quota) +
                    " WHERE `id`=" + site.key.substr(0, site.key.find('.')));
  }
  std::unique_ptr<manager::TClientModule1> Module(const Installation& site) {
    auto module = manager::TClientModule1::Create({ServiceHost(), site.key});
    EXPECT_TRUE(module.ok());
    return std::move(module).value();
  }
  std::string Figures(const Installation& site) {
    return cloud_db_->Scalar(
        "SELECT CONCAT_WS(',',`cloud_get`,`now_get_nums`,`cloud_put`,`now_put_nums`,`cloud_putok`) FROM `user` WHERE "
        "`id`=" +
        site.id);
  }
  int64_t Count(const std::string& where) {
    return std::stoll(cloud_db_->Scalar("SELECT COUNT(*) FROM `sea` WHERE " + where));
  }
};

// Runs `body(i)` on `n` threads released together; the number that succeeded.
int Race(int n, const std::function<bool(int)>& body) {
  std::atomic<bool> go{false};
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      if (body(i)) ++ok;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  return ok;
}

TEST_F(CountingTest, ConcurrentTakesAndContributionsNeverPassTheQuota) {
  constexpr int kThreads = 12;
  for (const int quota : {1, 5}) {
    SCOPED_TRACE("quota " + std::to_string(quota));
    cloud_db_->Exec("DELETE FROM `sea`");
    cloud_db_->Exec("UPDATE `user` SET `cloud_get`=0,`cloud_put`=0,`cloud_putok`=0");
    SetAccount(a_, "now_get_nums", quota);
    SetAccount(a_, "now_put_nums", quota);
    const auto entries = EntriesOf(b_, kThreads);

    const int taken = Race(kThreads, [&](int i) { return Module(a_)->Execute(cmd::MarkDone(entries[i])).ok(); });
    EXPECT_EQ(taken, quota);
    EXPECT_EQ(Count("`done`=1 AND `taken_by`=" + a_.id), quota);

    const int given = Race(kThreads, [&](int i) {
      return Module(a_)
          ->Execute(cmd::Contribute(a_.id, "t" + std::to_string(i), "https://a.com/" + std::to_string(i), 1))
          .ok();
    });
    EXPECT_EQ(given, quota);
    EXPECT_EQ(Count("`from_mac`='" + a_.id + "'"), quota);

    const std::string q = std::to_string(quota);
    EXPECT_EQ(Figures(a_), q + ",0," + q + ",0,0");
    EXPECT_EQ(Figures(b_), "0,0,0,0," + q);  // B's entries taken by others
  }
}

TEST_F(CountingTest, AClientThatNeverReportsGetsNoMoreAndReportsMoveNothing) {
  SetAccount(a_, "now_get_nums", 2);
  SetAccount(a_, "now_put_nums", 1);
  const auto entries = EntriesOf(b_, 4);
  auto a = Module(a_);
  EXPECT_TRUE(a->Execute(cmd::MarkDone(entries[0])).ok());
  EXPECT_TRUE(a->Execute(cmd::MarkDone(entries[1])).ok());
  const common::Status third = a->Execute(cmd::MarkDone(entries[2]));
  EXPECT_EQ(a->last_http_status(), 403) << third.message();
  EXPECT_NE(third.message().find("quota"), std::string::npos) << third.message();
  EXPECT_TRUE(a->Execute(cmd::Contribute(a_.id, "t", "http://a.com/1", 1)).ok());
  EXPECT_FALSE(a->Execute(cmd::Contribute(a_.id, "t", "http://a.com/2", 1)).ok());
  EXPECT_EQ(Figures(a_), "2,0,1,0,0");

  // Whatever a report says of the caller's own row, it is answered and the
  // figures stay as the service counted them.
  const std::string reports[] = {
      cmd::ReportGet(a_.id, 2000000000, 0),
      cmd::ReportGet(a_.id, 2, 100),
      cmd::ReportGet(a_.id, 0, 0),
      cmd::ReportGet(a_.id, -5, -5),
      cmd::ReportPut(a_.id, 2000000000),
      "UPDATE `user` SET `cloud_put`=0 , `now_put_nums`=50  WHERE `id`='" + a_.id + "'",
  };
  for (const std::string& report : reports) {
    EXPECT_TRUE(a->Execute(report).ok()) << report;
    EXPECT_EQ(Figures(a_), "2,0,1,0,0") << report;
  }
  EXPECT_EQ(Figures(b_), "0,0,0,0,2");
}

TEST_F(CountingTest, ARepeatedTakeIsAnsweredAgainAndCountedOnce) {
  SetAccount(a_, "now_get_nums", 1);
  SetAccount(b_, "now_get_nums", 5);
  const auto entry = EntriesOf(b_, 1)[0];
  auto a = Module(a_);
  EXPECT_TRUE(a->Execute(cmd::MarkDone(entry)).ok());
  // The quota is used up now, yet the same take is answered again.
  EXPECT_TRUE(a->Execute(cmd::MarkDone(entry)).ok());
  EXPECT_TRUE(a->Execute(cmd::MarkDone(entry)).ok());
  EXPECT_EQ(Figures(a_), "1,0,0,0,0");
  EXPECT_EQ(Figures(b_), "0,5,0,0,1");
  // Another account taking it is still refused: C, a third account, tries.
  cloud_db_->Exec("INSERT INTO `user` () VALUES ()");
  Installation c;
  auto key = cloud::RotateKey(cloud_db_->pool(), cloud_db_->Scalar("SELECT MAX(`id`) FROM `user`"));
  ASSERT_TRUE(key.ok()) << key.status().message();
  c.key = *key;
  SetAccountOf(c, 5);
  auto other = Module(c);
  EXPECT_FALSE(other->Execute(cmd::MarkDone(entry)).ok());
  EXPECT_EQ(other->last_http_status(), 409);
  EXPECT_EQ(Figures(a_), "1,0,0,0,0");
}

// A take marks the entry and moves both accounts' figures in one
// transaction: whichever statement of the request fails, the take happened
// whole (the entry taken, the taker and the contributor counted) or not at
// all, and an answer of success means it happened. A failure after the
// commit may still answer an error; the client's repeated take recovers it.
TEST_F(CountingTest, ATakeWhoseStatementFailsTakesAllOrNothing) {
  SetAccount(a_, "now_get_nums", 3);
  const auto entry = EntriesOf(b_, 1)[0];
  auto snapshot = [&] { return std::to_string(Count("`done`=0")) + " | " + Figures(a_) + " | " + Figures(b_); };
  const std::string nothing = snapshot();
  const std::string whole = "0 | 1,2,0,0,0 | 0,0,0,0,1";
  testing_support::StatementFaults faults(cloud_db_->name());
  int failed_before_commit = 0;
  for (int n = 1;; ++n) {
    const int failed_so_far = faults.failed();
    faults.FailNth(n);
    const common::Status s = Module(a_)->Execute(cmd::MarkDone(entry));
    const bool failed = faults.failed() > failed_so_far;
    faults.Clear();
    const std::string now = snapshot();
    if (now == whole) {
      if (!failed) {
        EXPECT_TRUE(s.ok()) << s.message();
      }
      break;  // taken: every later statement comes after the commit
    }
    EXPECT_EQ(now, nothing) << "statement " << n << " failed and the take is half-written";
    EXPECT_FALSE(s.ok()) << "statement " << n << " failed, yet the take was answered";
    ++failed_before_commit;
    ASSERT_LT(n, 100) << "the take never happened";
  }
  // The key check, the begin, the reads and locks, the three writes, the commit.
  EXPECT_GE(failed_before_commit, 6);
}

// A loopback relay to the service that loses the answer to the first take
// it carries: the service has acted, the caller hears nothing.
class AnswerLosingRelay {
 public:
  explicit AnswerLosingRelay(uint16_t service_port) : service_port_(service_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~AnswerLosingRelay() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  uint16_t port() const { return port_; }
  int lost() const { return lost_; }

 private:
  static std::string ReadRequest(int fd) {
    std::string data;
    char buf[4096];
    while (true) {
      const size_t head_end = data.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const size_t cl = data.find("Content-Length: ");
        const size_t length = cl == std::string::npos ? 0 : std::stoul(data.substr(cl + 16));
        if (data.size() >= head_end + 4 + length) return data;
      }
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return data;
      data.append(buf, static_cast<size_t>(n));
    }
  }
  void Serve() {
    while (true) {
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) return;
      const std::string request = ReadRequest(client);
      const int upstream = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(service_port_);
      std::string answer;
      if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        ::send(upstream, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(upstream, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
      }
      ::close(upstream);
      if (request.find("SET `done`= 1") != std::string::npos && lost_ == 0) {
        ++lost_;  // the service took the entry; its answer goes nowhere
      } else {
        ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }

  uint16_t service_port_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<int> lost_{0};
  std::thread thread_;
};

TEST_F(CountingTest, TheWorkerRecoversATakeWhoseAnswerWasLost) {
  EntriesOf(a_, 1);
  SetAccount(b_, "now_get_nums", 1);
  AnswerLosingRelay relay(server_->port());
  b_.db->Exec("UPDATE `config` SET `cloud_host`='127.0.0.1:" + std::to_string(relay.port()) + "' WHERE `id`=1");
  auto b = WorkerFor(b_);
  auto fetched = b->FetchFromPool();
  ASSERT_TRUE(fetched.ok()) << fetched.status().message();
  EXPECT_EQ(relay.lost(), 1);
  EXPECT_EQ(*fetched, 1);
  EXPECT_EQ(b_.db->Scalar("SELECT COUNT(*) FROM `sea`"), "1");
  EXPECT_EQ(Figures(b_), "1,0,0,0,0");
  EXPECT_EQ(Figures(a_), "0,0,0,0,1");
}

TEST_F(CountingTest, UnsafeEntriesAreRefusedWithAClearText) {
  SetAccount(a_, "now_put_nums", 10);
  struct Case {
    std::string title;
    std::string url;
    const char* said;
  };
  const Case cases[] = {
      {"t", "javascript:alert(document.cookie)", "http"},
      {"t", "data:text/html;base64,PHNjcmlwdD4=", "http"},
      {"t", "http://user:secret@a.com/", "credentials"},
      {"t", "http://a.com/\r\nSet-Cookie: x", "control"},
      {"t", "/news?id=1", "http"},
      {"line\nbreak", "http://a.com/1", "control"},
      {"", "http://a.com/1", "empty"},
  };
  auto a = Module(a_);
  for (const Case& c : cases) {
    const common::Status s = a->Execute(cmd::Contribute(a_.id, c.title, c.url, 1));
    EXPECT_EQ(a->last_http_status(), 400) << c.url;
    EXPECT_NE(s.message().find(c.said), std::string::npos) << c.url << ": " << s.message();
  }
  EXPECT_EQ(Count("1"), 0);
  EXPECT_EQ(Figures(a_), "0,0,0,10,0");
  EXPECT_TRUE(a->Execute(cmd::Contribute(a_.id, "<b>safe</b> & sound", "https://a.com/news?id=1", 1)).ok());
}

// The pick against a model of the rule: the point falls between the others'
// lowest and highest free entry, and the pick is the first free entry of
// another account at or above it.
TEST_F(CountingTest, ThePickFollowsTheRuleWhereverThePointFalls) {
  // Own blocks longer than the pick's window, taken entries, others between.
  struct Run {
    const Installation* site;
    int count;
    int done;
  };
  const Run runs[] = {{&a_, 40, 0}, {&b_, 1, 1},  {&b_, 3, 0}, {&a_, 5, 0},
                      {&b_, 2, 1},  {&a_, 35, 0}, {&b_, 1, 0}, {&a_, 20, 0}};
  struct Entry {
    int64_t id;
    bool other_free;
  };
  std::vector<Entry> model;
  for (const Run& run : runs) {
    for (int i = 0; i < run.count; ++i) {
      auto r = cloud_db_->pool().Execute(
          "INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`) VALUES (?,'t','http://x/',?)", {run.site->id, run.done});
      ASSERT_TRUE(r.ok());
      model.push_back({static_cast<int64_t>(r->insert_id), run.site == &b_ && run.done == 0});
    }
  }
  int64_t lo_other = INT64_MAX, hi_other = 0;
  for (size_t i = 0; i < model.size(); ++i) {
    if (model[i].other_free) {
      lo_other = std::min(lo_other, model[i].id);
      hi_other = std::max(hi_other, model[i].id);
    }
  }
  auto rule = [&](int64_t point) {
    for (const Entry& e : model) {
      if (e.id >= point && e.other_free) return e.id;
    }
    return int64_t{0};
  };

  for (int64_t point = lo_other; point <= hi_other; ++point) {
    cloud::PickOptions options;
    options.uniform = [&](int64_t lo, int64_t hi) {
      EXPECT_EQ(lo, lo_other);
      EXPECT_EQ(hi, hi_other);
      return point;
    };
    auto picked = cloud::PickFreeEntry(cloud_db_->pool(), a_.id, options);
    ASSERT_TRUE(picked.ok()) << picked.status().message();
    ASSERT_EQ(picked->rows.size(), 1u) << point;
    EXPECT_EQ(common::IntOr(picked->rows[0][0]), rule(point)) << "point " << point;
    EXPECT_EQ(picked->rows[0].Text(1), b_.id);
  }

  // Without a generator of its own, the pick draws its point from the
  // process-wide source, so seeding that source decides the pick.
  for (uint64_t seed : {1, 2, 3, 4}) {
    common::SeedRandom(seed);
    const int64_t point = common::RandomBetween(lo_other, hi_other);
    common::SeedRandom(seed);
    auto picked = cloud::PickFreeEntry(cloud_db_->pool(), a_.id);
    ASSERT_TRUE(picked.ok()) << picked.status().message();
    ASSERT_EQ(picked->rows.size(), 1u) << point;
    EXPECT_EQ(common::IntOr(picked->rows[0][0]), rule(point)) << "seed " << seed << ", point " << point;
  }

  // Only the caller's own entries free: nothing to pick.
  cloud_db_->Exec("UPDATE `sea` SET `done`=1 WHERE `from_mac`='" + b_.id + "'");
  auto none = cloud::PickFreeEntry(cloud_db_->pool(), a_.id);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->rows.empty());
}

TEST_F(CountingTest, PicksOverTenThousandEntriesAreFreeEntriesOfOthers) {
  // The benchmark's smallest pool: every fourth entry the caller's own, every
  // tenth taken.
  cloud_db_->Exec("INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`) SELECT IF(`seq` % 4 = 0, '" + a_.id + "', '" +
                  b_.id +
                  "'), CONCAT('t', `seq`), CONCAT('http://b.com/', `seq`), `seq` % 10 = 0 FROM `seq_1_to_10000`");
  SetAccount(a_, "now_get_nums", 1000);
  auto a = Module(a_);
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto t = a->Open(cmd::RandomPick(a_.id));
    ASSERT_TRUE(t.ok()) << t.status().message();
    ASSERT_EQ(t->rows.size(), 1u);
    EXPECT_EQ(t->Text(0, "from_mac"), b_.id);
    EXPECT_EQ(t->Text(0, "done"), "0");
    seen.insert(t->Text(0, "id"));
    if (i % 20 == 0) {
      EXPECT_TRUE(a->Execute(cmd::MarkDone(t->Text(0, "id"))).ok());
    }
  }
  EXPECT_GT(seen.size(), 150u);  // spread over the pool, not stuck on a few entries
}

}  // namespace
}  // namespace cloud_testing
