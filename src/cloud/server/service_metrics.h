// The cloud service's counts for its metrics endpoint (common/metrics):
// answers by status class, commands by kind and status class, pool entries
// taken and contributed, and (read from the listener when scraped) the
// connections refused for a cap. Relaxed atomics, one set per process.
#pragma once

#include <array>

#include "cloud/server/command_forms.h"
#include "common/metrics/metrics.h"
#include "common/net/server.h"

namespace cloud {

inline constexpr size_t kCommandKinds = 8;

struct ServiceCounters {
  std::array<metrics::Counter, metrics::kStatusClasses> answers;
  std::array<std::array<metrics::Counter, metrics::kStatusClasses>, kCommandKinds> commands;
  metrics::Counter takes;          // pool entries handed out (random pick answered 200)
  metrics::Counter contributions;  // pool entries stored (contribution answered 200)
};

ServiceCounters& ServiceCounts();

// Counts one command's outcome.
void CountCommand(CommandKind kind, int status);

// Adds the service's collectors (and the process's); `listener` outlives
// every scrape.
void AddServiceCollectors(metrics::Registry& registry, const net::HttpServer* listener);

}  // namespace cloud
