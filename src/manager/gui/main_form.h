// The main console (`TmainForm`): the group's state in tiles, the buttons
// that open the administration windows, and the 30-second work of Timer2
// (text import, main-keyword test, kernel watchdog). Made once by the
// set-up window and kept until the process ends, shown or hidden. It works
// on the connection settings the set-up window's test passed, copied when it
// is made and never changed.
//
// Threads: everything here runs on the user-interface thread except
// Update_mainform_info and ShowCloudCountersFromWorker, which the cloud
// worker calls from its own thread; they hand a copy of their values over
// and wait until the tiles show them.
#pragma once

#include <QWidget>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/status.h"
#include "common/thread_annotations.h"
#include "manager/core/dblink.h"
#include "manager/core/status_info.h"

class QFrame;
class QLabel;
class QPushButton;
class QTimer;

namespace manager {

class Forms;
class TkernelConsoleForm;

class TmainForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 849;
  static constexpr int kHeight = 700;
  static constexpr int kTimer1IntervalMs = 15000;
  static constexpr int kTimer2IntervalMs = 30000;

  // Takes a copy of forms.link(); starts both timers, then, once the event
  // loop runs, StartUp.
  explicit TmainForm(Forms& forms);

  // The site database this console works on (also read by the cloud
  // worker's thread: it never changes).
  const Dblink& link() const { return link_; }

  // What the counter tiles say when no cloud address is set.
  static constexpr const char* kCloudNotSetText = "云未设置";

  // The console's start, run once the window's event loop runs (so nothing
  // here holds the timers back): the 30-second work at once (when Timer2
  // runs), then the cloud: with no address set no start-up read and no
  // worker, else the start-up read (cloud hook), whose boxes then no longer
  // keep the import or the kernel start waiting.
  void StartUp();
  bool cloudEnabled() const { return cloud_enabled_; }
  ~TmainForm() override;

  // The status read-out: reads the snapshot with a data module of its own
  // and hands it to the user-interface thread, returning once the tiles show
  // it. Callable from any thread.
  common::Status Update_mainform_info();

  // The counter tiles. ShowCloudCounters on the user-interface thread;
  // ShowCloudCountersFromWorker from another thread (it waits until shown).
  void ShowCloudCounters(const CloudCounters& counters);
  common::Status ShowCloudCountersFromWorker(const CloudCounters& counters);

  // Applies a status snapshot to the nine tiles (user-interface thread).
  void ApplyLocalInfo(const Tlocalinfo_mainfrom& info);

  // Runs `fn` on the user-interface thread and waits for it. Fails, without
  // running it, once the console is closing.
  common::Status RunOnUiThread(std::function<void()> fn);
  // Releases every waiting hand-over and refuses new ones (before the cloud
  // worker is stopped at the end of the run).
  void BeginClosing();
  // How many threads wait in RunOnUiThread right now (tests wait for a
  // hand-over to be under way before they release it).
  int waitingHandOvers() const;

  // Timer1's tick: starts the cloud worker once (Run_cloud), then stops.
  void Timer1Timer();
  // Timer2's tick: import, keyword test, watchdog, then the status tiles
  // from the site database (the local tiles need no cloud); an error ends
  // the tick and is shown in the general error box.
  void Timer2Timer();
  void Run_cloud();

  // Navigation (the buttons' click handlers).
  void MainwordButtonClick();
  void DomainButtonClick();
  void KongzhiButtonClick();
  void AdButtonClick();
  void ReportButtonClick();
  void KernelLogButtonClick();

  TkernelConsoleForm* kernelConsoleForm() const { return kernel_console_; }

  QTimer* Timer1 = nullptr;
  QTimer* Timer2 = nullptr;

  // Value labels of the tiles.
  QLabel* CloudGetValue = nullptr;    // "承载:"
  QLabel* CloudPutValue = nullptr;    // "队列中:"
  QLabel* CloudPutOkValue = nullptr;  // "云链完成:"
  QLabel* InitValue = nullptr;        // "三层初始化:"
  QLabel* DomainsValue = nullptr;     // "运行网站:"
  QLabel* TeamsValue = nullptr;       // "站群组数:"
  QLabel* FilterValue = nullptr;      // "关键词过滤:"
  QLabel* LinkRuleValue = nullptr;    // "互链规则:"
  QLabel* WriteRateValue = nullptr;   // "原创频率:"
  QLabel* KeywordsValue = nullptr;    // "关键词数量:"
  QLabel* ArticlesValue = nullptr;    // "原创文章库:"
  QLabel* LinkRateValue = nullptr;    // "互链频率:"

 private:
  void BuildUi();
  void ShowAndHideConsole(QWidget* form);

  Forms& forms_;
  const Dblink link_;
  TkernelConsoleForm* kernel_console_ = nullptr;
  bool tick_running_ = false;  // user-interface thread only
  bool started_ = false;       // StartUp ran
  bool cloud_enabled_ = true;  // false: no cloud address, no worker

  mutable common::Mutex handover_mu_;
  std::condition_variable_any handover_cv_;
  bool closing_ GUARDED_BY(handover_mu_) = false;
  int waiting_handovers_ GUARDED_BY(handover_mu_) = 0;
};

}  // namespace manager
