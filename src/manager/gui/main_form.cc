/*
 * Builds the frameless console window and keeps its tiles up to date. The constructor lays out the
 * widgets, starts both timers and queues StartUp for the first turn of the event loop. A Timer2
 * tick runs the core work and then reads a status snapshot, which reaches the labels through
 * RunOnUiThread: directly on the user-interface thread, by a queued call and a wait from a worker.
 * BeginClosing sets closing_, shared under handover_mu_, and has to come before a worker is
 * joined, or one still waiting might never return.
 */
#include "manager/gui/main_form.h"

#include <QApplication>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <memory>

#include "manager/core/console_tick.h"
#include "manager/core/data_module.h"
#include "manager/core/message_box.h"
#include "manager/gui/add_ad_form.h"
#include "manager/gui/domain_form.h"
#include "manager/gui/forms.h"
#include "manager/gui/kernel_console_form.h"
#include "manager/gui/kongzhi_form.h"
#include "manager/gui/mainword_form.h"
#include "manager/gui/report_form.h"
#include "manager/gui/setsql_form.h"
#include "manager/gui/style.h"

namespace manager {
namespace {

// Geometry of the console, in window coordinates unless said otherwise.
constexpr QRect kBackgroundPanel(56, 100, 740, 550);
constexpr QRect kStatusPanel(20, 88, 700, 280);  // inside the background
constexpr QRect kButtonStrip(0, 392, 740, 160);  // inside the background
constexpr int kNavButtonSize = 140;
// One x for each entry of navs in BuildUi, whose loop indexes this array by the length of navs: a
// fifth button needs a fifth value here. The last one ends at 572 + 140 = 712 of the strip's 740.
constexpr int kNavButtonX[] = {32, 216, 392, 572};  // inside the strip
constexpr QRect kMainwordButton(712, 120, 60, 60);

QLabel* MakeLabel(const QString& text, const char* role, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setProperty("role", role);
  return l;
}

// A tile: its caption and, beside it, the value label (returned).
QLabel* AddTile(QGridLayout* grid, int row, int column, const QString& caption, const char* value_role,
                const char* value_name, QWidget* parent) {
  auto* tile = new QFrame(parent);
  tile->setProperty("role", "tile");
  auto* h = new QHBoxLayout(tile);
  h->setContentsMargins(12, 6, 12, 6);
  h->addWidget(MakeLabel(caption, "caption", tile));
  QLabel* value = MakeLabel(QString(), value_role, tile);
  value->setObjectName(value_name);
  h->addWidget(value, 1);
  grid->addWidget(tile, row, column);
  return value;
}

}  // namespace

// BuildUi comes before the timers because a tick writes to the tile labels. Timers fire only from
// an event loop, so no tick runs inside the constructor, and the delay of 0 for StartUp likewise
// lets the constructor return first.
TmainForm::TmainForm(Forms& forms) : forms_(forms), link_(forms.link()) {
  setObjectName("mainForm");
  setWindowTitle("Velmora云站群系统");
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kWidth, kHeight);
  StyleWindow(this);
  BuildUi();
  EnableWindowDrag(this, this);

  kernel_console_ = new TkernelConsoleForm(forms_.kernel_watch.site_folder, this);

  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(kTimer1IntervalMs);
  connect(Timer1, &QTimer::timeout, this, &TmainForm::Timer1Timer);
  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  Timer2->setInterval(kTimer2IntervalMs);
  connect(Timer2, &QTimer::timeout, this, &TmainForm::Timer2Timer);
  Timer1->start();
  Timer2->start();
  // Once the event loop has ended, queued calls no longer run, so a worker waiting in
  // RunOnUiThread has to be released here.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &TmainForm::BeginClosing);
  QTimer::singleShot(0, this, &TmainForm::StartUp);
}

