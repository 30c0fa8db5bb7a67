// The exchange end to end: the manager's worker steps against the real
// service on loopback, with two installations' site databases.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "cloud/testing/cloud_fixture.h"
#include "manager/core/cloud/cloud_exchange.h"
#include "manager/core/cloud/cloud_settings.h"
#include "manager/core/message_box.h"
#include "manager/core/testing/recording_message_boxes.h"
#include "support/statement_faults.h"
#include "support/wait_until.h"

namespace cloud_testing {
namespace {

using manager::CloudCounters;
using manager::CloudWorker;

class ExchangeTest : public CloudExchangeTest {
 protected:
  // A's site: one domain and `n` articles of it.
  void GiveASite(int n) {
    a_.db->Exec("INSERT INTO `domains` (`domain`,`url`,`work`) VALUES ('a.com','http://www.a.com/news?id=','yes')");
    AddArticles(a_, n, 1, "A title");
  }
  // Pool entries of A, straight into the cloud database.
  void PoolEntriesOfA(int n) {
    for (int i = 0; i < n; ++i) {
      cloud_db_->Exec("INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`,`level`) VALUES ('" + a_.id + "','pool " +
                      std::to_string(i) + "','http://www.a.com/news?id=" + std::to_string(i) + "',0,1)");
    }
  }
  int64_t CloudCount(const std::string& where) {
    return std::stoll(cloud_db_->Scalar("SELECT COUNT(*) FROM `sea` WHERE " + where));
  }
  int64_t LocalCount(Installation& site, const std::string& table) {
    return std::stoll(site.db->Scalar("SELECT COUNT(*) FROM `" + table + "`"));
  }
};

TEST_F(ExchangeTest, BFetchesWhatAContributed) {
  GiveASite(10);
  SetAccount(a_, "level", 2);
  SetAccount(a_, "now_put_nums", 3);
  SetAccount(a_, "now_get_nums", 2);
  SetAccount(b_, "now_get_nums", 5);
  b_.db->Exec("UPDATE `config` SET `info`=7 WHERE `id`=1");

  // A contributes three of its ten articles.
  std::vector<CloudCounters> shown;
  auto options = OptionsFor(a_);
  options.show_counters = [&](CloudCounters c) {
    shown.push_back(c);
    return common::Status::Ok();
  };
  CloudWorker a(options, true);
  ASSERT_TRUE(a.ReadAccount().ok());
  ASSERT_EQ(shown.size(), 1u);
  auto given = a.ContributeToPool();
  ASSERT_TRUE(given.ok()) << given.status().message();
  EXPECT_EQ(*given, 3);
  EXPECT_EQ(CloudCount("`from_mac`='" + a_.id + "' AND `done`=0 AND `level`=2"), 3);
  EXPECT_EQ(AccountValue(a_, "cloud_put"), 3);
  EXPECT_EQ(AccountValue(a_, "now_put_nums"), 0);
  // Each entry is an article's title with its full address.
  auto entries = cloud_db_->pool().Query("SELECT `title`,`url` FROM `sea`");
  ASSERT_TRUE(entries.ok());
  std::set<std::pair<std::string, std::string>> pool_entries;
  for (const auto& row : entries->rows) {
    const std::string url = row.Text(1);
    const std::string prefix = "http://www.a.com/news?id=";
    ASSERT_EQ(url.rfind(prefix, 0), 0u) << url;
    EXPECT_EQ(a_.db->Scalar("SELECT `title` FROM `article` WHERE `id`=" + url.substr(prefix.size())), row.Text(0));
    pool_entries.insert({row.Text(0), url});
  }

  // A never gets its own entries back.
  auto own = a.FetchFromPool();
  ASSERT_TRUE(own.ok()) << own.status().message();
  EXPECT_EQ(*own, 0);
  EXPECT_EQ(AccountValue(a_, "now_get_nums"), 2);

  // B makes five attempts and finds the three.
  auto b = WorkerFor(b_);
  auto fetched = b->FetchFromPool();
  ASSERT_TRUE(fetched.ok()) << fetched.status().message();
  EXPECT_EQ(*fetched, 3);
  EXPECT_EQ(CloudCount("`done`=1"), 3);
  auto local = b_.db->pool().Query("SELECT `title`,`url` FROM `sea`");
  ASSERT_TRUE(local.ok());
  std::set<std::pair<std::string, std::string>> local_entries;
  for (const auto& row : local->rows) local_entries.insert({row.Text(0), row.Text(1)});
  EXPECT_EQ(local_entries, pool_entries);
  // The service counted the three takes; the report of the kernel's uses is
  // answered but moves nothing. The kernel's count is taken off locally.
  EXPECT_EQ(AccountValue(b_, "cloud_get"), 3);
  EXPECT_EQ(AccountValue(b_, "now_get_nums"), 2);
  EXPECT_EQ(AccountValue(a_, "cloud_putok"), 3);
  EXPECT_EQ(b_.Info(), 0);
}

TEST_F(ExchangeTest, NothingMovesWhileSwitchesAreOffOrQuotasDoNotAllow) {
  GiveASite(10);
  PoolEntriesOfA(4);
  b_.db->Exec("UPDATE `config` SET `info`=5 WHERE `id`=1");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, int64_t>> a_settings;
    std::vector<std::pair<std::string, int64_t>> b_settings;
    bool drop_domains;
  };
  const Case cases[] = {
      {"fetching off", {{"now_put_nums", 0}}, {{"do_get_work", 0}, {"now_get_nums", 3}}, false},
      {"no fetch quota", {{"now_put_nums", 0}}, {{"now_get_nums", 0}}, false},
      {"contributing off", {{"do_put_work", 0}, {"now_put_nums", 3}}, {}, false},
      {"quota equal to the article count", {{"now_put_nums", 10}}, {}, false},
      {"quota above the article count", {{"now_put_nums", 11}}, {}, false},
      {"no domains", {{"now_put_nums", 3}}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [column, value] : c.a_settings) SetAccount(a_, column, value);
    for (const auto& [column, value] : c.b_settings) SetAccount(b_, column, value);
    if (c.drop_domains) a_.db->Exec("DELETE FROM `domains`");
    const std::string a_row_before =
        cloud_db_->Scalar("SELECT CONCAT_WS(',',`cloud_put`,`now_put_nums`) FROM `user` WHERE `id`=" + a_.id);
    const std::string b_row_before =
        cloud_db_->Scalar("SELECT CONCAT_WS(',',`cloud_get`,`now_get_nums`) FROM `user` WHERE `id`=" + b_.id);

    auto a = WorkerFor(a_);
    auto given = a->ContributeToPool();
    ASSERT_TRUE(given.ok()) << given.status().message();
    EXPECT_EQ(*given, 0);
    auto b = WorkerFor(b_);
    auto fetched = b->FetchFromPool();
    ASSERT_TRUE(fetched.ok()) << fetched.status().message();
    EXPECT_EQ(*fetched, 0);

    EXPECT_EQ(CloudCount("1"), 4);
    EXPECT_EQ(CloudCount("`done`=1"), 0);
    EXPECT_EQ(LocalCount(b_, "sea"), 0);
    EXPECT_EQ(b_.Info(), 5);  // not reported, so not taken off
    EXPECT_EQ(cloud_db_->Scalar("SELECT CONCAT_WS(',',`cloud_put`,`now_put_nums`) FROM `user` WHERE `id`=" + a_.id),
              a_row_before);
    EXPECT_EQ(cloud_db_->Scalar("SELECT CONCAT_WS(',',`cloud_get`,`now_get_nums`) FROM `user` WHERE `id`=" + b_.id),
              b_row_before);
  }
}

TEST_F(ExchangeTest, ArticleWhoseDomainIsGoneHasNoAddressAndIsNotContributed) {
  a_.db->Exec("INSERT INTO `domains` (`domain`,`url`) VALUES ('other.com','http://www.other.com/news?id=')");
  AddArticles(a_, 2, 99, "orphan");
  SetAccount(a_, "now_put_nums", 1);
  auto a = WorkerFor(a_);
  auto given = a->ContributeToPool();
  ASSERT_TRUE(given.ok()) << given.status().message();
  EXPECT_EQ(*given, 0);
  EXPECT_EQ(CloudCount("1"), 0);
  EXPECT_EQ(AccountValue(a_, "cloud_put"), 0);
  EXPECT_EQ(AccountValue(a_, "now_put_nums"), 1);
}

TEST_F(ExchangeTest, TitlesWithQuotesAndBackslashesArriveUnchanged) {
  a_.db->Exec("INSERT INTO `domains` (`domain`,`url`) VALUES ('a.com','http://www.a.com/news?id=')");
  const std::string title = "It's \"100%\" \\ & 中文_标题";
  ASSERT_TRUE(
      a_.db->pool().Execute("INSERT INTO `article` (`domain_id`,`title`) VALUES (1,?),(1,?)", {title, title}).ok());
  SetAccount(a_, "now_put_nums", 1);
  SetAccount(b_, "now_get_nums", 1);
  auto a = WorkerFor(a_);
  ASSERT_TRUE(a->ContributeToPool().ok());
  auto b = WorkerFor(b_);
  auto fetched = b->FetchFromPool();
  ASSERT_TRUE(fetched.ok()) << fetched.status().message();
  ASSERT_EQ(*fetched, 1);
  auto rs = b_.db->pool().Query("SELECT `title` FROM `sea`");
  ASSERT_TRUE(rs.ok());
  EXPECT_EQ(rs->rows.at(0).Text(0), title);
}

TEST_F(ExchangeTest, InfoResetKeepsTheKernelsUsesCountedMeanwhile) {
  PoolEntriesOfA(1);
  SetAccount(b_, "now_get_nums", 1);
  b_.db->Exec("UPDATE `config` SET `info`=7 WHERE `id`=1");
  auto b = WorkerFor(b_);
  // The kernel uses two entries between the read of `info` and its reset.
  testing_support::StatementFaults faults(b_.db->name());
  faults.ActBefore("UPDATE `config` SET `info`=COALESCE(`info`,0)-?",
                   [&] { b_.db->Exec("UPDATE `config` SET `info`=`info`+2 WHERE `id`=1"); });
  auto fetched = b->FetchFromPool();
  ASSERT_TRUE(fetched.ok()) << fetched.status().message();
  EXPECT_EQ(b_.Info(), 2);  // reported next time
}

TEST_F(ExchangeTest, AFetchedEntryIsNeverLostBetweenTheCloudAndTheSite) {
  PoolEntriesOfA(1);
  SetAccount(b_, "now_get_nums", 1);
  auto b = WorkerFor(b_);
  testing_support::StatementFaults faults(b_.db->name());

  // The local insert fails: the cloud entry stays free for the next try.
  faults.FailNth(1, "insert into `sea`");
  auto failed = b->FetchFromPool();
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(faults.failed(), 1);
  EXPECT_EQ(CloudCount("`done`=0"), 1);

  // Another installation takes the entry between the pick and the mark: the
  // local row is withdrawn and the attempt counts as finding nothing.
  faults.ActBefore("insert into `sea`", [&] { cloud_db_->Exec("UPDATE `sea` SET `done`=1"); });
  auto raced = b->FetchFromPool();
  ASSERT_TRUE(raced.ok()) << raced.status().message();
  EXPECT_EQ(*raced, 0);
  EXPECT_EQ(LocalCount(b_, "sea"), 0);
  EXPECT_EQ(AccountValue(b_, "now_get_nums"), 1);

  // And the plain case stores it.
  cloud_db_->Exec("UPDATE `sea` SET `done`=0");
  faults.Clear();
  auto ok = b->FetchFromPool();
  ASSERT_TRUE(ok.ok()) << ok.status().message();
  EXPECT_EQ(*ok, 1);
  EXPECT_EQ(LocalCount(b_, "sea"), 1);
  EXPECT_EQ(CloudCount("`done`=1"), 1);
}

class SpiderSyncTest : public ExchangeTest {
 protected:
  void CloudSpider(const std::string& tag, const std::string& url) {
    cloud_db_->Exec(
        "INSERT INTO `spiders` (`tag`,`url`,`page_type`,`max_page`,`w_char`,`p_char`,`reg_title`,`reg_about`) "
        "VALUES ('" +
        tag + "','" + url + "','10',5,'{w}','{p}','<h3>(.*?)</h3>','<a>(.*?)</a>')");
  }
  void LocalSpider(const std::string& tag, const std::string& word) {
    a_.db->Exec("INSERT INTO `spiders` (`tag`,`url`,`word`,`page_type`,`max_page`) VALUES ('" + tag +
                "','http://old/','" + word + "','1',2)");
  }
  std::string LocalSpiders() {
    auto rs = a_.db->pool().Query("SELECT `id`,`tag`,`url`,`word`,`page_type`,`max_page` FROM `spiders` ORDER BY `id`");
    EXPECT_TRUE(rs.ok());
    std::string out;
    for (const auto& row : rs->rows) {
      out += row.Text(0) + "|" + row.Text(1) + "|" + row.Text(2) + "|" + row.Text(3) + "|" + row.Text(4) + "|" +
             row.Text(5) + "\n";
    }
    return out;
  }
  common::Status Sync() { return WorkerFor(a_)->SyncSpiders(); }
};

TEST_F(SpiderSyncTest, KnownTagsAreUpdatedNewOnesAddedGoneOnesDeletedAndAllCarryTheMainKeywords) {
  LocalSpider("gone", "");
  LocalSpider("s1", "手机,电脑");
  CloudSpider("s1", "http://new/{w}/{p}");
  CloudSpider("s2", "http://two/{w}");
  ASSERT_TRUE(Sync().ok());
  EXPECT_EQ(LocalSpiders(),
            "2|s1|http://new/{w}/{p}|手机,电脑|10|5\n"
            "3|s2|http://two/{w}|手机,电脑|10|5\n");
}

TEST_F(SpiderSyncTest, EqualCountsSkipTheDeletionPass) {
  LocalSpider("x", "kw");
  LocalSpider("local-only", "kw");
  CloudSpider("x", "http://x/");
  CloudSpider("x", "http://x2/");  // two cloud rows, one local tag: the counts come out equal
  ASSERT_TRUE(Sync().ok());
  EXPECT_EQ(LocalSpiders(), "1|x|http://x2/|kw|10|5\n2|local-only|http://old/|kw|1|2\n");
}

TEST_F(SpiderSyncTest, AnEmptyCloudListDeletesEveryLocalRow) {
  LocalSpider("a", "kw");
  LocalSpider("b", "kw");
  LocalSpider("c", "");
  ASSERT_TRUE(Sync().ok());
  EXPECT_EQ(LocalSpiders(), "");
}

TEST_F(SpiderSyncTest, WithoutMainKeywordsEveryRowGetsTheEmptyText) {
  LocalSpider("s1", "");
  a_.db->Exec("UPDATE `spiders` SET `word`=NULL");
  CloudSpider("s1", "http://new/");
  CloudSpider("s2", "http://two/");
  ASSERT_TRUE(Sync().ok());
  EXPECT_EQ(LocalSpiders(), "1|s1|http://new/||10|5\n2|s2|http://two/||10|5\n");
}

TEST_F(ExchangeTest, StartupReadShowsTheCountersOrTwoMessagesWhenTheServiceIsDown) {
  SetAccount(a_, "now_get_nums", 1);
  cloud_db_->Exec("UPDATE `user` SET `cloud_get`=11,`cloud_put`=22,`cloud_putok`=33 WHERE `id`=" + a_.id);
  manager::RecordingMessageBoxes boxes;
  manager::ScopedMessages scope(&boxes);
  std::vector<CloudCounters> shown;
  auto show = [&](CloudCounters c) {
    shown.push_back(c);
    return common::Status::Ok();
  };
  EXPECT_TRUE(manager::StartupAccountRead(a_.link, show));
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].cloud_get, 11);
  EXPECT_EQ(shown[0].cloud_put, 22);
  EXPECT_EQ(shown[0].cloud_putok, 33);
  EXPECT_TRUE(boxes.messages().empty());

  server_->Stop();
  EXPECT_FALSE(manager::StartupAccountRead(a_.link, show));
  EXPECT_EQ(shown.size(), 1u);  // the tiles stay as they were
  const auto messages = boxes.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(messages[0].find("cloud"), std::string::npos) << messages[0];
  EXPECT_EQ(messages[1], "无法访问云,请重新检查网络设置！");
}

