// The kernel binary's metrics endpoint and access log, as an operator uses
// them: counters move with real requests, the exposition passes promtool,
// every answer gets its access log line and SIGUSR1 (logrotate's
// postrotate) moves the log to a new file. Also the request kinds the
// counters are kept by.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>

#include "common/net/http_client.h"
#include "kernel/app/kernel_metrics.h"
#include "kernel/app/testing/kernel_process.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_kernel::FreePort;
using testing_kernel::ReadFile;
using testing_kernel::WriteFile;
using testing_support::WaitUntil;

// Both sides go through RequestKindName, so a failed case prints kind names instead of
// enumerators.
TEST(RequestKinds, ByPathAndRedirectStatus) {
  // The status can outrank the path: "/" is home with 200 but a redirect with 301, and "/list"
  // likewise with 308. A 304 is no redirect, so the template image stays static. Near misses count
  // as other: "/static" lacks the slash that "/static/a.css" has, and "/newsx" only begins like
  // "/news".
  const std::tuple<const char*, int, RequestKind> cases[] = {
      {"/", 200, RequestKind::kHome},
      {"/index.html", 500, RequestKind::kHome},
      {"/list", 200, RequestKind::kList},
      {"/news", 200, RequestKind::kArticle},
      {"/articles", 404, RequestKind::kArticle},
      {"/robots.txt", 200, RequestKind::kRobots},
      {"/sitemap.xml", 200, RequestKind::kSitemap},
      {"/sitemap-3.xml", 200, RequestKind::kSitemap},
      {"/static/a.css", 200, RequestKind::kStatic},
      {"/templates/x/a.png", 304, RequestKind::kStatic},
      {"/", 301, RequestKind::kRedirect},
      {"/list", 308, RequestKind::kRedirect},
      {"/static", 200, RequestKind::kOther},
      {"/newsx", 404, RequestKind::kOther},
      {"", 400, RequestKind::kOther},
  };
  for (const auto& [path, status, kind] : cases) {
    EXPECT_EQ(RequestKindName(ClassifyRequest(path, status)), RequestKindName(kind)) << path << " " << status;
  }
}

// The value of the sample `series` (name and labels as written), -1 when
// absent.
double Sample(const std::string& text, const std::string& series) {
  // The leading newline ties the match to the start of a line and the trailing space to the end of
  // the series, so neither a comment line nor a longer name matches. A sample on the very first
  // line of the text would not be found.
  const size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return -1;
  // The 2 skips the newline and the space around the series: for "up" in "\nup 3" the match is at
  // 0 and the number starts at 0 + 2 + 2 = 4.
  return std::stod(text.substr(at + series.size() + 2));
}

// Gives back an empty string when promtool exits with zero, otherwise what it wrote to both output
// streams. The two scratch files stay in `dir`, which the fixture removes.
std::string PromtoolProblems(const fs::path& dir, const std::string& text) {
  WriteFile(dir / "scrape.txt", text);
  const std::string command = std::string(QUILLON_PROMTOOL) + " check metrics < " + (dir / "scrape.txt").string() +
                              " > " + (dir / "promtool.txt").string() + " 2>&1";
  return std::system(command.c_str()) == 0 ? "" : ReadFile(dir / "promtool.txt");
}

// Gives each test a database with one served domain and a fresh working folder holding config.txt,
// one template and an empty static folder.
class ObservabilityTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    database().Exec(
        "INSERT INTO `domains` (`domain`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,"
        "`title`,`work`) VALUES ('a.example','i.html','i.html','i.html','/news?id=',12,'A','yes')");
    // The process id keeps test processes that run side by side out of each other's folders; the
    // removal below clears what an earlier run with the same id may have left.
    folder_ = fs::temp_directory_path() / ("quillon_observability_" + std::to_string(getpid()));
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "templates");
    fs::create_directories(folder_ / "static");
    WriteFile(folder_ / "templates" / "i.html", "page {{.header.Title}}");
    WriteFile(folder_ / "config.txt", database().connection_string() + "\r\n");
  }
  void TearDown() override {
    // Each test's kernel is a local variable, so it is destroyed before its working folder goes.
    fs::remove_all(folder_);
    DbTest::TearDown();
  }
  fs::path folder_;
};

