#include "common/metrics/metrics.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "common/metrics/endpoint.h"
#include "common/net/http_client.h"

namespace metrics {
namespace {

// promtool's verdict on `text`: its output, empty when the exposition parses
// and passes its lint.
std::string PromtoolProblems(const std::string& text) {
  char path[] = "/tmp/metrics_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  close(fd);
  std::ofstream(path) << text;
  const std::string command = std::string(QUILLON_PROMTOOL) + " check metrics < " + path + " 2>&1";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  const int rc = p ? pclose(p) : -1;
  unlink(path);
  return rc == 0 ? std::string() : "exit " + std::to_string(rc) + ": " + out;
}

TEST(Exposition, WhatTheProgramsWriteParsesAndPassesPromtool) {
  Counter requests;
  requests.Add(3);
  Gauge open;
  open.Set(-2);
  Histogram latency;
  latency.Observe(std::chrono::microseconds(300));
  Registry registry;
  registry.Add([&](Exposition& e) {
    e.AddCounter("quillon_test_requests_total", "Requests.", static_cast<double>(requests.value()),
                 {{"kind", "home"}, {"code", "2xx"}});
    e.AddCounter("quillon_test_requests_total", "Requests.", 0, {{"kind", "list"}, {"code", "5xx"}});
    // Label values are free text: quotes, backslashes, line breaks, UTF-8.
    e.AddGauge("quillon_test_open", "Open.", static_cast<double>(open.value()),
               {{"note", "a \"quoted\" \\ back\nslash 中文"}});
    e.AddHistogram("quillon_test_duration_seconds", "Latency.", latency, {{"kind", "home"}});
  });
  registry.Add(CollectProcess);
  const std::string text = registry.Scrape();
  EXPECT_EQ(PromtoolProblems(text), "") << text;
  EXPECT_NE(text.find("quillon_test_requests_total{kind=\"home\",code=\"2xx\"} 3"), std::string::npos) << text;
  EXPECT_NE(text.find("quillon_test_open{note=\"a \\\"quoted\\\" \\\\ back\\nslash 中文\"} -2"), std::string::npos)
      << text;
  for (const char* name :
       {"process_resident_memory_bytes", "process_open_fds", "process_threads", "process_start_time_seconds"}) {
    EXPECT_NE(text.find(std::string("\n") + name + " "), std::string::npos) << name;
  }
}

TEST(Exposition, PromtoolCatchesABrokenExposition) {
  // The check above is only worth something when promtool does reject.
  EXPECT_NE(PromtoolProblems("# TYPE x counter\nx{a=\"1} 1\n"), "");
}

TEST(Histogram, BucketsAreCumulativeWithTheSumInSeconds) {
  Histogram h({0.001, 0.01, 0.1});
  for (auto d : {std::chrono::microseconds(500), std::chrono::microseconds(1000),  // on a bound: that bucket
                 std::chrono::microseconds(5000), std::chrono::microseconds(20'000'000),
                 std::chrono::microseconds(-5)}) {  // a clock step back counts as 0
    h.Observe(d);
  }
  Exposition e;
  e.AddHistogram("d_seconds", "D.", h);
  const std::string text = e.Text();
  for (const char* line :
       {"d_seconds_bucket{le=\"0.001\"} 3\n", "d_seconds_bucket{le=\"0.01\"} 4\n", "d_seconds_bucket{le=\"0.1\"} 4\n",
        "d_seconds_bucket{le=\"+Inf\"} 5\n", "d_seconds_count 5\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  const size_t sum = text.find("d_seconds_sum ");
  ASSERT_NE(sum, std::string::npos) << text;
  EXPECT_NEAR(std::stod(text.substr(sum + 14)), 20.0065, 1e-9) << text;
}

TEST(StatusClass, Table) {
  const std::pair<int, std::string_view> cases[] = {{100, "1xx"}, {200, "2xx"},   {304, "3xx"}, {404, "4xx"},
                                                    {599, "5xx"}, {600, "other"}, {0, "other"}, {99, "other"}};
  for (const auto& [status, name] : cases) EXPECT_EQ(StatusClass(status), name) << status;
}

TEST(Endpoint, AnswersMetricsOnlyAndMovesWithTheCounts) {
  Counter scraped;
  Registry registry;
  registry.Add([&](Exposition& e) { e.AddCounter("quillon_test_total", "T.", static_cast<double>(scraped.value())); });
  auto endpoint = Endpoint::Start(registry, "127.0.0.1:0");
  ASSERT_TRUE(endpoint.ok()) << endpoint.status().message();
  const std::string base = "http://127.0.0.1:" + std::to_string((*endpoint)->port());
  net::HttpClient client;

  auto first = client.Send({.url = base + "/metrics"});
  ASSERT_TRUE(first.ok()) << first.status().message();
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->content_type, kContentType);
  EXPECT_NE(first->body.find("quillon_test_total 0\n"), std::string::npos) << first->body;
  scraped.Add(7);
  auto second = client.Send({.url = base + "/metrics"});
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->body.find("quillon_test_total 7\n"), std::string::npos) << second->body;

  const std::pair<net::ClientRequest, long> refused[] = {
      {{.url = base + "/"}, 404},
      {{.url = base + "/metrics/x"}, 404},
      {{.method = "POST", .url = base + "/metrics", .body = ""}, 405},
  };
  for (const auto& [request, status] : refused) {
    auto r = client.Send(request);
    ASSERT_TRUE(r.ok()) << request.url;
    EXPECT_EQ(r->status, status) << request.method << " " << request.url;
  }
}

TEST(Endpoint, ABadAddressFailsTheStart) {
  Registry registry;
  EXPECT_FALSE(Endpoint::Start(registry, "nonsense").ok());
}

}  // namespace
}  // namespace metrics