TEST_F(ExchangeTest, AWrongKeyAtStartShowsTheServicesTextAndTheWorkerNeverCycles) {
  a_.db->Exec("UPDATE `config` SET `cloud_key`='" + a_.id + ".0000' WHERE `id`=1");
  manager::RecordingMessageBoxes boxes;
  manager::ScopedMessages scope(&boxes);
  const bool ok = manager::StartupAccountRead(a_.link, nullptr);
  EXPECT_FALSE(ok);
  ASSERT_EQ(boxes.messages().size(), 2u);
  EXPECT_NE(boxes.messages()[0].find("401"), std::string::npos) << boxes.messages()[0];
  EXPECT_EQ(boxes.messages()[0].find(".0000"), std::string::npos) << "the key must not be shown";

  int cycles = 0;
  auto options = OptionsFor(a_);
  options.update_mainform_info = [&] {
    ++cycles;
    return common::Status::Ok();
  };
  auto thread = manager::Run_cloud(options, ok);
  EXPECT_TRUE(thread->WaitFinished(std::chrono::seconds(2)));
  EXPECT_EQ(cycles, 0);
}

// The console's user-interface thread, played by the test's thread: a
// hand-over waits until Pump runs it there, or is refused once closing.
class TestUiThread {
 public:
  common::Status Run(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(mu_);
    if (closing_) return common::Status::Unavailable("console closing");
    queue_.push_back(std::move(fn));
    const int ticket = ++queued_;
    cv_.wait(lock, [&] { return ran_ >= ticket || closing_; });
    return ran_ >= ticket ? common::Status::Ok() : common::Status::Unavailable("console closing");
  }
  // Runs what has been handed over so far.
  void Pump() {
    std::unique_lock<std::mutex> lock(mu_);
    while (!queue_.empty()) {
      auto fn = std::move(queue_.front());
      queue_.erase(queue_.begin());
      lock.unlock();
      fn();
      lock.lock();
      ++ran_;
      cv_.notify_all();
    }
  }
  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::function<void()>> queue_;  // guarded by mu_
  int queued_ = 0;                            // guarded by mu_
  int ran_ = 0;                               // guarded by mu_
  bool closing_ = false;                      // guarded by mu_
};

