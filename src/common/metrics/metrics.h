// Counts for the /metrics endpoint (Prometheus text format).
//
// The counting side is plain relaxed atomics: a request, a pass or a fetch
// adds to a counter it holds by reference, never looks a name up and never
// takes a lock. The exposing side runs only when the endpoint is scraped:
// each part of the program registers a collector that copies its counts into
// an Exposition, which prometheus-cpp's text serializer writes out.
//
// Names follow the Prometheus conventions: `_total` on counters, base units
// (seconds, bytes). No label takes one value per domain: per-domain figures
// stay in the database.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prometheus {
struct MetricFamily;
}

namespace metrics {

// A count that only goes up.
class Counter {
 public:
  void Add(uint64_t n = 1) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// A value that goes up and down, or is set.
class Gauge {
 public:
  void Set(int64_t v) noexcept { value_.store(v, std::memory_order_relaxed); }
  void Add(int64_t n) noexcept { value_.fetch_add(n, std::memory_order_relaxed); }
  int64_t value() const noexcept { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Durations in buckets with fixed upper bounds (seconds). An observation adds
// to its own bucket only; the exposition sums them up into Prometheus's
// cumulative buckets.
class Histogram {
 public:
  // Request latencies: 1 ms to 10 s.
  static constexpr std::array<double, 12> kLatencyBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                            0.1,   0.25,   0.5,   1,    2.5,   10};

  Histogram() : Histogram(std::span<const double>(kLatencyBounds)) {}
  explicit Histogram(std::span<const double> bounds);
  Histogram(std::initializer_list<double> bounds) : Histogram(std::span<const double>(bounds.begin(), bounds.size())) {}
  Histogram(const Histogram&) = delete;
  Histogram& operator=(const Histogram&) = delete;

  void Observe(std::chrono::nanoseconds d) noexcept;

  const std::vector<double>& bounds() const { return bounds_; }
  // Per bucket (bounds().size() + 1, the last one past every bound), not
  // cumulative.
  std::vector<uint64_t> counts() const;
  double sum_seconds() const;

 private:
  std::vector<double> bounds_;
  std::vector<int64_t> bounds_ns_;
  std::unique_ptr<std::atomic<uint64_t>[]> counts_;
  std::atomic<uint64_t> sum_ns_{0};
};

using Labels = std::vector<std::pair<std::string, std::string>>;

// One scrape's figures, grouped into families by name (a name's help and
// type come from its first use).
class Exposition {
 public:
  Exposition();
  ~Exposition();
  Exposition(const Exposition&) = delete;
  Exposition& operator=(const Exposition&) = delete;

  void AddCounter(std::string_view name, std::string_view help, double value, const Labels& labels = {});
  void AddGauge(std::string_view name, std::string_view help, double value, const Labels& labels = {});
  void AddHistogram(std::string_view name, std::string_view help, const Histogram& histogram,
                    const Labels& labels = {});

  // The text format (version 0.0.4).
  std::string Text() const;

 private:
  prometheus::MetricFamily& Family(std::string_view name, std::string_view help, int type);
  std::vector<prometheus::MetricFamily> families_;
};

// What the endpoint serves: the collectors of every part of the program.
class Registry {
 public:
  using Collector = std::function<void(Exposition&)>;
  // Collectors run on the scraping thread, in the order added; they read
  // counts and must not block for long.
  void Add(Collector collector);
  std::string Scrape() const;

 private:
  mutable std::mutex mu_;
  std::vector<Collector> collectors_;  // guarded by mu_
};

// The process's own figures, under the names Prometheus's client libraries
// use: process_resident_memory_bytes, process_open_fds, process_threads,
// process_start_time_seconds (read from /proc).
void CollectProcess(Exposition& out);

// "2xx" for 200..299 and so on; "other" outside 100..599.
std::string_view StatusClass(int status);
// 0 for 1xx .. 4 for 5xx, 5 for anything else: an index for counter arrays.
inline size_t StatusClassIndex(int status) {
  return status >= 100 && status < 600 ? static_cast<size_t>(status / 100 - 1) : 5;
}
inline constexpr size_t kStatusClasses = 6;

}  // namespace metrics
