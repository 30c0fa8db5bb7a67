// tillerdesk status against a fresh site database: a stopped kernel, a
// running one (a stand-in that carries the kernel's environment) with a
// metrics endpoint, one whose endpoint does not answer, and a database that
// cannot be reached. Exit codes, the reason line and the JSON.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/metrics/endpoint.h"
#include "manager/cli/program.h"
#include "manager/cli/progress.h"
#include "manager/core/connection_setup.h"
#include "manager/core/console_tick.h"
#include "manager/core/process.h"
#include "manager/core/site_status.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace manager::cli {
namespace {

// The code starts at -1, which differs from the exit codes the tests expect, so a run that never
// set it would be noticed.
struct StatusRun {
  int code = -1;
  std::string out;
  std::string err;
  std::string last_line;
};

// Each test gets a database from DbTest and a temporary folder that plays the site folder.
// config.txt in that folder joins the two: the command finds the database through it.
class StatusTest : public testing_support::DbTest {
 protected:
  // The base class goes first because database() supplies the parameters written to config.txt.
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(WriteConfigFile(dir_.File("config.txt"), Dblink::FromConnectionParams(database().params())).ok());
  }
  void TearDown() override {
    StopKernel(KernelWatch{dir_.path(), "Quillon"});
    DbTest::TearDown();
  }

  // Runs the command inside the test process through RunProgram. Progress goes to the same stream
  // as the errors, so out holds only what the command itself prints.
  StatusRun Exec(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    std::istringstream in;
    LineProgress progress(err);
    ProgramIo io;
    io.out = &out;
    io.err = &err;
    io.in = &in;
    io.progress = &progress;
    io.site_folder = dir_.path();
    StatusRun r;
    r.code = RunProgram(words, io);
    r.out = out.str();
    r.err = err.str();
    // Skips the newlines at the end, then looks back for the one before the last line. For
    // "a\nstatus: ok\n" end is 11 and start is 1, which gives the 10 characters from position 2.
    // With empty output both are npos, the length wraps round to 0 and last_line is empty.
    const size_t end = r.out.find_last_not_of('\n');
    const size_t start = r.out.rfind('\n', end);
    r.last_line = r.out.substr(start == std::string::npos ? 0 : start + 1,
                               end - (start == std::string::npos ? 0 : start + 1) + 1);
    return r;
  }

  // Starts the stand-in kernel from the site folder with `environment`.
  pid_t StartKernel(const std::vector<std::string>& environment) {
    const std::string kernel = dir_.File("Quillon");
    if (!std::filesystem::exists(kernel)) {
      std::filesystem::copy_file(MANAGER_TEST_SLEEPER, kernel);
      std::filesystem::permissions(kernel, std::filesystem::perms::owner_all);
    }
    ProcessId started;
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // pid_t does not allow.
    EXPECT_TRUE(StartDetached(dir_.path(), "Quillon", dir_.File("Quillon-console.log"), environment, &started).ok());
    const KernelWatch watch{dir_.path(), "Quillon"};
    // A status run straight after the start might not see the process yet, so this waits until the
    // watch finds exactly the pid that was started.
    EXPECT_TRUE(testing_support::WaitUntil([&] { return SupervisedKernel(watch) == started.pid; }));
    return started.pid;
  }

  // Changes the existing row with id 1 and does not insert one. The expiry lies 60 seconds ahead
  // by the database server's own clock, long enough for the lease to stay live during the test.
  void HoldLease(const std::string& holder) {
    database().Exec("UPDATE `writer_lease` SET `holder` = '" + holder +
                    "', `expires_ms` = UNIX_TIMESTAMP(NOW(3)) * 1000 + 60000 WHERE `id` = 1");
  }

  TestTempDir dir_;
};