// The console's exchange reads the site database it is handed, and its
// worker keeps a copy of those settings: what the caller's value holds
// afterwards does not reach the worker's thread. The start-up read answers
// on the user-interface thread; a worker asked for before the answer starts
// once it came.
TEST_F(ExchangeTest, TheConsolesExchangeWorksOnTheSettingsItWasHanded) {
  cloud_db_->Exec("UPDATE `user` SET `cloud_get`=1,`cloud_put`=2,`cloud_putok`=3 WHERE `id`=" + a_.id);
  cloud_db_->Exec("UPDATE `user` SET `cloud_get`=7,`cloud_put`=8,`cloud_putok`=9 WHERE `id`=" + b_.id);
  manager::RecordingMessageBoxes boxes;
  manager::ScopedMessages scope(&boxes);
  TestUiThread ui;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<CloudCounters> at_start;
  std::vector<CloudCounters> from_worker;  // guarded by mu
  manager::CloudConsole console;
  console.show_counters = [&](CloudCounters c) { at_start.push_back(c); };
  console.show_counters_from_worker = [&](CloudCounters c) {
    std::lock_guard<std::mutex> lock(mu);
    from_worker.push_back(c);
    cv.notify_all();
    return common::Status::Ok();
  };
  console.run_on_ui = [&ui](std::function<void()> fn) { return ui.Run(std::move(fn)); };

  manager::CloudExchange exchange;
  manager::Dblink site = b_.link;
  exchange.StartupRead(site, console);
  exchange.Start(site, console);  // Timer1 before the answer: waits for it
  site = a_.link;                 // the caller's value changes; the copies do not
  EXPECT_FALSE(exchange.startup_read_answered());
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    ui.Pump();
    return exchange.startup_read_answered();
  }));
  EXPECT_TRUE(exchange.startup_read_ok());
  ASSERT_EQ(at_start.size(), 1u);
  EXPECT_EQ(at_start[0].cloud_get, 7);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(2), [&] { return !from_worker.empty(); }));
    EXPECT_EQ(from_worker[0].cloud_get, 7);
    EXPECT_EQ(from_worker[0].cloud_putok, 9);
  }
  ui.Close();
  exchange.Stop();
  EXPECT_TRUE(boxes.messages().empty());
}

