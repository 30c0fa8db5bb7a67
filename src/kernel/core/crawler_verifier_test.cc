// The crawler verifier against a real DNS server: a dnsmasq the test starts
// on a free loopback port with the PTR and address records below and no
// upstream, so every other name is NXDOMAIN. Time-outs come from a UDP
// socket that never answers. Lookups are driven by RunOnce; the verdicts'
// expiry by a ManualClock.
#include "kernel/core/crawler_verifier.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/manual_clock.h"
#include "support/wait_until.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;

// A loopback port free for both UDP and TCP right now.
uint16_t FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    const int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(u, reinterpret_cast<sockaddr*>(&a), &len);
    const int t = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool tcp_free = ::bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(t);
    ::close(u);
    if (tcp_free) return ntohs(a.sin_port);
  }
  return 0;
}

bool TcpOpen(uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(s);
  return ok;
}

// dnsmasq in the foreground, answering only from its own records.
class Dnsmasq {
 public:
  explicit Dnsmasq(const std::vector<std::string>& records) : port_(FreePort()) {
    pid_file_ = "/tmp/quillon_dnsmasq_" + std::to_string(::getpid()) + "_" + std::to_string(port_) + ".pid";
    std::vector<std::string> args = {"dnsmasq",
                                     "--keep-in-foreground",
                                     "--conf-file=/dev/null",
                                     "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1",
                                     "--bind-interfaces",
                                     "--no-resolv",
                                     "--no-hosts",
                                     "--local=/arpa/",
                                     "--local=/com/",
                                     "--local=/ru/",
                                     "--local-ttl=300",
                                     "--pid-file=" + pid_file_,
                                     "--log-facility=/dev/null"};
    // Its own user: a change of user would clear the parent-death signal.
    if (const passwd* pw = ::getpwuid(::geteuid())) args.push_back(std::string("--user=") + pw->pw_name);
    args.insert(args.end(), records.begin(), records.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // A child of its own that ends with the test, however the test ends.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      ::execvp("dnsmasq", argv.data());
      ::_exit(127);
    }
  }
  ~Dnsmasq() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    ::unlink(pid_file_.c_str());
  }
  bool Ready() const {
    return pid_ > 0 && testing_support::WaitUntil([&] { return TcpOpen(port_); });
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  uint16_t port_;
  std::string pid_file_;
  pid_t pid_ = -1;
};

size_t Crawler(std::string_view name) {
  for (size_t i = 0; i < KnownCrawlers().size(); ++i) {
    if (KnownCrawlers()[i].name == name) return i;
  }
  ADD_FAILURE() << "no crawler " << name;
  return 0;
}

class CrawlerVerifierTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dns_ = new Dnsmasq({
        // Googlebot at .1, both ways.
        "--ptr-record=1.2.0.192.in-addr.arpa,crawl-1.googlebot.com",
        "--host-record=crawl-1.googlebot.com,192.0.2.1",
        // A name outside the domains, and one that only looks like it.
        "--ptr-record=2.2.0.192.in-addr.arpa,host.example.com",
        "--ptr-record=5.2.0.192.in-addr.arpa,crawl.evilgooglebot.com",
        // A name in the domain that points elsewhere.
        "--ptr-record=3.2.0.192.in-addr.arpa,crawl-3.googlebot.com",
        "--host-record=crawl-3.googlebot.com,192.0.2.99",
        // A name in the domain with no address at all.
        "--ptr-record=6.2.0.192.in-addr.arpa,spider-6.yandex.ru",
        // Bingbot over IPv6.
        "--ptr-record=1.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.0.8.b.d.0.1.0.0.2.ip6.arpa,msn-1.search.msn.com",
        "--host-record=msn-1.search.msn.com,2001:db8::1",
    });
  }
  static void TearDownTestSuite() {
    delete dns_;
    dns_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(dns_->Ready()) << "dnsmasq did not start (scripts/install-deps)"; }

  std::unique_ptr<CrawlerVerifier> Make(VerifierSettings s = {}) {
    if (s.resolver.empty()) s.resolver = dns_->address();
    s.timeout = 300ms;
    auto v = CrawlerVerifier::Create(s, &visits_, clock_);
    EXPECT_TRUE(v.ok()) << v.status().message();
    return v.ok() ? std::move(v).value() : nullptr;
  }
  // Runs passes until `address` has a verdict for `crawler` (bounded).
  CrawlerVerdict Settle(CrawlerVerifier& v, size_t crawler, const std::string& address) {
    CrawlerVerdict verdict = CrawlerVerdict::kPending;
    testing_support::WaitUntil([&] {
      v.RunOnce(20ms);
      verdict = v.Check(crawler, address, 1, kDay);
      return verdict != CrawlerVerdict::kPending;
    });
    return verdict;
  }

  static constexpr int32_t kDay = 20261216;
  static Dnsmasq* dns_;
  testing_support::ManualClock clock_;
  CrawlerVisits visits_{clock_};
};

