/*
 * Runs the scheduler against a CertStore on the test database, with a manual clock and a fake
 * certificate source in place of a CA. Tests put rows in the store, run passes by hand and then
 * compare the fake's list of orders, the pass report and the rows left behind. Schedulers made in
 * one test share store, source and clock, so two of them behave like two kernels of a group.
 */
#include "kernel/tls/order_scheduler.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/manual_clock.h"
#include "support/test_db.h"

namespace quillon::tls {
namespace {

using testing_support::DbTest;
using testing_support::ManualClock;
using namespace std::chrono_literals;

constexpr int64_t kDay = 24 * 3600;
// With 90 days, renewal falls due when 30 days are left, that is 60 days after the start.
constexpr int64_t kLifetime = 90 * kDay;

// Certificates on demand: valid from now for kLifetime, or a failure for
// the hosts told to fail. Counts the orders per host.
class FakeSource : public CertificateSource {
 public:
  explicit FakeSource(const common::Clock& clock) : clock_(clock) {}
  common::Result<IssuedCertificate> Obtain(const std::string& host) override {
    std::lock_guard<std::mutex> lock(mu_);
    ++calls_[host];
    // Failing orders are counted and listed too, as this comes before the failure check.
    order_.push_back(host);
    if (failing_.contains(host)) return common::Status::Unavailable("connection refused by the CA");
    const int64_t now = clock_.WallSeconds();
    return IssuedCertificate{"chain of " + host + " at " + std::to_string(now), "key", now, now + kLifetime};
  }
  int calls(const std::string& host) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[host];
  }
  // Tests touch failing_ and order_ without the lock, so only while no pass is running.
  std::set<std::string> failing_;
  std::vector<std::string> order_;

 private:
  const common::Clock& clock_;
  std::mutex mu_;
  std::map<std::string, int> calls_;
};

class OrderSchedulerTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // Built here rather than in an initializer because it takes the pool after the base class has
    // been set up.
    store_ = std::make_unique<CertStore>(&pool(), &seal_);
  }
  std::unique_ptr<OrderScheduler> Make(SchedulerOptions o = {}) {
    return std::make_unique<OrderScheduler>(store_.get(), &source_, clock_, o);
  }
  int64_t Now() const { return clock_.WallSeconds(); }
  static bool Holds() { return true; }

  // Declared before source_, which keeps a reference to it.
  ManualClock clock_;
  FakeSource source_{clock_};
  KeySeal seal_ = KeySeal::FromRawKey(std::string(KeySeal::kKeyBytes, 'o')).value();
  std::unique_ptr<CertStore> store_;
};