// A service that takes the connection and never answers holds neither the
// console nor its end: the start-up read returns at once, the worker waits
// for its answer, and a stop cuts the read short (well within the request
// time-out) and starts no worker; nothing is shown.
TEST_F(ExchangeTest, AStartupReadThatGetsNoAnswerHoldsNothing) {
  const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 8), 0);  // connections wait in the backlog, never accepted
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  a_.db->Exec("UPDATE `config` SET `cloud_host`='127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "' WHERE `id`=1");

  manager::RecordingMessageBoxes boxes;
  manager::ScopedMessages scope(&boxes);
  TestUiThread ui;
  std::atomic<int> cycles{0};
  manager::CloudConsole console;
  console.update_mainform_info = [&] {
    ++cycles;
    return common::Status::Ok();
  };
  console.run_on_ui = [&ui](std::function<void()> fn) { return ui.Run(std::move(fn)); };
  {
    manager::CloudExchange exchange;
    const auto start = std::chrono::steady_clock::now();
    exchange.StartupRead(a_.link, console);
    exchange.Start(a_.link, console);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
    ui.Pump();
    EXPECT_FALSE(exchange.startup_read_answered());
    const auto stop = std::chrono::steady_clock::now();
    ui.Close();
    exchange.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::seconds(3));
    EXPECT_FALSE(exchange.startup_read_answered());
  }
  ::close(silent);
  EXPECT_EQ(cycles, 0);
  EXPECT_TRUE(boxes.messages().empty());
}