Dnsmasq* CrawlerVerifierTest::dns_ = nullptr;

TEST_F(CrawlerVerifierTest, VerdictsByReverseAndForwardLookup) {
  auto v = Make();
  ASSERT_TRUE(v);
  const struct {
    const char* what;
    const char* crawler;
    const char* address;
    CrawlerVerdict verdict;
  } cases[] = {
      {"genuine", "googlebot", "192.0.2.1", CrawlerVerdict::kGenuine},
      {"genuine over IPv6", "bingbot", "2001:db8::1", CrawlerVerdict::kGenuine},
      {"another engine's claim on the same address", "bingbot", "192.0.2.1", CrawlerVerdict::kFake},
      {"reverse name outside the domains", "googlebot", "192.0.2.2", CrawlerVerdict::kFake},
      {"reverse name only looks like it", "googlebot", "192.0.2.5", CrawlerVerdict::kFake},
      {"forward lookup gives another address", "googlebot", "192.0.2.3", CrawlerVerdict::kFake},
      {"no reverse name (NXDOMAIN)", "googlebot", "192.0.2.4", CrawlerVerdict::kFake},
      {"reverse name without an address", "yandexbot", "192.0.2.6", CrawlerVerdict::kFake},
      {"an engine without a published rule", "duckduckbot", "192.0.2.1", CrawlerVerdict::kUnknown},
      {"not an address", "googlebot", "unknown", CrawlerVerdict::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Settle(*v, Crawler(c.crawler), c.address), c.verdict) << c.what;
  }
  EXPECT_EQ(v->stats().in_flight, 0u);
}

// A visit is counted verified once, whether the verdict was known at the
// request or came later; fake claims never are.
TEST_F(CrawlerVerifierTest, VisitsWaitForTheVerdict) {
  auto v = Make();
  ASSERT_TRUE(v);
  const size_t google = Crawler("googlebot");
  EXPECT_EQ(v->Check(google, "192.0.2.1", 7, kDay), CrawlerVerdict::kPending);
  EXPECT_EQ(v->Check(google, "192.0.2.1", 8, kDay), CrawlerVerdict::kPending);  // joins the same lookup
  EXPECT_EQ(v->Check(google, "192.0.2.2", 7, kDay), CrawlerVerdict::kPending);
  EXPECT_EQ(visits_.PendingVerified(), 0u);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    v->RunOnce(20ms);
    return v->stats().genuine + v->stats().fake == 2;
  }));
  EXPECT_EQ(v->stats().lookups, 2u);
  EXPECT_EQ(visits_.PendingVerified(), 2u);
  EXPECT_EQ(v->Check(google, "192.0.2.1", 7, kDay), CrawlerVerdict::kGenuine);  // counted at once
  EXPECT_EQ(v->Check(google, "192.0.2.2", 7, kDay), CrawlerVerdict::kFake);
  EXPECT_EQ(visits_.PendingVerified(), 3u);
  EXPECT_EQ(v->stats().lookups, 2u);
}

TEST_F(CrawlerVerifierTest, VerdictsExpireWithTheRecordsTtl) {
  auto v = Make();
  ASSERT_TRUE(v);
  const size_t google = Crawler("googlebot");
  ASSERT_EQ(Settle(*v, google, "192.0.2.1"), CrawlerVerdict::kGenuine);
  ASSERT_EQ(Settle(*v, google, "192.0.2.4"), CrawlerVerdict::kFake);  // NXDOMAIN: kNegativeTtl
  const uint64_t lookups = v->stats().lookups;
  clock_.Advance(299s);  // the records' TTL is 300 s
  EXPECT_EQ(v->Check(google, "192.0.2.1", 1, kDay), CrawlerVerdict::kGenuine);
  EXPECT_EQ(v->stats().lookups, lookups);
  clock_.Advance(2s);
  EXPECT_EQ(v->Check(google, "192.0.2.1", 1, kDay), CrawlerVerdict::kPending);
  EXPECT_EQ(v->Check(google, "192.0.2.4", 1, kDay), CrawlerVerdict::kFake);  // not yet expired
  EXPECT_EQ(Settle(*v, google, "192.0.2.1"), CrawlerVerdict::kGenuine);
  EXPECT_EQ(v->stats().lookups, lookups + 1);
  clock_.Advance(CrawlerVerifier::kNegativeTtl);
  EXPECT_EQ(v->Check(google, "192.0.2.4", 1, kDay), CrawlerVerdict::kPending);
}

