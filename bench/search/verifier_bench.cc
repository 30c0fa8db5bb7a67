// What verifying crawler claims costs the kernel, apart from the pages:
//
//   claim     the request path's part, Check() on one thread with no lookup
//             running: a new address queued, an address already pending,
//             and a new address over the lookup rate (the flood's case);
//   lookups   the verifier thread's CPU per lookup (and the resolver's, when
//             its pid is given) under a flood of distinct new addresses
//             offered at a steady rate for a few seconds, with the lookup
//             rate bounded (the default) and unbounded.
//
// The resolver answers every reverse lookup (bench/search/run starts a
// dnsmasq that answers NXDOMAIN at once).
//
//   crawler_verifier_bench RESOLVER [RESOLVER_PID] [CLAIMS_PER_SECOND]
//   (RESOLVER host:port; CLAIMS_PER_SECOND default 1000)
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "kernel/core/crawler_verifier.h"
#include "kernel/core/crawler_visits.h"

namespace {

using namespace std::chrono_literals;
using quillon::CrawlerVerdict;
using quillon::CrawlerVerifier;
using quillon::VerifierSettings;
using Steady = std::chrono::steady_clock;

constexpr int32_t kDay = 20261216;
constexpr std::chrono::seconds kFloodTime{3};

// Distinct IPv4 addresses in 10.0.0.0/8 (`run` keeps runs apart).
std::string Address(int run, int i) {
  return "10." + std::to_string(run * 32 + (i >> 16) % 32) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255);
}

// Nanoseconds a task has been on a CPU (/proc/.../schedstat), 0 if unknown.
uint64_t RunTimeNs(const std::string& schedstat) {
  std::ifstream in(schedstat);
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

// The verifier thread's schedstat file (it names itself crawler-verify).
std::string VerifierThreadStat() {
  DIR* dir = ::opendir("/proc/self/task");
  std::string found;
  while (dirent* e = dir ? ::readdir(dir) : nullptr) {
    const std::string task = std::string("/proc/self/task/") + e->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    if (std::getline(comm, name) && name == "crawler-verify") found = task + "/schedstat";
  }
  if (dir) ::closedir(dir);
  return found;
}

std::unique_ptr<CrawlerVerifier> Make(VerifierSettings s, quillon::CrawlerVisits& visits) {
  auto v = CrawlerVerifier::Create(s, &visits);
  if (!v.ok()) {
    std::fprintf(stderr, "crawler_verifier_bench: %s\n", v.status().message().c_str());
    std::exit(1);
  }
  return std::move(v).value();
}

template <typename F>
double NsPerCall(int n, F&& f) {
  const auto start = Steady::now();
  for (int i = 0; i < n; ++i) f(i);
  return std::chrono::duration<double, std::nano>(Steady::now() - start).count() / n;
}

void Claims(const std::string& resolver) {
  quillon::CrawlerVisits visits;
  constexpr int kN = 200'000;
  VerifierSettings open;
  open.resolver = resolver;
  open.max_lookups_per_second = 1'000'000'000;
  open.max_queued = 1u << 30;
  open.max_cached = 1u << 30;
  auto v = Make(open, visits);  // never started: every claim stays pending
  const double queued = NsPerCall(kN, [&](int i) { (void)v->Check(0, Address(0, i), 1, kDay); });
  const double again = NsPerCall(kN, [&](int i) { (void)v->Check(0, Address(0, i), 1, kDay); });
  VerifierSettings bounded = open;
  bounded.max_lookups_per_second = 1;
  auto b = Make(bounded, visits);
  (void)b->Check(0, Address(1, 0), 1, kDay);  // the one lookup of this second
  const double over = NsPerCall(kN, [&](int i) { (void)b->Check(0, Address(1, i + 1), 1, kDay); });
  std::printf("Check() per claim, one thread (address text made in the loop):\n");
  std::printf("  new address queued        %7.0f ns\n", queued);
  std::printf("  address already pending   %7.0f ns\n", again);
  std::printf("  new address over the rate %7.0f ns\n", over);
}

void Flood(const std::string& resolver, const std::string& resolver_stat, int per_second) {
  std::printf("flood of %d new addresses a second for %llds, each claim a lookup unless refused:\n", per_second,
              static_cast<long long>(kFloodTime.count()));
  std::printf("  %-10s %8s %10s %17s %18s\n", "rate", "lookups", "lookups/s", "thread CPU/lookup", "resolver CPU/lkp");
  int run_no = 2;
  for (const size_t rate : {VerifierSettings::kDefaultLookupsPerSecond, size_t{1'000'000'000}}) {
    quillon::CrawlerVisits visits;
    VerifierSettings s;
    s.resolver = resolver;
    s.max_lookups_per_second = rate;
    auto v = Make(s, visits);
    v->Start();
    std::string thread_stat;
    for (int i = 0; i < 100 && thread_stat.empty(); ++i) {
      std::this_thread::sleep_for(1ms);  // until the thread has named itself
      thread_stat = VerifierThreadStat();
    }
    const uint64_t t0 = RunTimeNs(thread_stat), r0 = resolver_stat.empty() ? 0 : RunTimeNs(resolver_stat);
    const auto gap = std::chrono::nanoseconds(std::chrono::seconds(1)) / per_second;
    const auto start = Steady::now();
    auto next = start;
    for (int i = 0; next < start + kFloodTime; ++i, next += gap) {
      if (i % 16 == 0) std::this_thread::sleep_until(next);
      (void)v->Check(0, Address(run_no, i), 1, kDay);
    }
    // The last answers.
    for (int i = 0; i < 100 && v->stats().in_flight > 0; ++i) std::this_thread::sleep_for(10ms);
    const uint64_t t1 = RunTimeNs(thread_stat), r1 = resolver_stat.empty() ? 0 : RunTimeNs(resolver_stat);
    const auto st = v->stats();
    v->Stop();
    const double n = st.lookups ? static_cast<double>(st.lookups) : 1;
    char resolver_us[32] = "-";
    if (!resolver_stat.empty()) {
      std::snprintf(resolver_us, sizeof resolver_us, "%.1f us", static_cast<double>(r1 - r0) / 1000 / n);
    }
    std::printf("  %-10s %8llu %10.0f %14.1f us %18s\n",
                rate == VerifierSettings::kDefaultLookupsPerSecond ? std::to_string(rate).c_str() : "unbounded",
                static_cast<unsigned long long>(st.lookups), n / static_cast<double>(kFloodTime.count()),
                static_cast<double>(t1 - t0) / 1000 / n, resolver_us);
    ++run_no;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: crawler_verifier_bench RESOLVER [RESOLVER_PID] [CLAIMS_PER_SECOND]\n");
    return 2;
  }
  const std::string resolver = argv[1];
  const std::string resolver_stat = argc > 2 ? std::string("/proc/") + argv[2] + "/schedstat" : "";
  const int per_second = argc > 3 ? std::atoi(argv[3]) : 1000;
  if (per_second < 1) return 2;
  Claims(resolver);
  Flood(resolver, resolver_stat, per_second);
  return 0;
}