TEST_F(ExchangeTest, WorkerRunsFullCyclesAndEndsWhenTheServiceGoesAway) {
  GiveASite(10);
  SetAccount(a_, "now_put_nums", 2);
  int readouts = 0;
  int pauses = 0;
  std::vector<CloudCounters> shown;
  auto options = OptionsFor(a_);
  options.update_mainform_info = [&] {
    ++readouts;
    return common::Status::Ok();
  };
  options.show_counters = [&](CloudCounters c) {
    shown.push_back(c);
    return common::Status::Ok();
  };
  options.pause = [&](std::chrono::milliseconds d) {
    EXPECT_EQ(d, std::chrono::milliseconds(600000));
    ++pauses;
    if (pauses == 2) server_->Stop();  // the service goes down during the second pause
    return true;
  };
  CloudWorker worker(options, true);
  worker.Run();  // returns once a cycle fails
  EXPECT_EQ(readouts, 3);
  EXPECT_EQ(pauses, 2);
  ASSERT_EQ(shown.size(), 2u);  // the third cycle's account read failed
  EXPECT_EQ(shown[0].cloud_put, 0);
  EXPECT_EQ(shown[1].cloud_put, 2);  // the first cycle's contribution, read back
  EXPECT_FALSE(worker.last_read_ok());
}