// A server that never answers: neither genuine nor fake, and asked again
// only after kRetryUnknown.
TEST_F(CrawlerVerifierTest, TimeOutIsUnknownAndRetriedLater) {
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&a), &len);
  VerifierSettings s;
  s.resolver = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  auto v = Make(s);
  ASSERT_TRUE(v);
  const size_t google = Crawler("googlebot");
  EXPECT_EQ(Settle(*v, google, "192.0.2.1"), CrawlerVerdict::kUnknown);
  EXPECT_EQ(v->stats().unknown, 1u);
  EXPECT_EQ(visits_.PendingVerified(), 0u);
  clock_.Advance(CrawlerVerifier::kRetryUnknown - 1s);
  EXPECT_EQ(v->Check(google, "192.0.2.1", 1, kDay), CrawlerVerdict::kUnknown);
  clock_.Advance(2s);
  EXPECT_EQ(v->Check(google, "192.0.2.1", 1, kDay), CrawlerVerdict::kPending);
  ::close(silent);
}

// A flood of distinct addresses: lookups run at most max_in_flight at once,
// at most max_queued wait, the rest are only claimed; the cache keeps at
// most max_cached verdicts.
TEST_F(CrawlerVerifierTest, FloodOfAddressesStaysWithinTheCaps) {
  VerifierSettings s;
  s.max_in_flight = 4;
  s.max_queued = 50;
  s.max_cached = 40;
  auto v = Make(s);
  ASSERT_TRUE(v);
  const size_t google = Crawler("googlebot");
  size_t pending = 0;
  for (int i = 0; i < 400; ++i) {
    const std::string address = "198.51." + std::to_string(100 + i / 250) + "." + std::to_string(i % 250);
    if (v->Check(google, address, 1, kDay) == CrawlerVerdict::kPending) ++pending;
  }
  EXPECT_EQ(pending, 50u);
  EXPECT_EQ(v->stats().dropped, 350u);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    v->RunOnce(20ms);
    const auto st = v->stats();
    return st.lookups == 50 && st.in_flight == 0;
  }));
  const auto st = v->stats();
  EXPECT_EQ(st.max_in_flight, 4u);
  EXPECT_EQ(st.fake, 50u);  // NXDOMAIN, every one
  EXPECT_LE(st.cached, 40u);
}

// New lookups start at most max_lookups_per_second, with bursts of one
// second's worth; a claim beyond that is neither queued nor remembered, and
// asked again when a later request brings it. Nothing here reaches the DNS
// server: RunOnce is never called, the clock alone decides.
TEST_F(CrawlerVerifierTest, LookupsPerSecondAreBounded) {
  VerifierSettings s;
  s.max_lookups_per_second = 10;
  auto v = Make(s);
  ASSERT_TRUE(v);
  const size_t google = Crawler("googlebot");
  int next = 0;
  auto address = [](int i) { return "198.51.100." + std::to_string(i); };
  const struct {
    const char* what;
    std::chrono::milliseconds advance;
    int fresh;  // distinct new addresses claimed
    int pending;
  } steps[] = {
      {"a burst: one second's worth", 0ms, 25, 10},
      {"the same second: nothing left", 0ms, 5, 0},
      {"half a second later: half a second's worth", 500ms, 10, 5},
      {"a long pause allows one second's worth, not more", 60s, 30, 10},
      {"a tenth of a second: one", 100ms, 3, 1},
  };
  uint64_t refused = 0;
  for (const auto& step : steps) {
    clock_.Advance(step.advance);
    int pending = 0;
    for (int i = 0; i < step.fresh; ++i) {
      if (v->Check(google, address(next++), 1, kDay) == CrawlerVerdict::kPending) ++pending;
    }
    EXPECT_EQ(pending, step.pending) << step.what;
    refused += static_cast<uint64_t>(step.fresh - step.pending);
    EXPECT_EQ(v->stats().over_rate, refused) << step.what;
  }
  // Claims on addresses already pending take nothing from the rate.
  EXPECT_EQ(v->Check(google, address(0), 2, kDay), CrawlerVerdict::kPending);
  EXPECT_EQ(v->stats().over_rate, refused);
  // A refused claim was not remembered: a second later it is looked up.
  EXPECT_EQ(v->Check(google, address(10), 1, kDay), CrawlerVerdict::kUnknown);
  clock_.Advance(1s);
  EXPECT_EQ(v->Check(google, address(10), 1, kDay), CrawlerVerdict::kPending);
  EXPECT_EQ(v->stats().dropped, 0u);
}