TEST_F(ObservabilityTest, MetricsMoveWithRequestsAndTheAccessLogFollowsLogrotate) {
  const int port = FreePort();
  const int metrics_port = FreePort();
  ASSERT_NE(port, 0);
  ASSERT_NE(metrics_port, 0);
  const fs::path log = folder_ / "access.log";
  testing_kernel::KernelProcess kernel(folder_, "127.0.0.1:" + std::to_string(port),
                                       {{"QUILLON_ROLE", "serve"},
                                        {"QUILLON_CONSOLE_LOG", ""},
                                        {"QUILLON_ACCESS_LOG", log.string()},
                                        {"QUILLON_TRUSTED_PROXIES", "127.0.0.1"},
                                        {"QUILLON_METRICS_LISTEN", "127.0.0.1:" + std::to_string(metrics_port)}});
  net::HttpClient client;
  const std::string site = "http://127.0.0.1:" + std::to_string(port);
  // A failed exchange gives 0 rather than a test failure, so the same helper can poll a kernel
  // that is not listening yet. The quotes in the agent are there for the escaping check on the
  // log.
  auto get = [&](const std::string& path, const std::string& host = "a.example") {
    auto r = client.Send({.url = site + path, .headers = {"Host: " + host, "User-Agent: test \"agent\""}});
    return r.ok() ? r->status : 0;
  };
  auto scrape = [&] {
    auto r = client.Send({.url = "http://127.0.0.1:" + std::to_string(metrics_port) + "/metrics"});
    return r.ok() && r->status == 200 ? r->body : std::string();
  };
  // Each successful poll is itself a counted and logged home request, so the later checks on home
  // pages work from the count read here, not from zero.
  ASSERT_TRUE(WaitUntil([&] { return get("/") == 200; }, 20s)) << kernel.out() << kernel.err();

  const std::string before = scrape();
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(PromtoolProblems(folder_, before), "") << before;
  const std::string home = "quillon_http_requests_total{kind=\"home\",code=\"2xx\"}";
  const std::string missing = "quillon_http_requests_total{kind=\"other\",code=\"4xx\"}";
  const double home_before = Sample(before, home);
  EXPECT_GE(home_before, 1);

  // The sites' port never answers /metrics.
  EXPECT_EQ(get("/metrics"), 404);
  // Together with the 404 above and the robots request below this makes five requests between the
  // two scrapes.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get("/"), 200);
  EXPECT_EQ(get("/robots.txt"), 200);

  const std::string after = scrape();
  EXPECT_EQ(PromtoolProblems(folder_, after), "") << after;
  EXPECT_EQ(Sample(after, home), home_before + 3) << after;
  // An exact 1 is possible because the start-up polls asked for "/" and so never add to the
  // "other" kind; the request for /metrics is the one counted here.
  EXPECT_EQ(Sample(after, missing), 1) << after;
  EXPECT_EQ(Sample(after, "quillon_http_requests_total{kind=\"robots\",code=\"2xx\"}"), 1) << after;
  EXPECT_GE(Sample(after, "quillon_http_request_duration_seconds_count{kind=\"home\"}"), home_before + 3) << after;
  EXPECT_GE(Sample(after, "quillon_http_requests_last_minute"), home_before + 5) << after;
  // The sum leaves open whether a page came from the cache or was rendered; it only asks that
  // lookups are counted at all.
  EXPECT_GE(Sample(after, "quillon_page_cache_hits_total") + Sample(after, "quillon_page_cache_misses_total"), 1)
      << after;
  EXPECT_GT(Sample(after, "process_resident_memory_bytes"), 0) << after;
  // No series names a domain.
  EXPECT_EQ(after.find("a.example"), std::string::npos);

  // Behind a trusted proxy the line names the client it forwarded for.
  auto forwarded =
      client.Send({.url = site + "/robots.txt", .headers = {"Host: a.example", "X-Forwarded-For: 203.0.113.7"}});
  ASSERT_TRUE(forwarded.ok());
  EXPECT_EQ(forwarded->status, 200);

  // Every answer has its line, the agent's quotes escaped.
  const int answers = static_cast<int>(home_before) + 3 + 3;
  // The expected lines are the home pages up to the first scrape, three more, and the 404 and two
  // robots requests: 1 + 3 + 3 = 7 if one poll succeeded. It is a lower bound, since polls with
  // another status are logged too. A client can have its answer before the line is in the file,
  // hence the wait.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const std::string t = ReadFile(log);
        return std::count(t.begin(), t.end(), '\n') >= answers && t.find(" 203.0.113.7 ") != std::string::npos;
      },
      2s))
      << ReadFile(log);
  const std::string lines = ReadFile(log);
  // Host and port, client, time, request, status, size, referrer and agent must follow in this
  // order; "-" stands for the absent referrer, and each quote in the agent has a backslash before
  // it.
  EXPECT_TRUE(std::regex_search(lines, std::regex("(^|\n)a\\.example:" + std::to_string(port) +
                                                  R"( 127\.0\.0\.1 - - \[\d\d/\w\w\w/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] )"
                                                  R"("GET / HTTP/1\.1" 200 \d+ "-" "test \\"agent\\""\n)")))
      << lines;
  EXPECT_NE(lines.find("\"GET /metrics HTTP/1.1\" 404 "), std::string::npos) << lines;
  EXPECT_NE(lines.find("a.example:" + std::to_string(port) + " 203.0.113.7 - - ["), std::string::npos) << lines;

  // logrotate: rename, then SIGUSR1; the next lines go to a new file.
  fs::rename(log, folder_ / "access.log.1");
  kernel.Signal(SIGUSR1);
  // The signal is handled asynchronously, and a request answered before the switch is logged to
  // the renamed file. Sending a new request on each poll makes sure one comes after it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        get("/list?w=1&d=1");
        return ReadFile(log).find("GET /list?w=1&d=1 ") != std::string::npos;
      },
      2s))
      << kernel.out();
  // The earlier robots lines must have stayed in the renamed file.
  EXPECT_EQ(ReadFile(log).find("GET /robots.txt"), std::string::npos);

  kernel.Signal(SIGTERM);
  EXPECT_EQ(kernel.Wait(5s), 0);
  EXPECT_EQ(kernel.err(), "");
}