TEST_F(ExchangeTest, CloudSettingsAreCheckedAndStoredWithTheKeyOnlyMasked) {
  const manager::CloudSettings good{" https://proxy.example/q ", "12.abcdef"};
  ASSERT_TRUE(manager::WriteCloudSettings(a_.link, good).ok());
  auto back = manager::ReadCloudSettings(a_.link);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->host, "https://proxy.example/q");
  EXPECT_EQ(back->key, "12.abcdef");
  EXPECT_EQ(manager::MaskedKey(back->key), "●●●●●●●●●");

  const manager::CloudSettings bad[] = {
      {"ftp://x", "k"},
      {"host/path", "k"},
      {"host", "has blank"},
      {"host", "line\nbreak"},
      {"host", std::string(300, 'k')},
  };
  for (const auto& s : bad) EXPECT_FALSE(manager::WriteCloudSettings(a_.link, s).ok()) << s.host << " " << s.key;
  EXPECT_EQ(manager::ReadCloudSettings(a_.link)->key, "12.abcdef");
}

TEST_F(ExchangeTest, StopEndsTheWorkerInItsPauseAndARefusedHandOverEndsIt) {
  std::atomic<int> cycles{0};
  auto options = OptionsFor(a_);
  options.pause = nullptr;  // the real ten-minute pause, cut short by a stop
  options.update_mainform_info = [&] {
    ++cycles;
    return common::Status::Ok();
  };
  auto thread = manager::Run_cloud(options, true);
  testing_support::WaitUntil([&] { return cycles > 0; });
  EXPECT_EQ(cycles, 1);
  thread->RequestStop();
  EXPECT_TRUE(thread->WaitFinished(std::chrono::seconds(2)));

  // The console refuses the counters (it is closing): the cycle goes no
  // further than the account read.
  cloud_db_->Exec("INSERT INTO `spiders` (`tag`) VALUES ('new')");
  options = OptionsFor(a_);
  options.show_counters = [](CloudCounters) { return common::Status::Unavailable("console closing"); };
  CloudWorker worker(options, true);
  worker.Run();
  EXPECT_EQ(a_.db->Scalar("SELECT COUNT(*) FROM `spiders`"), "0");
}

}  // namespace
}  // namespace cloud_testing