void TmainForm::StartUp() {
  if (started_) return;
  // Set before the work and not after it: an error box opened by the tick below runs an event loop
  // in which Timer1 can fire and call StartUp again.
  started_ = true;
  // An unattended start (after a reboot) imports and starts the kernel at
  // once, not only after the first 30 seconds or after a box was clicked.
  if (Timer2->isActive()) Timer2Timer();
  // An empty configured hook counts as configured, so the start goes on to startup_read.
  if (forms_.cloud.configured && !forms_.cloud.configured()) {
    cloud_enabled_ = false;
    for (QLabel* l : {CloudGetValue, CloudPutValue, CloudPutOkValue}) l->setText(kCloudNotSetText);
    return;
  }
  if (forms_.cloud.startup_read) forms_.cloud.startup_read(*this);
}

// Covers a console destroyed without aboutToQuit. A second call changes nothing, as closing_ is
// never set back to false.
TmainForm::~TmainForm() { BeginClosing(); }

void TmainForm::BuildUi() {
  auto* background = new QFrame(this);
  background->setObjectName("BackgroundPanel");
  background->setGeometry(kBackgroundPanel);
  EnableWindowDrag(this, background);

  auto* title = new QLabel("Velmora云站群系统", background);
  title->setObjectName("TitleLabel");
  title->setGeometry(24, 26, 400, 40);

  auto* log_button = new QPushButton("内核输出", background);
  log_button->setObjectName("KernelLogButton");
  log_button->setGeometry(450, 34, 104, 32);
  connect(log_button, &QPushButton::clicked, this, &TmainForm::KernelLogButtonClick);

  auto* quit = new QPushButton("×", background);
  quit->setObjectName("QuitButton");
  quit->setToolTip("退出");
  quit->setGeometry(590, 33, 34, 34);
  connect(quit, &QPushButton::clicked, this, [this] { ConfirmQuit(this); });

  auto* status = new QFrame(background);
  status->setObjectName("StatusPanel");
  status->setGeometry(kStatusPanel);
  auto* grid = new QGridLayout(status);
  grid->setContentsMargins(14, 12, 14, 12);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(10);

  // The counter row: the cloud label, then the three counters.
  auto* cloud = new QLabel("连接到云", status);
  cloud->setObjectName("CloudLabel");
  // The counters get a grid of their own, four columns wide, laid across the three columns of the
  // status grid, so that their widths do not disturb the tiles below.
  auto* counters = new QWidget(status);
  auto* counter_grid = new QGridLayout(counters);
  counter_grid->setContentsMargins(0, 0, 0, 0);
  counter_grid->setHorizontalSpacing(10);
  counter_grid->addWidget(cloud, 0, 0);
  CloudGetValue = AddTile(counter_grid, 0, 1, "承载:", "counter", "CloudGetValue", counters);
  CloudPutValue = AddTile(counter_grid, 0, 2, "队列中:", "counter", "CloudPutValue", counters);
  CloudPutOkValue = AddTile(counter_grid, 0, 3, "云链完成:", "counter", "CloudPutOkValue", counters);
  counter_grid->setColumnStretch(1, 1);
  counter_grid->setColumnStretch(2, 1);
  counter_grid->setColumnStretch(3, 1);
  grid->addWidget(counters, 0, 0, 1, 3);

  InitValue = AddTile(grid, 1, 0, "三层初始化:", "status", "InitValue", status);
  DomainsValue = AddTile(grid, 1, 1, "运行网站:", "status", "DomainsValue", status);
  TeamsValue = AddTile(grid, 1, 2, "站群组数:", "status", "TeamsValue", status);
  FilterValue = AddTile(grid, 2, 0, "关键词过滤:", "status", "FilterValue", status);
  LinkRuleValue = AddTile(grid, 2, 1, "互链规则:", "status", "LinkRuleValue", status);
  WriteRateValue = AddTile(grid, 2, 2, "原创频率:", "status", "WriteRateValue", status);
  KeywordsValue = AddTile(grid, 3, 0, "关键词数量:", "status", "KeywordsValue", status);
  ArticlesValue = AddTile(grid, 3, 1, "原创文章库:", "status", "ArticlesValue", status);
  LinkRateValue = AddTile(grid, 3, 2, "互链频率:", "status", "LinkRateValue", status);
  for (int c = 0; c < 3; ++c) grid->setColumnStretch(c, 1);

  auto* strip = new QFrame(background);
  strip->setObjectName("ButtonStrip");
  strip->setGeometry(kButtonStrip);
  struct Nav {
    const char* name;
    const char* caption;
    void (TmainForm::*click)();
  };
  const Nav navs[] = {
      {"DomainButton", "域名管理", &TmainForm::DomainButtonClick},
      {"KongzhiButton", "控制中心", &TmainForm::KongzhiButtonClick},
      {"AdButton", "广告设置", &TmainForm::AdButtonClick},
      {"ReportButton", "数据报表", &TmainForm::ReportButtonClick},
  };
  for (size_t i = 0; i < std::size(navs); ++i) {
    auto* b = new QPushButton(navs[i].caption, strip);
    b->setObjectName(navs[i].name);
    b->setProperty("role", "nav");
    b->setGeometry(kNavButtonX[i], (kButtonStrip.height() - kNavButtonSize) / 2, kNavButtonSize, kNavButtonSize);
    connect(b, &QPushButton::clicked, this, navs[i].click);
  }

  // A child of the window and not of the background, so its geometry is in window coordinates. It
  // overlaps the background and shows on top because it is created later.
  auto* mainword = new QPushButton("主关键词", this);
  mainword->setObjectName("MainwordButton");
  mainword->setGeometry(kMainwordButton);
  connect(mainword, &QPushButton::clicked, this, &TmainForm::MainwordButtonClick);
}