TEST_F(OrderSchedulerTest, OrdersWhatIsDueAndNothingElse) {
  const int64_t now = Now();
  auto cert = [&](int64_t not_before) { return IssuedCertificate{"chain", "key", not_before, not_before + kLifetime}; };
  // One row of the table: `listed` puts the host in the map, `setup` writes its store row,
  // `ordered` is what the pass should do. renew.example started 61 days ago and has 29 left, so it
  // is due; fresh.example has 89. The imported and removed hosts have one day left, so only the
  // import or the missing map entry holds them back. waiting.example may be tried in 60 seconds,
  // retry.example right now.
  struct Case {
    const char* host;
    bool listed;
    std::function<void()> setup;
    bool ordered;
  } cases[] = {
      {"new.example", true, [] {}, true},
      {"unlisted.example", false, [] {}, false},
      {"fresh.example", true, [&] { ASSERT_TRUE(store_->SaveOrdered("fresh.example", cert(now - kDay), 1).ok()); },
       false},
      {"renew.example", true,
       [&] { ASSERT_TRUE(store_->SaveOrdered("renew.example", cert(now - kLifetime * 2 / 3 - kDay), 1).ok()); }, true},
      {"expired.example", true,
       [&] { ASSERT_TRUE(store_->SaveOrdered("expired.example", cert(now - 2 * kLifetime), 1).ok()); }, true},
      {"removed.example", false,
       [&] { ASSERT_TRUE(store_->SaveOrdered("removed.example", cert(now - kLifetime + kDay), 1).ok()); }, false},
      {"imported.example", true,
       [&] { ASSERT_TRUE(store_->Import("imported.example", cert(now - kLifetime + kDay), 1).ok()); }, false},
      {"a.wild.example", true, [&] { ASSERT_TRUE(store_->Import("*.wild.example", cert(now - kDay), 1).ok()); }, false},
      {"waiting.example", true,
       [&] { ASSERT_TRUE(store_->RecordFailure("waiting.example", "x", now + 60, 1, 1).ok()); }, false},
      {"retry.example", true, [&] { ASSERT_TRUE(store_->RecordFailure("retry.example", "x", now, 1, 1).ok()); }, true},
      {"wished.unlisted", false, [&] { ASSERT_TRUE(store_->Want("wished.unlisted", now).ok()); }, false},
      {"asked.example", true,
       [&] {
         // With 89 days left this one is due only through the request that follows.
         ASSERT_TRUE(store_->SaveOrdered("asked.example", cert(now - kDay), 1).ok());
         ASSERT_TRUE(store_->RequestRenewal("asked.example", now).ok());
       },
       true},
  };
  std::vector<std::string> listed;
  for (const Case& c : cases) {
    c.setup();
    if (c.listed) listed.push_back(c.host);
  }
  SchedulerOptions o;
  // High enough that the limit per pass does not hide a host that is due.
  o.orders_per_pass = 100;
  auto scheduler = Make(o);
  scheduler->SetHosts(listed);
  auto report = scheduler->Pass(Holds);
  ASSERT_TRUE(report.ok()) << report.status().message();
  for (const Case& c : cases) EXPECT_EQ(source_.calls(c.host), c.ordered ? 1 : 0) << c.host;
  // Neither has a certificate or a wish, so they tie on rank and key and come out by name.
  EXPECT_EQ(report->obtained, (std::vector<std::string>{"new.example", "retry.example"}));
  // asked.example expires last yet comes first, so the request must count as a wish (rank 0); the
  // other two follow by expiry.
  EXPECT_EQ(report->renewed, (std::vector<std::string>{"asked.example", "expired.example", "renew.example"}));
  EXPECT_FALSE(store_->Find("wished.unlisted").value()->wanted_at.has_value()) << "a wish outside the map is dropped";
  // The fake's chains begin with "chain of", so a bare "chain" shows the import was not replaced.
  EXPECT_EQ(store_->Find("imported.example").value()->chain_pem, "chain");
  // Everything due was done, the operator's renewal too: the next pass
  // orders nothing.
  ASSERT_TRUE(scheduler->Pass(Holds).ok());
  // Two obtained and three renewed, all from the first pass.
  EXPECT_EQ(source_.order_.size(), 5u);
}

TEST_F(OrderSchedulerTest, AHandshakeMovesItsHostAheadOnceHoweverManyCome) {
  SchedulerOptions o;
  // One order per pass makes the sequence visible.
  o.orders_per_pass = 1;
  auto scheduler = Make(o);
  scheduler->SetHosts({"a.example", "b.example", "c.example"});
  std::vector<std::thread> handshakes;
  for (int i = 0; i < 8; ++i) {
    handshakes.emplace_back([&, i] {
      // Both spellings fold to c.example, so all 160 calls are for one host.
      for (int j = 0; j < 20; ++j) EXPECT_TRUE(scheduler->Want(i % 2 ? "WWW.C.example" : "c.example.").ok());
      EXPECT_TRUE(scheduler->Want("not-in-map.example").ok());
    });
  }
  for (auto& t : handshakes) t.join();
  EXPECT_FALSE(store_->Find("not-in-map.example").value().has_value());

  ASSERT_TRUE(scheduler->Pass(Holds).ok());
  // By name alone a.example would have come first.
  EXPECT_EQ(source_.order_, (std::vector<std::string>{"c.example"}));
  // Two of these passes order a.example and b.example; the other three find nothing due.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(scheduler->Pass(Holds).ok());
  EXPECT_EQ(source_.calls("c.example"), 1);
  EXPECT_EQ(source_.order_.size(), 3u);

  // A second kernel's handshakes reach the lease holder through the store.
  OrderScheduler other_kernel(store_.get(), &source_, clock_);
  // Want checks the map of the scheduler it is called on, so this one needs the host as well.
  other_kernel.SetHosts({"d.example"});
  scheduler->SetHosts({"a.example", "b.example", "c.example", "d.example", "e.example"});
  ASSERT_TRUE(other_kernel.Want("d.example").ok());
  ASSERT_TRUE(scheduler->Pass(Holds).ok());
  EXPECT_EQ(source_.order_.back(), "d.example");
}

