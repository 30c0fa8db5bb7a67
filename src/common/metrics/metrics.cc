#include "common/metrics/metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <prometheus/client_metric.h>
#include <prometheus/metric_family.h>
#include <prometheus/metric_type.h>
#include <prometheus/text_serializer.h>
#include <algorithm>
#include <fstream>
#include <sstream>

namespace metrics {

Histogram::Histogram(std::span<const double> bounds)
    : bounds_(bounds.begin(), bounds.end()), counts_(new std::atomic<uint64_t>[bounds.size() + 1]) {
  std::sort(bounds_.begin(), bounds_.end());
  for (double b : bounds_) bounds_ns_.push_back(static_cast<int64_t>(b * 1e9));
  for (size_t i = 0; i <= bounds_.size(); ++i) counts_[i].store(0, std::memory_order_relaxed);
}

void Histogram::Observe(std::chrono::nanoseconds d) noexcept {
  const int64_t ns = std::max<int64_t>(d.count(), 0);
  const size_t i = static_cast<size_t>(std::lower_bound(bounds_ns_.begin(), bounds_ns_.end(), ns) - bounds_ns_.begin());
  counts_[i].fetch_add(1, std::memory_order_relaxed);
  sum_ns_.fetch_add(static_cast<uint64_t>(ns), std::memory_order_relaxed);
}

std::vector<uint64_t> Histogram::counts() const {
  std::vector<uint64_t> out(bounds_.size() + 1);
  for (size_t i = 0; i < out.size(); ++i) out[i] = counts_[i].load(std::memory_order_relaxed);
  return out;
}

double Histogram::sum_seconds() const { return static_cast<double>(sum_ns_.load(std::memory_order_relaxed)) / 1e9; }

Exposition::Exposition() = default;
Exposition::~Exposition() = default;

prometheus::MetricFamily& Exposition::Family(std::string_view name, std::string_view help, int type) {
  for (auto& f : families_) {
    if (f.name == name) return f;
  }
  prometheus::MetricFamily f;
  f.name = std::string(name);
  f.help = std::string(help);
  f.type = static_cast<prometheus::MetricType>(type);
  families_.push_back(std::move(f));
  return families_.back();
}

namespace {

prometheus::ClientMetric Metric(const Labels& labels) {
  prometheus::ClientMetric m;
  for (const auto& [k, v] : labels) m.label.push_back({k, v});
  return m;
}

}  // namespace

void Exposition::AddCounter(std::string_view name, std::string_view help, double value, const Labels& labels) {
  auto m = Metric(labels);
  m.counter.value = value;
  Family(name, help, static_cast<int>(prometheus::MetricType::Counter)).metric.push_back(std::move(m));
}

void Exposition::AddGauge(std::string_view name, std::string_view help, double value, const Labels& labels) {
  auto m = Metric(labels);
  m.gauge.value = value;
  Family(name, help, static_cast<int>(prometheus::MetricType::Gauge)).metric.push_back(std::move(m));
}

void Exposition::AddHistogram(std::string_view name, std::string_view help, const Histogram& histogram,
                              const Labels& labels) {
  auto m = Metric(labels);
  const std::vector<uint64_t> counts = histogram.counts();
  uint64_t cumulative = 0;
  for (size_t i = 0; i < histogram.bounds().size(); ++i) {
    cumulative += counts[i];
    m.histogram.bucket.push_back({cumulative, histogram.bounds()[i]});
  }
  cumulative += counts.back();
  // The serializer writes the +Inf bucket from the sample count.
  m.histogram.sample_count = cumulative;
  m.histogram.sample_sum = histogram.sum_seconds();
  Family(name, help, static_cast<int>(prometheus::MetricType::Histogram)).metric.push_back(std::move(m));
}

std::string Exposition::Text() const {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families_);
  return out.str();
}

void Registry::Add(Collector collector) {
  std::lock_guard lock(mu_);
  collectors_.push_back(std::move(collector));
}

std::string Registry::Scrape() const {
  Exposition e;
  {
    std::lock_guard lock(mu_);
    for (const auto& c : collectors_) c(e);
  }
  return e.Text();
}

namespace {

// Whole seconds since 1970 when the system booted (/proc/stat "btime").
double BootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  while (in >> key) {
    if (key == "btime") {
      double t = 0;
      in >> t;
      return t;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace

void CollectProcess(Exposition& out) {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The fields after the command name, which is in parentheses and may hold
  // blanks: field 3 (state) comes first.
  const size_t close = stat.rfind(')');
  if (close != std::string::npos) {
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    std::string s;
    while (fields >> s) f.push_back(s);
    // f[0] is field 3; field n is f[n - 3].
    if (f.size() > 21) {
      const double threads = std::stod(f[20 - 3]);
      const double start_ticks = std::stod(f[22 - 3]);
      const double rss_pages = std::stod(f[24 - 3]);
      const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
      const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
      out.AddGauge("process_resident_memory_bytes", "Resident memory size in bytes.", rss_pages * page);
      out.AddGauge("process_threads", "Number of OS threads in the process.", threads);
      out.AddGauge("process_start_time_seconds", "Start time of the process since unix epoch in seconds.",
                   BootTime() + start_ticks / ticks);
    }
  }
  double fds = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++fds;
    }
    closedir(d);
    --fds;  // the directory's own descriptor
  }
  out.AddGauge("process_open_fds", "Number of open file descriptors.", fds);
}

std::string_view StatusClass(int status) {
  static constexpr std::string_view kNames[kStatusClasses] = {"1xx", "2xx", "3xx", "4xx", "5xx", "other"};
  return kNames[StatusClassIndex(status)];
}

}  // namespace metrics