void TmainForm::ShowCloudCounters(const CloudCounters& c) {
  CloudGetValue->setText(QString::number(c.cloud_get));
  CloudPutValue->setText(QString::number(c.cloud_put));
  CloudPutOkValue->setText(QString::number(c.cloud_putok));
}

void TmainForm::ApplyLocalInfo(const Tlocalinfo_mainfrom& info) {
  const StatusTileTexts t = FormatStatusTiles(info);
  InitValue->setText(QString::fromStdString(t.init));
  DomainsValue->setText(QString::fromStdString(t.domains));
  TeamsValue->setText(QString::fromStdString(t.teams));
  FilterValue->setText(QString::fromStdString(t.keyword_filter));
  LinkRuleValue->setText(QString::fromStdString(t.link_rule));
  WriteRateValue->setText(QString::fromStdString(t.articles_per_day));
  KeywordsValue->setText(QString::fromStdString(t.keywords));
  LinkRateValue->setText(QString::fromStdString(t.links_per_site));
  ArticlesValue->setText(QString::fromStdString(t.articles));
}

// On the user-interface thread the call runs at once, whatever closing_ says; queueing it and
// waiting would block the very thread that has to run it.
common::Status TmainForm::RunOnUiThread(std::function<void()> fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return common::Status::Ok();
  }
  // The worker blocks until the call has run on the user-interface thread,
  // or until the console starts closing (so a worker can always be joined).
  struct Handover {
    bool done = false;
  };
  // Shared by the waiter and the queued call: when closing ends the wait early, the caller's stack
  // is gone while the call may still be in the queue. For the same reason fn must hold copies, not
  // references to the caller's locals.
  auto state = std::make_shared<Handover>();
  {
    common::MutexLock lock(handover_mu_);
    if (closing_) return common::Status::Unavailable("console closing");
  }
  QMetaObject::invokeMethod(
      this,
      [this, state, fn = std::move(fn)] {
        // Runs without the lock, so a long fn does not hold up BeginClosing or other workers, and
        // fn may itself take handover_mu_.
        fn();
        common::MutexLock lock(handover_mu_);
        state->done = true;
        handover_cv_.notify_all();
      },
      Qt::QueuedConnection);
  common::UniqueLock lock(handover_mu_);
  // Counted under the lock that wait() gives up, so whoever reads 1 in waitingHandOvers knows that
  // the worker has reached its wait.
  ++waiting_handovers_;
  // The condition is tested before the first sleep, so a call that finished or a closing that
  // began earlier is not missed. All waiters share one condition variable, hence notify_all and a
  // done flag for each hand-over.
  handover_cv_.wait(lock, [&]() REQUIRES(handover_mu_) { return state->done || closing_; });
  --waiting_handovers_;
  if (!state->done) return common::Status::Unavailable("console closing");
  return common::Status::Ok();
}

