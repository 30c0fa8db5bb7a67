// Decides which hosts get a certificate ordered, and when: the lease
// holder's part of HTTPS, run one pass at a time by its loop.
//
// Every host of the domain map gets a certificate ahead of need; a host a
// handshake found without one (Want, on any kernel: the wish goes through
// the store) is ordered first. A certificate is renewed when a third of its
// lifetime is left. A host no longer in the map is not ordered or renewed;
// an imported certificate (or an imported wildcard covering the host) is
// never replaced. Orders are paced: at most `max_orders` in any `window`
// (the public CA allows 300 new orders in 3 hours per account). A failed
// order is tried again after a pause that doubles with every failure, up to
// one day, and its reason is kept in the store. Only a kernel holding the
// writer lease orders: a pass checks it before every order. The lease
// holder also rotates the group's session-ticket keys.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/status.h"
#include "common/tls/cert_store.h"
#include "kernel/tls/acme_client.h"

namespace quillon::tls {

struct SchedulerOptions {
  int max_orders = 100;
  std::chrono::seconds window = std::chrono::hours(3);
  // Orders one pass makes at most (each may take seconds).
  int orders_per_pass = 4;
  std::chrono::seconds first_backoff = std::chrono::minutes(5);
  std::chrono::seconds max_backoff = std::chrono::hours(24);
  // A wish for a host is written to the store at most this often per kernel.
  std::chrono::seconds want_again_after = std::chrono::minutes(1);
  // The group's session-ticket keys: a new one this often, each kept this
  // long (so a ticket issued just before a rotation still resumes).
  std::chrono::seconds ticket_key_every = std::chrono::hours(12);
  std::chrono::seconds ticket_key_keep = std::chrono::hours(36);
};

// What one pass did, for the console: one line per event.
struct PassReport {
  std::vector<std::string> obtained;  // a host's first certificate
  std::vector<std::string> renewed;
  std::vector<std::pair<std::string, std::string>> failed;  // host, reason
};

class OrderScheduler {
 public:
  // `store`, `source` and `clock` (not owned) outlive the scheduler.
  OrderScheduler(CertStore* store, CertificateSource* source, const common::Clock& clock,
                 SchedulerOptions options = {});

  // The hosts of the domain map, as bare names (case and `www.` folded
  // here). Thread-safe.
  void SetHosts(const std::vector<std::string>& hosts);
  // A handshake for `name` found no certificate: asks for one when the host
  // is in the map. Cheap to call for every handshake: the store hears of a
  // host once per want_again_after. Thread-safe.
  common::Status Want(std::string_view name);

  // One pass: rotates the ticket keys when due, then orders what is due, as
  // far as pacing allows, while `holds_lease()` says this kernel holds the
  // writer lease. An error is a store that could not be read or written;
  // failed orders are in the report.
  common::Result<PassReport> Pass(const std::function<bool()>& holds_lease);

  // Seconds to wait after the `step`-th failure in a row (1, 2, ...).
  int64_t BackoffSeconds(int step) const;

 private:
  CertStore* const store_;
  CertificateSource* const source_;
  const common::Clock& clock_;
  const SchedulerOptions options_;

  mutable std::mutex mu_;
  std::set<std::string> hosts_;               // guarded by mu_
  std::map<std::string, int64_t> wanted_at_;  // guarded by mu_: host -> when the store last heard
  // When recent orders started (seconds), oldest first; used by Pass only.
  std::deque<int64_t> recent_orders_;
  bool seeded_ = false;
};

}  // namespace quillon::tls
