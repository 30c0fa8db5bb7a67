// What a console line costs the thread that prints it: 16 threads (as many
// as the kernel's page workers) print request-sized pieces (the host line
// and the request line) at a steady total rate, as pages would, for two
// seconds through
//   sync file    the direct path (one write and flush per piece under a lock,
//                as the kernel printed before its console was buffered),
//   buffer file  the buffered writer to a capped file (64 MiB, then .1),
//   buffer null  the buffered writer to /dev/null.
// Prints the time a printing thread spends in the call (mean, 99th
// percentile, worst) and the pieces dropped because the writer fell behind.
//
//   console_bench [pieces-per-second]   (default 20000)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/console_file.h"
#include "common/console_writer.h"

namespace {

constexpr int kThreads = 16;

std::string Piece(int t, int i) {
  char buf[160];
  std::snprintf(buf, sizeof buf,
                "b%d.bench\n[HTTP] 2026/12/15 - 23:36:09 | 200 |    1.234ms |       127.0.0.1 | GET     "
                "\"/news?id=%08d\"\n",
                t, i);
  return buf;
}

constexpr std::chrono::seconds kRunTime{2};

struct Figures {
  double mean_ns = 0, p99_ns = 0, max_ns = 0;
};

Figures Run(int per_second, const std::function<void(const std::string&)>& print) {
  std::vector<std::thread> threads;
  std::vector<std::vector<double>> ns(kThreads);
  const auto gap = std::chrono::nanoseconds(1000000000LL * kThreads / per_second);
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto next = start + gap * t / kThreads;
      for (int i = 0; next < start + kRunTime; ++i, next += gap) {
        std::this_thread::sleep_until(next);
        const std::string p = Piece(t, i);
        const auto s = std::chrono::steady_clock::now();
        print(p);
        ns[t].push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - s).count());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::vector<double> all;
  for (auto& v : ns) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  Figures f;
  if (all.empty()) return f;
  double sum = 0;
  for (double v : all) sum += v;
  f.mean_ns = sum / static_cast<double>(all.size());
  f.p99_ns = all[all.size() * 99 / 100];
  f.max_ns = all.back();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int per_second = std::max(kThreads, argc > 1 ? std::atoi(argv[1]) : 20000);
  const std::string dir = std::filesystem::temp_directory_path() / ("console_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = dir + "/Quillon-console.log";

  std::printf("%d threads, %d pieces/s of %zu bytes, %llds per output\n", kThreads, per_second, Piece(0, 0).size(),
              static_cast<long long>(kRunTime.count()));
  std::printf("%-12s %10s %10s %10s %10s\n", "output", "mean ns", "p99 ns", "max ns", "dropped");
  auto show = [](const char* what, const Figures& f, unsigned long long dropped) {
    std::printf("%-12s %10.0f %10.0f %10.0f %10llu\n", what, f.mean_ns, f.p99_ns, f.max_ns, dropped);
  };

  // The direct path: standard output made the file, as before the buffer.
  {
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ::dup2(fd, STDOUT_FILENO);
    const Figures f = Run(per_second, [](const std::string& p) { common::ConsoleWrite(p); });
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(fd);
    ::close(saved);
    show("sync file", f, 0);
  }
  for (const bool to_file : {true, false}) {
    std::filesystem::remove(file);
    std::unique_ptr<common::ConsoleSink> sink;
    int null_fd = -1;
    if (to_file) {
      sink = std::move(common::RotatingConsoleFile::Open(file, 64 * common::kMiB, false)).value();
    } else {
      null_fd = ::open("/dev/null", O_WRONLY);
      sink = std::make_unique<common::FdConsoleSink>(null_fd);
    }
    common::ConsoleWriter writer(std::move(sink));
    writer.Start();
    const Figures f = Run(per_second, [&](const std::string& p) { writer.Write(p); });
    writer.Stop();
    show(to_file ? "buffer file" : "buffer null", f, writer.dropped_total());
    if (null_fd >= 0) ::close(null_fd);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
