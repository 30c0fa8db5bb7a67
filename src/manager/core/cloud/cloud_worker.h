// The manager's cloud exchange: the start-up account read, and the worker
// that runs one exchange cycle every ten minutes on a thread of its own
// (`Run_cloud`).
//
// A cycle: the console's status read-out, the account read, the spider
// synchronisation, the fetch from the pool, the contribution to the pool,
// then the pause. The worker goes on while account reads succeed; a cycle
// whose account read failed is the last, and any other error ends the worker
// at once, without a word (the console's tiles then simply stop changing).
//
// Every step opens its own site-database connection from the settings it was
// given and its own client module, and lets both go when it ends.
//
// The service counts the figures itself (each take and contribution moves
// them); the reports the steps send are confirmations it answers without
// change. A take whose answer is lost is asked again a few times: the service
// answers the same account's repeated take again, so the entry is stored
// locally and counted once. Articles whose link or title the pool would
// refuse (no absolute http(s) address) are not contributed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "manager/core/cloud/cloud_records.h"
#include "manager/core/dblink.h"

namespace manager {

// The second box shown when the start-up read fails.
inline constexpr std::string_view kCloudUnreachableMessage = "无法访问云,请重新检查网络设置！";

// Hands the three counters to the user-interface thread and returns once
// they are shown; an error (the console is closing) ends the worker. Called
// on whichever thread runs the read.
using ShowCountersFn = std::function<common::Status(CloudCounters)>;

// The start-up account read, in two halves: ReadStartupAccount asks the
// service (on any thread: it may take the request time-out), and
// ShowStartupAccount shows its answer on the user-interface thread: the
// counters, or on failure the error's own text and then
// kCloudUnreachableMessage through Messages(), and returns whether the read
// succeeded; the worker starts from that answer. `cancel`, when given,
// abandons the read soon after it turns true.
common::Result<CloudCounters> ReadStartupAccount(const Dblink& site, const std::atomic<bool>* cancel = nullptr);
bool ShowStartupAccount(const common::Result<CloudCounters>& answer, const ShowCountersFn& show_counters);
// Both halves on the calling thread.
bool StartupAccountRead(const Dblink& site, const ShowCountersFn& show_counters);

struct CloudWorkerOptions {
  static constexpr std::chrono::milliseconds kCyclePause{600000};

  Dblink site;  // the site database; the worker's own copy of the session's settings
  // The console's status read-out (`Update_mainform_info`), run first in every
  // cycle and returning once the tiles show the values; an error ends the
  // worker. May be empty.
  std::function<common::Status()> update_mainform_info;
  ShowCountersFn show_counters;  // may be empty
  // The pause between cycles; returns false when the worker is to stop
  // instead. Empty: a pause of kCyclePause that RequestStop() cuts short.
  std::function<bool(std::chrono::milliseconds)> pause;
};

class CloudWorker {
 public:
  // `startup_read_ok`: whether the start-up account read succeeded; it counts
  // as the most recent account read before the first cycle.
  CloudWorker(CloudWorkerOptions options, bool startup_read_ok);

  // Cycles until an account read fails, a step fails, or a stop is asked.
  void Run();
  // One cycle. An error is one of a step other than the account read: it
  // ends the worker.
  common::Status RunCycle();

  // The steps, each usable alone.
  // Replaces the record and shows the counters; on failure the record stays
  // and last_read_ok() turns false.
  common::Status ReadAccount();
  common::Status SyncSpiders();
  // The number of entries fetched / contributed.
  common::Result<int> FetchFromPool();
  common::Result<int> ContributeToPool();

  // Ends the worker at the next step; a request under way is cut short.
  void RequestStop();
  const TUserInfo& user() const { return user_; }
  bool last_read_ok() const { return last_read_ok_; }

 private:
  bool Pause(std::chrono::milliseconds d);
  // Waits `d` or until a stop is asked; false on a stop.
  bool WaitUnlessStopped(std::chrono::milliseconds d);

  CloudWorkerOptions options_;
  TUserInfo user_;  // the worker thread's own
  bool last_read_ok_;

  common::Mutex stop_mu_;
  std::condition_variable_any stop_cv_;
  bool stop_ GUARDED_BY(stop_mu_) = false;
  // The same as stop_, for client modules to poll while a request runs.
  std::atomic<bool> cancel_{false};
};

// The worker on a thread of its own. The thread ends by itself when the
// worker ends; the handle lets the console (or a test) ask it to stop, see
// whether it has ended, and join it. Dropping the handle asks the worker to
// stop and joins the thread; a worker blocked in a hand-over to the console
// must be released first (the console refuses hand-overs once closing).
class CloudWorkerThread {
 public:
  ~CloudWorkerThread();
  CloudWorkerThread(const CloudWorkerThread&) = delete;
  CloudWorkerThread& operator=(const CloudWorkerThread&) = delete;

  void RequestStop();
  // Waits up to `timeout` for the thread to end; true if it has.
  bool WaitFinished(std::chrono::milliseconds timeout) const;
  // Asks the worker to stop and waits for its thread to end: at most the
  // current step, whose request the stop cuts short.
  void Join();

 private:
  CloudWorkerThread() = default;
  friend std::shared_ptr<CloudWorkerThread> Run_cloud(CloudWorkerOptions options, bool startup_read_ok);
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

// Starts the worker (`Timer1`'s first tick calls this once).
std::shared_ptr<CloudWorkerThread> Run_cloud(CloudWorkerOptions options, bool startup_read_ok);

}  // namespace manager