int TmainForm::waitingHandOvers() const {
  common::MutexLock lock(handover_mu_);
  return waiting_handovers_;
}

void TmainForm::BeginClosing() {
  common::MutexLock lock(handover_mu_);
  closing_ = true;
  handover_cv_.notify_all();
}

// The database is read on the calling thread, so a slow query made by the worker does not freeze
// the window; only the labels are set on the user-interface thread.
common::Status TmainForm::Update_mainform_info() {
  TDataModule1 module(link_);
  auto info = ReadLocalInfo(module);
  if (!info.ok()) return info.status();
  const Tlocalinfo_mainfrom copy = *info;
  return RunOnUiThread([this, copy] { ApplyLocalInfo(copy); });
}

common::Status TmainForm::ShowCloudCountersFromWorker(const CloudCounters& counters) {
  return RunOnUiThread([this, counters] { ShowCloudCounters(counters); });
}

// Stopping first makes this a single tick, 15 seconds after the start, even if StartUp opens a box
// with its own event loop.
void TmainForm::Timer1Timer() {
  Timer1->stop();
  StartUp();  // a tick before the event loop ran: the start comes first
  if (!cloud_enabled_) return;
  Run_cloud();
}

void TmainForm::Run_cloud() {
  if (forms_.cloud.run_cloud) forms_.cloud.run_cloud(*this);
}

void TmainForm::Timer2Timer() {
  // An error box opened by a tick runs its own event loop, in which the
  // timer goes on firing; one tick at a time.
  if (tick_running_) return;
  // Reset only after ShowError has returned, since the box's event loop runs inside this call.
  // Ticks that fall in that time are dropped and not made up for later.
  tick_running_ = true;
  common::Status s = RunConsoleTick(link_, forms_.kernel_watch);
  if (s.ok()) s = Update_mainform_info();
  if (!s.ok()) Messages().ShowError(s.message());
  tick_running_ = false;
}

// Without a form the console stays on screen. Nothing here shows it again after the hide: that is
// left to the form that was opened.
void TmainForm::ShowAndHideConsole(QWidget* form) {
  if (!form) return;
  form->show();
  form->raise();
  hide();
}

void TmainForm::MainwordButtonClick() {
  QWidget* form = forms_.mainwordForm;
  if (!form) return;
  // Modal over the console, which stays shown; not a nested event loop, so
  // the timers and the worker's hand-overs go on.
  form->setWindowModality(Qt::ApplicationModal);
  form->show();
  form->raise();
}

void TmainForm::DomainButtonClick() { ShowAndHideConsole(forms_.domainForm); }
void TmainForm::KongzhiButtonClick() { ShowAndHideConsole(forms_.kongzhiForm); }
void TmainForm::AdButtonClick() { ShowAndHideConsole(forms_.add_adForm); }
void TmainForm::ReportButtonClick() { ShowAndHideConsole(forms_.reportForm); }

// Refreshes on every click, also when the window is already open; show() then changes nothing and
// raise() brings it forward.
void TmainForm::KernelLogButtonClick() {
  kernel_console_->Refresh();
  kernel_console_->show();
  kernel_console_->raise();
}

}  // namespace manager
