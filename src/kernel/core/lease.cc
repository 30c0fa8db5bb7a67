#include "kernel/core/lease.h"

#include <utility>

#include "common/console.h"
#include "kernel/core/kernel_counters.h"

namespace quillon {

namespace {

constexpr std::string_view kLeaseModule = "写入租约";

// The fencing number is set first (assignments see the values of those
// before them) and handed back through LAST_INSERT_ID, so one statement both
// takes or renews the lease and tells which holding it is.
constexpr std::string_view kTakeOrRenewSql =
    "UPDATE `writer_lease` SET `fence`=LAST_INSERT_ID(IF(`holder`=? AND `expires_ms`>=?, `fence`, `fence`+1)), "
    "`holder`=?, `expires_ms`=?, `term`=`term`+1 "
    "WHERE `id`=1 AND (`holder`=? OR `expires_ms`<?)";
constexpr std::string_view kReleaseSql =
    "UPDATE `writer_lease` SET `expires_ms`=0, `term`=`term`+1 WHERE `id`=1 AND `holder`=?";

}  // namespace

WriterLease::WriterLease(db::Pool* pool, std::string holder, std::chrono::milliseconds term, const common::Clock& clock)
    : pool_(pool), holder_(std::move(holder)), term_(term), clock_(clock) {}

int64_t WriterLease::Now() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock_.WallNow().time_since_epoch()).count();
}

common::Result<bool> WriterLease::TryHold() {
  const int64_t now = Now();
  const int64_t until = now + term_.count();
  // `term` grows with every change, so a renewal within the same
  // millisecond still counts as a changed row.
  const auto now_ll = static_cast<long long>(now);
  auto r = pool_->Execute(kTakeOrRenewSql, {holder_, now_ll, holder_, static_cast<long long>(until), holder_, now_ll});
  if (!r.ok()) return r.status().WithContext("writer lease");
  const bool held = r->affected_rows == 1;
  held_until_ = held ? until : 0;
  fence_ = held ? static_cast<int64_t>(r->insert_id) : 0;
  Counters().lease_held.Set(held ? 1 : 0);
  Counters().lease_term_ms.Set(term_.count());
  return held;
}

common::Status WriterLease::Release() {
  held_until_ = 0;
  fence_ = 0;
  Counters().lease_held.Set(0);
  return pool_->Execute(kReleaseSql, {holder_}).status();
}

WriterDuty::WriterDuty(KernelState& process, WriterLease& lease, std::chrono::milliseconds renew_every, Work work)
    : process_(process), lease_(lease), renew_every_(renew_every), work_(std::move(work)) {}

WriterDuty::~WriterDuty() { StopWork(); }

bool WriterDuty::Step() {
  const int64_t trusted_until = lease_.held_until();
  auto held = lease_.TryHold();
  if (!held.ok() && held.status().message() != last_error_) {
    // Said once per new error: e.g. a site database made before the lease
    // existed needs schema/site.sql loaded again, or no loop ever runs.
    last_error_ = held.status().message();
    common::ConsoleWrite(last_error_ + "\n");
  } else if (held.ok()) {
    last_error_.clear();
  }
  if (held.ok() && *held) {
    // Held again under a new number (the term ran out before this renewal):
    // the work's writes carry the old one and would all be refused.
    if (working() && work_state_->fence && work_state_->fence->number != lease_.fence()) StopWork();
    if (!working()) StartWork();
  } else if (held.ok()) {
    StopWork();  // another kernel holds it
  } else if (working() && lease_.Now() + renew_every_.count() >= trusted_until) {
    // No contact with the database: the work goes on while the term we hold
    // lasts, and stops one renewal before it runs out, since another kernel
    // may take the lease then.
    StopWork();
  }
  return working();
}

void WriterDuty::Run() {
  while (!process_.stopping()) {
    (void)Step();
    if (!process_.SleepFor(renew_every_)) break;
  }
  const bool was_working = working();
  StopWork();
  if (was_working) (void)lease_.Release();
}

void WriterDuty::StartWork() {
  common::PrintConsoleLine(kLeaseModule, "取得 " + lease_.holder());
  work_state_ = std::make_unique<KernelState>(process_.pool, process_.clock);
  work_state_->fence = WriterFence{lease_.holder(), lease_.fence()};
  work_state_->history = process_.history;
  KernelState* state = work_state_.get();
  work_thread_ = std::thread([this, state] { work_(*state); });
}

void WriterDuty::StopWork() {
  if (!working()) return;
  work_state_->RequestStop();
  work_thread_.join();
  work_state_.reset();
  common::PrintConsoleLine(kLeaseModule, "交出 " + lease_.holder());
}

}  // namespace quillon