// With all of the cache's memory for the shared rows no page is stored:
// pages are still served, and a domain dropped from the map (a rescan on
// SIGHUP) is simply no longer served.
TEST_F(ObservabilityTest, WithNoMemoryLeftForPagesTheKernelServesAndDropsDomains) {
  const int port = FreePort();
  ASSERT_NE(port, 0);
  // The two sizes are equal, which is what leaves nothing for pages.
  testing_kernel::KernelProcess kernel(
      folder_, "127.0.0.1:" + std::to_string(port),
      {{"QUILLON_ROLE", "serve"}, {"QUILLON_PAGE_CACHE_MB", "8"}, {"QUILLON_SHARED_ROWS_MB", "8"}});
  net::HttpClient client;
  auto get = [&] {
    auto r = client.Send({.url = "http://127.0.0.1:" + std::to_string(port) + "/", .headers = {"Host: a.example"}});
    return r.ok() ? r->status : 0;
  };
  ASSERT_TRUE(WaitUntil([&] { return get() == 200; }, 20s)) << kernel.out() << kernel.err();
  // A second request shows that the page is served again although the first one could not be
  // stored.
  EXPECT_EQ(get(), 200);
  database().Exec("DELETE FROM `domains` WHERE `domain`='a.example'");
  // The row was deleted behind the kernel's back, so the signal is what makes it read the domains
  // again.
  kernel.Signal(SIGHUP);
  EXPECT_TRUE(WaitUntil([&] { return get() == 404; }, 20s)) << kernel.out() << kernel.err();
  // A wait of zero only looks: -1 means the process has not exited.
  EXPECT_EQ(kernel.Wait(std::chrono::milliseconds(0)), -1) << "still running: " << kernel.err();
}

}  // namespace
}  // namespace quillon
