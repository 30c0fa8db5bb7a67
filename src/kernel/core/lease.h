// The writer lease: of several kernels on one site database, only the one
// holding the single `writer_lease` row runs the spiders, the writer and the
// first-run work; the others only serve pages.
//
// The row is taken and renewed by one conditional UPDATE (free, expired, or
// ours already), never by a server lock: GET_LOCK is local to one server and
// does not replicate on a Galera cluster, while a row change does, and two
// kernels changing the row at once on two nodes are told apart by the
// cluster's certification (one of them loses and sees the other's row).
// Each holding has a fencing number (`fence`), raised whenever the lease is
// taken rather than renewed; the work started under a holding carries it
// (KernelState::fence) and the writer's page transactions check it, so a
// write sent by a kernel that lost the lease meanwhile is refused.
// Times are milliseconds since 1970 of the kernel's wall clock (a
// common::Clock, which tests set); the machines of a group keep their clocks
// in step (NTP), and the term is long next to any drift they have.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/clock.h"
#include "common/db.h"
#include "common/status.h"
#include "kernel/core/kernel_state.h"

namespace quillon {

class WriterLease {
 public:
  static constexpr std::chrono::milliseconds kDefaultTerm{30000};

  // `holder` names this kernel uniquely among all kernels of the group.
  // `clock` (not owned) outlives the lease.
  WriterLease(db::Pool* pool, std::string holder, std::chrono::milliseconds term = kDefaultTerm,
              const common::Clock& clock = common::SystemClock());

  // Takes the lease when nobody holds it or its term ran out, renews it when
  // this kernel holds it; either way it then runs until now + term. Returns
  // whether this kernel holds it now; a database failure is an error (the
  // caller decides how long to trust what it held).
  common::Result<bool> TryHold();
  // Gives the lease up at once (a clean stop), when it is still ours.
  common::Status Release();

  // Until when this kernel holds the lease by its last successful TryHold,
  // 0 when it does not.
  int64_t held_until() const { return held_until_; }
  // The fencing number of the holding by the last successful TryHold, 0
  // when this kernel does not hold the lease.
  int64_t fence() const { return fence_; }
  const std::string& holder() const { return holder_; }
  std::chrono::milliseconds term() const { return term_; }
  // Milliseconds since 1970 on the lease's clock.
  int64_t Now() const;

 private:
  db::Pool* const pool_;
  const std::string holder_;
  const std::chrono::milliseconds term_;
  const common::Clock& clock_;
  int64_t held_until_ = 0;
  int64_t fence_ = 0;
};

// Runs the writer's work while this kernel holds the lease. Every Step tries
// to take or renew the lease; when it is won the work starts on a thread of
// its own with a KernelState of its own (carrying the holding's fencing
// number and the process's writer history), and when it is lost (another kernel
// holds it, or the database could not be reached until the term is nearly
// over, or it was taken again under a new number) that state is stopped
// and the thread joined. Run steps every
// `renew_every` until the process stops, then stops the work and releases
// the lease.
class WriterDuty {
 public:
  // The work: runs until its state stops (e.g. the first-run decision and
  // the loops it starts).
  using Work = std::function<void(KernelState& work_state)>;

  WriterDuty(KernelState& process, WriterLease& lease, std::chrono::milliseconds renew_every, Work work);
  ~WriterDuty();
  WriterDuty(const WriterDuty&) = delete;
  WriterDuty& operator=(const WriterDuty&) = delete;

  // One renewal; returns whether the work runs afterwards.
  bool Step();
  void Run();
  bool working() const { return work_thread_.joinable(); }

 private:
  void StartWork();
  void StopWork();

  KernelState& process_;
  WriterLease& lease_;
  const std::chrono::milliseconds renew_every_;
  const Work work_;
  std::unique_ptr<KernelState> work_state_;
  std::thread work_thread_;
  std::string last_error_;  // of the last failed renewal, printed once
};

}  // namespace quillon