TEST_F(OrderSchedulerTest, PacesOrdersWithinTheWindowAndOnlyWithTheLease) {
  SchedulerOptions o;
  o.max_orders = 3;
  o.window = 3h;
  o.orders_per_pass = 100;
  auto scheduler = Make(o);
  scheduler->SetHosts({"a.example", "b.example", "c.example", "d.example", "e.example"});
  ASSERT_TRUE(scheduler->Pass([] { return false; }).ok());
  EXPECT_TRUE(source_.order_.empty()) << "no lease, no order";
  EXPECT_TRUE(store_->TicketKeys().value().empty()) << "nor a ticket key";

  ASSERT_TRUE(scheduler->Pass(Holds).ok());
  // Five hosts are due, but max_orders stops the pass after three.
  EXPECT_EQ(source_.order_.size(), 3u);
  EXPECT_EQ(store_->TicketKeys().value().size(), 1u);
  clock_.Advance(2h);
  ASSERT_TRUE(scheduler->Pass(Holds).ok());
  // Two hours on, the three orders are still inside the window.
  EXPECT_EQ(source_.order_.size(), 3u);
  clock_.Advance(1h + 1s);
  ASSERT_TRUE(scheduler->Pass(Holds).ok());
  // One second past three hours they have left it, which makes room for the remaining two.
  EXPECT_EQ(source_.order_.size(), 5u);

  // A kernel taking the lease over counts the orders the store recorded.
  auto successor = Make(o);
  successor->SetHosts({"f.example", "g.example", "h.example", "i.example"});
  ASSERT_TRUE(successor->Pass(Holds).ok());
  // The rows of d.example and e.example still count although the successor's map lacks them: two
  // of three places are taken, so just one order fits.
  EXPECT_EQ(source_.order_.size(), 6u);

  // The lease lost during a pass stops it before the next order.
  int asked = 0;
  clock_.Advance(3h + 1s);
  // The first yes admits the pass, the second the first order; the third question gets a no, so
  // one order is made although the window is empty again.
  ASSERT_TRUE(successor->Pass([&] { return ++asked <= 2; }).ok());
  EXPECT_EQ(source_.order_.size(), 7u);
}

TEST_F(OrderSchedulerTest, AFailingHostBacksOffDoublingUpToADayAndKeepsTheReason) {
  auto scheduler = Make();
  scheduler->SetHosts({"down.example"});
  source_.failing_ = {"down.example"};
  // The default five minutes doubled each time; the tenth would be 153600 seconds and is cut to a
  // day, and the eleventh shows it stays there.
  const int64_t expected_pauses[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 76800, kDay, kDay};
  for (int64_t pause : expected_pauses) {
    const int calls = source_.calls("down.example");
    auto report = scheduler->Pass(Holds);
    ASSERT_TRUE(report.ok());
    ASSERT_EQ(source_.calls("down.example"), calls + 1) << pause;
    ASSERT_EQ(report->failed.size(), 1u);
    const CertificateRecord row = store_->Find("down.example").value().value();
    EXPECT_EQ(row.next_try - Now(), pause);
    EXPECT_EQ(row.state, CertState::kFailed);
    EXPECT_EQ(row.last_error, "connection refused by the CA");
    // Stops one second short of next_try; the second added at the end of the loop lands exactly on
    // it, which is already late enough to order.
    clock_.Advance(std::chrono::seconds(pause - 1));
    ASSERT_TRUE(scheduler->Pass(Holds).ok());
    EXPECT_EQ(source_.calls("down.example"), calls + 1) << "not before its time: " << pause;
    clock_.Advance(1s);
  }
  source_.failing_.clear();
  auto report = scheduler->Pass(Holds);
  ASSERT_TRUE(report.ok());
  // Obtained, not renewed: the host never had a certificate before.
  EXPECT_EQ(report->obtained, std::vector<std::string>{"down.example"});
  const CertificateRecord row = store_->Find("down.example").value().value();
  EXPECT_EQ(row.state, CertState::kValid);
  // Success resets the step, so a later failure would start again at the first pause.
  EXPECT_EQ(row.backoff_step, 0);
  EXPECT_EQ(row.last_error, "");
}

}  // namespace
}  // namespace quillon::tls