TEST_F(StatusTest, AStoppedKernelNeedsTheOperator) {
  const StatusRun r = Exec({"status"});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  // Two problems joined by "; ", in this order. The JSON run below must count the same two.
  EXPECT_EQ(r.last_line, "status: needs attention: the kernel is not running; no kernel holds the writer lease")
      << r.out;
  EXPECT_NE(r.out.find("kernel:        not running\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("database:      " + database().Scalar("SELECT VERSION()") + "\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("writer pass:   none recorded\n"), std::string::npos) << r.out;

  const StatusRun j = Exec({"status", "--json"});
  EXPECT_EQ(j.code, 1);
  const auto json = nlohmann::json::parse(j.out);
  EXPECT_FALSE(json["ok"].get<bool>());
  EXPECT_FALSE(json["kernel"]["running"].get<bool>());
  EXPECT_TRUE(json["kernel"]["pid"].is_null());
  EXPECT_EQ(json["problems"].size(), 2u);
}

TEST_F(StatusTest, ARunningKernelWithItsFiguresIsWell) {
  // Three hits and one miss make the ratio 3 / (3 + 1) = 0.75, expected below as 75.0% in the text
  // and 0.75 in the JSON.
  metrics::Registry registry;
  registry.Add([](metrics::Exposition& e) {
    e.AddGauge("quillon_http_requests_last_minute", "R.", 42);
    e.AddCounter("quillon_page_cache_hits_total", "H.", 3);
    e.AddCounter("quillon_page_cache_misses_total", "M.", 1);
  });
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The real port is
  // read back for the kernel's environment.
  auto endpoint = metrics::Endpoint::Start(registry, "127.0.0.1:0");
  ASSERT_TRUE(endpoint.ok());
  // The kernel's own setting, as it runs: read from its environment.
  const pid_t pid = StartKernel({"QUILLON_METRICS_LISTEN=:" + std::to_string((*endpoint)->port())});
  HoldLease("host-a pid 7");
  // The duration of 83000 ms is 83 seconds, which the text shows as 1m23s.
  database().Exec(
      "INSERT INTO `writer_pass` (`id`,`holder`,`ended_ms`,`duration_ms`,`pages`) "
      "VALUES (1,'host-a pid 7',1765875121000,83000,12)");
  // The line about the failure is not the last one: the harmless line after it must not hide it.
  dir_.Write("Quillon-console.log",
             "■Velmora引擎■ : □文章书写模块□ -> □启动□\n"
             "文章书写模块: 2 statement(s) failed, last: Deadlock found\n"
             "Templates reloaded: 3 files\n");

  const StatusRun r = Exec({"status"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.last_line, "status: ok") << r.out;
  // The match ends at "0m" because the seconds depend on how long the start took.
  EXPECT_NE(r.out.find("kernel:        running, pid " + std::to_string(pid) + ", up 0m"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("writer lease:  host-a pid 7\n"), std::string::npos) << r.out;
  // The end time in front is not compared, since it is printed in the local time zone of the
  // machine.
  EXPECT_NE(r.out.find(", took 1m23s, 12 page(s)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("last minute:   42 request(s), page cache hits 75.0%\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("console error: 文章书写模块: 2 statement(s) failed, last: Deadlock found\n"), std::string::npos)
      << r.out;

  const auto json = nlohmann::json::parse(Exec({"status", "--json"}).out);
  EXPECT_TRUE(json["ok"].get<bool>()) << json.dump();
  EXPECT_EQ(json["kernel"]["pid"].get<int>(), pid);
  EXPECT_EQ(json["metrics"]["requests_last_minute"].get<double>(), 42);
  EXPECT_EQ(json["metrics"]["cache_hit_ratio"].get<double>(), 0.75);
  EXPECT_EQ(json["last_writer_pass"]["pages"].get<int>(), 12);
  EXPECT_GT(json["site_folder_free_bytes"].get<double>(), 0);

  // The endpoint gone: named as the reason.
  (*endpoint).reset();
  // The kernel still runs and its environment still names the port, so only the metrics have
  // changed. The expected text stops before the port, which differs from run to run.
  const StatusRun gone = Exec({"status"});
  EXPECT_EQ(gone.code, 1);
  EXPECT_TRUE(gone.last_line.starts_with("status: needs attention: the metrics endpoint 127.0.0.1:")) << gone.out;
}

TEST_F(StatusTest, AnUnreachableDatabaseIsTheReason) {
  // A running kernel keeps "the kernel is not running" out of the reasons, so the database can be
  // expected first.
  StartKernel({});
  Dblink link = Dblink::FromConnectionParams(database().params());
  link.address = "127.0.0.1";
  link.port = "1";  // nothing listens there
  // Replaces the working config.txt from SetUp, so only the command loses the database and the
  // fixture keeps its own connection.
  ASSERT_TRUE(WriteConfigFile(dir_.File("config.txt"), link).ok());
  const StatusRun r = Exec({"status"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.last_line.starts_with("status: needs attention: the database cannot be reached: ")) << r.out;
  // The holder cannot be known without the database, so a missing lease must not be named as a
  // second problem.
  EXPECT_EQ(r.last_line.find("writer lease"), std::string::npos) << r.out;
}

// These helpers work on plain text, so the test uses neither the fixture's database nor a kernel.
TEST(StatusParts, ScrapeFiguresAndAddresses) {
  // With no hits and no misses there is nothing to divide by. The ratio has to be absent, not 0,
  // which would read as a cache that always misses.
  const ScrapedFigures f = ParseScrape(
      "# HELP quillon_http_requests_last_minute R.\n"
      "quillon_http_requests_last_minute 7\n"
      "quillon_page_cache_hits_total 0\n"
      "quillon_page_cache_misses_total 0\n");
  EXPECT_EQ(f.requests_last_minute, 7);
  EXPECT_FALSE(f.cache_hit_ratio) << "no cached page yet";
  const std::pair<const char*, const char*> addresses[] = {
      {":9464", "127.0.0.1:9464"},        {"0.0.0.0:9464", "127.0.0.1:9464"}, {"[::]:9464", "[::1]:9464"},
      {"10.0.0.5:9464", "10.0.0.5:9464"}, {"[::1]:9464", "[::1]:9464"},
  };
  for (const auto& [listen, local] : addresses) EXPECT_EQ(LocalAddressFor(listen), local) << listen;
  // The first line speaks of a failure too, but the later one is expected, and without its
  // carriage return.
  EXPECT_EQ(NewestConsoleError("a failed\nb ok\nc Error here\r\nd\n"), "c Error here");
  // No match gives an empty text, which the status output shows as "none".
  EXPECT_EQ(NewestConsoleError("all fine\n"), "");
}

}  // namespace
}  // namespace manager::cli
