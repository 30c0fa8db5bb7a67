/*
 * Each pass rotates the ticket keys, reads the store's rows, picks the hosts of the map that are
 * due, sorts them and orders from the front until a limit or a lost lease stops it. Handshake
 * threads meet the pass in two places: hosts_ under mu_, and wishes written to the store.
 * recent_orders_ and seeded_ have no lock, so passes of one scheduler must not overlap. No due
 * list is kept between passes; a host left over is worked out again from the store.
 */
#include "kernel/tls/order_scheduler.h"

#include <algorithm>
#include <tuple>

namespace quillon::tls {
namespace {

using common::Result;
using common::Status;

// Which comes first: wished-for hosts (oldest wish first), then hosts with
// no certificate, then renewals (soonest expiry first).
struct Due {
  std::string host;
  int rank = 0;
  // The time of the wish for rank 0, the expiry for rank 2; rank 1 leaves it 0, so those hosts
  // sort by name.
  int64_t key = 0;
  int backoff_step = 0;
  // Kept apart from rank: a wished-for renewal has rank 0 but is still reported as renewed.
  bool renewal = false;
};

// Swaps the first label for a star, so a.wild.example looks up *.wild.example, while a deeper
// b.a.wild.example does not match that row.
bool CoveredByImportedWildcard(const std::map<std::string, const CertificateRecord*>& rows, const std::string& host,
                               int64_t now) {
  const size_t dot = host.find('.');
  if (dot == std::string::npos) return false;
  auto it = rows.find("*" + host.substr(dot));
  return it != rows.end() && it->second->imported && it->second->has_certificate() && it->second->not_after > now;
}

}  // namespace

OrderScheduler::OrderScheduler(CertStore* store, CertificateSource* source, const common::Clock& clock,
                               SchedulerOptions options)
    : store_(store), source_(source), clock_(clock), options_(options) {}

void OrderScheduler::SetHosts(const std::vector<std::string>& hosts) {
  std::set<std::string> folded;
  for (const std::string& h : hosts) {
    std::string host = CertificateHost(h);
    if (!host.empty() && !host.starts_with("*.")) folded.insert(std::move(host));
  }
  std::lock_guard<std::mutex> lock(mu_);
  hosts_ = std::move(folded);
}

Status OrderScheduler::Want(std::string_view name) {
  const std::string host = CertificateHost(name);
  const int64_t now = clock_.WallSeconds();
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!hosts_.contains(host)) return Status::Ok();
    auto it = wanted_at_.find(host);
    if (it != wanted_at_.end() && now - it->second < options_.want_again_after.count()) return Status::Ok();
    // Stamped before the store write, so of many handshakes arriving together one writes; the
    // write itself runs outside the lock.
    wanted_at_[host] = now;
  }
  return store_->Want(host, now);
}

int64_t OrderScheduler::BackoffSeconds(int step) const {
  int64_t pause = options_.first_backoff.count();
  // With the defaults step 3 gives 300, 600, 1200; stopping at the cap also keeps a large step
  // from overflowing.
  for (int i = 1; i < step && pause < options_.max_backoff.count(); ++i) pause *= 2;
  return std::min<int64_t>(pause, options_.max_backoff.count());
}

Result<PassReport> OrderScheduler::Pass(const std::function<bool()>& holds_lease) {
  PassReport report;
  if (!holds_lease()) return report;
  const int64_t now = clock_.WallSeconds();
  if (Status s = store_->RotateTicketKeys(now, options_.ticket_key_every.count(), options_.ticket_key_keep.count());
      !s.ok()) {
    return s;
  }
  auto rows = store_->List();
  if (!rows.ok()) return rows.status();
  std::map<std::string, const CertificateRecord*> by_host;
  // Pointers into rows, which must stay unchanged until the due list is built.
  for (const CertificateRecord& r : *rows) by_host[r.host] = &r;

  // After a restart or a lease move, the orders of the window are those the
  // store recorded (at least one per host).
  if (!seeded_) {
    for (const CertificateRecord& r : *rows) {
      if (r.ordered_at > now - options_.window.count()) recent_orders_.push_back(r.ordered_at);
    }
    // The pruning below pops from the front, so the oldest must come first.
    std::sort(recent_orders_.begin(), recent_orders_.end());
    seeded_ = true;
  }
  while (!recent_orders_.empty() && recent_orders_.front() <= now - options_.window.count()) {
    recent_orders_.pop_front();
  }

  std::set<std::string> hosts;
  {
    std::lock_guard<std::mutex> lock(mu_);
    hosts = hosts_;
  }
  std::vector<Due> due;
  for (const CertificateRecord& r : *rows) {
    if (r.wanted_at && !hosts.contains(r.host)) {
      if (Status s = store_->ClearWanted(r.host); !s.ok()) return s;
    }
  }
  for (const std::string& host : hosts) {
    auto it = by_host.find(host);
    const CertificateRecord* r = it == by_host.end() ? nullptr : it->second;
    // Tested before any wish, so neither a handshake nor a requested renewal cuts a pause short.
    if (r != nullptr && (r->imported || r->next_try > now)) continue;
    if (CoveredByImportedWildcard(by_host, host, now)) continue;
    Due d{host, 1, 0, r ? r->backoff_step : 0, false};
    if (r != nullptr && r->has_certificate()) {
      const int64_t lifetime = r->not_after - r->not_before;
      // A 90-day certificate falls due once 30 days or less remain; an expired one has a negative
      // rest and is due too.
      if (r->not_after - now > lifetime / 3 && !r->renew_requested) {
        // A wish from a handshake that raced with the certificate's arrival.
        if (r->wanted_at) {
          if (Status s = store_->ClearWanted(host); !s.ok()) return s;
        }
        continue;
      }
      d.rank = 2;
      d.key = r->not_after;
      d.renewal = true;
    }
    if (r != nullptr && r->wanted_at) {
      d.rank = 0;
      d.key = *r->wanted_at;
    }
    due.push_back(std::move(d));
  }
  std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
    return std::tie(a.rank, a.key, a.host) < std::tie(b.rank, b.key, b.host);
  });

  int made = 0;
  for (const Due& d : due) {
    if (made >= options_.orders_per_pass || static_cast<int>(recent_orders_.size()) >= options_.max_orders) break;
    if (!holds_lease()) break;
    const int64_t started = clock_.WallSeconds();
    // Recorded before the order, so one cut off by a crash still counts against the window for the
    // next lease holder.
    if (Status s = store_->RecordOrdered(d.host, started); !s.ok()) return s;
    recent_orders_.push_back(started);
    ++made;
    auto cert = source_->Obtain(d.host);
    // Obtain can take long; the pause after a failure is counted from its end.
    const int64_t ended = clock_.WallSeconds();
    Status kept = cert.ok() ? store_->SaveOrdered(d.host, *cert, ended) : cert.status();
    if (kept.ok()) {
      (d.renewal ? report.renewed : report.obtained).push_back(d.host);
      continue;
    }
    if (kept.code() == common::StatusCode::kInvalidArgument && cert.ok()) continue;  // imported meanwhile
    const int step = d.backoff_step + 1;
    if (Status s = store_->RecordFailure(d.host, kept.message(), ended + BackoffSeconds(step), step, ended); !s.ok()) {
      return s;
    }
    report.failed.emplace_back(d.host, kept.message());
  }
  return report;
}

}  // namespace quillon::tls