// The verifier's own thread: a claim made while it sleeps idle wakes it, and
// claims made while it is busy with lookups are taken by its next pass.
TEST_F(CrawlerVerifierTest, ThreadTakesClaimsWhetherIdleOrBusy) {
  auto v = Make();
  ASSERT_TRUE(v);
  v->Start();
  const size_t google = Crawler("googlebot");
  EXPECT_EQ(v->Check(google, "192.0.2.1", 1, kDay), CrawlerVerdict::kPending);
  ASSERT_TRUE(testing_support::WaitUntil([&] { return v->stats().genuine == 1; }));
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(v->Check(google, "198.51.100." + std::to_string(i), 1, kDay), CrawlerVerdict::kPending);
  }
  EXPECT_EQ(v->Check(google, "2001:db8::1", 1, kDay), CrawlerVerdict::kPending);
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    const auto st = v->stats();
    return st.fake == 21 && st.in_flight == 0;
  }));
  v->Stop();
  EXPECT_EQ(v->stats().lookups, 22u);
}

// QUILLON_CRAWLER_VERIFY_RATE: a positive count, or the default kept with a
// line for the operator.
TEST(VerifierSettingsTest, LookupRateFromTheEnvironment) {
  const struct {
    const char* value;  // nullptr: not set
    size_t rate;
    bool problem;
  } cases[] = {
      {nullptr, VerifierSettings::kDefaultLookupsPerSecond, false},
      {"", VerifierSettings::kDefaultLookupsPerSecond, false},
      {"50", 50, false},
      {"0", VerifierSettings::kDefaultLookupsPerSecond, true},
      {"-5", VerifierSettings::kDefaultLookupsPerSecond, true},
      {"fast", VerifierSettings::kDefaultLookupsPerSecond, true},
  };
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("QUILLON_CRAWLER_VERIFY_RATE", c.value, 1);
    } else {
      ::unsetenv("QUILLON_CRAWLER_VERIFY_RATE");
    }
    std::string problems;
    const VerifierSettings s = VerifierSettings::FromEnvironment(&problems);
    const std::string shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(s.max_lookups_per_second, c.rate) << shown;
    EXPECT_EQ(problems.find("QUILLON_CRAWLER_VERIFY_RATE") != std::string::npos, c.problem)
        << shown << ": " << problems;
  }
  ::unsetenv("QUILLON_CRAWLER_VERIFY_RATE");
}

// An expired verdict is asked again under the same bound; while over it the
// claim is unknown, as any other beyond the bound.
TEST_F(CrawlerVerifierTest, ExpiredVerdictsWaitForTheRateToo) {
  VerifierSettings s;
  s.max_lookups_per_second = 2;
  auto v = Make(s);
  ASSERT_TRUE(v);
  const size_t google = Crawler("googlebot");
  ASSERT_EQ(Settle(*v, google, "192.0.2.4"), CrawlerVerdict::kFake);
  clock_.Advance(CrawlerVerifier::kNegativeTtl);
  EXPECT_EQ(v->Check(google, "198.51.100.1", 1, kDay), CrawlerVerdict::kPending);
  EXPECT_EQ(v->Check(google, "198.51.100.2", 1, kDay), CrawlerVerdict::kPending);
  EXPECT_EQ(v->Check(google, "192.0.2.4", 1, kDay), CrawlerVerdict::kUnknown);
  clock_.Advance(500ms);
  EXPECT_EQ(v->Check(google, "192.0.2.4", 1, kDay), CrawlerVerdict::kPending);
  EXPECT_EQ(Settle(*v, google, "192.0.2.4"), CrawlerVerdict::kFake);
}

}  // namespace
}  // namespace quillon
