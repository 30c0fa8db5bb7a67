#include "cloud/server/service_metrics.h"

#include <string>

namespace cloud {

ServiceCounters& ServiceCounts() {
  static ServiceCounters counters;
  return counters;
}

void CountCommand(CommandKind kind, int status) {
  ServiceCounters& c = ServiceCounts();
  const auto k = static_cast<size_t>(kind);
  if (k < kCommandKinds) c.commands[k][metrics::StatusClassIndex(status)].Add();
  if (status != 200) return;
  if (kind == CommandKind::kRandomPick) c.takes.Add();
  if (kind == CommandKind::kContribute) c.contributions.Add();
}

namespace {

std::string ClassName(size_t c) { return std::string(metrics::StatusClass(static_cast<int>(c + 1) * 100)); }

// "random pick" as a label value: "random_pick".
std::string KindLabel(size_t k) {
  std::string s = CommandKindName(static_cast<CommandKind>(k));
  for (char& ch : s) {
    if (ch == ' ') ch = '_';
  }
  return s;
}

}  // namespace

void AddServiceCollectors(metrics::Registry& registry, const net::HttpServer* listener) {
  registry.Add([listener](metrics::Exposition& out) {
    const ServiceCounters& c = ServiceCounts();
    for (size_t s = 0; s < metrics::kStatusClasses; ++s) {
      const uint64_t n = c.answers[s].value();
      if (n == 0 && s != 1) continue;
      out.AddCounter("quillon_cloud_requests_total", "Requests answered, by status class (refusals included).",
                     static_cast<double>(n), {{"code", ClassName(s)}});
    }
    for (size_t k = 0; k < kCommandKinds; ++k) {
      for (size_t s = 0; s < metrics::kStatusClasses; ++s) {
        const uint64_t n = c.commands[k][s].value();
        if (n == 0 && s != 1) continue;
        out.AddCounter("quillon_cloud_commands_total", "Commands run, by command and status class.",
                       static_cast<double>(n), {{"command", KindLabel(k)}, {"code", ClassName(s)}});
      }
    }
    out.AddCounter("quillon_cloud_takes_total", "Pool entries handed out.", static_cast<double>(c.takes.value()));
    out.AddCounter("quillon_cloud_contributions_total", "Pool entries contributed.",
                   static_cast<double>(c.contributions.value()));
    if (listener) {
      const net::ServerCounts sc = listener->counts();
      out.AddGauge("quillon_cloud_connections_open", "Open connections.", static_cast<double>(sc.open_connections));
      out.AddCounter("quillon_cloud_connections_refused_total", "Connections closed at accept for a cap.",
                     static_cast<double>(sc.refused_total_cap), {{"cap", "total"}});
      out.AddCounter("quillon_cloud_connections_refused_total", "Connections closed at accept for a cap.",
                     static_cast<double>(sc.refused_address_cap), {{"cap", "per_address"}});
    }
  });
  registry.Add(metrics::CollectProcess);
}

}  // namespace cloud
