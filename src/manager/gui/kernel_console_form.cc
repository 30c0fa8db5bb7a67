/*
 * Shows the last lines the kernel wrote in a read-only box, which a timer refreshes while the
 * window is visible. The timer and the refresh button both go through Refresh, which compares the
 * new tail with shown_ to decide whether to redraw.
 */
#include "manager/gui/kernel_console_form.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "manager/core/console_tick.h"
#include "manager/gui/style.h"

namespace manager {

TkernelConsoleForm::TkernelConsoleForm(std::string site_folder, QWidget* parent)
    : QWidget(parent, Qt::Tool), site_folder_(std::move(site_folder)) {
  setObjectName("kernelConsoleForm");
  setWindowTitle("Velmora-内核输出");
  resize(760, 420);
  StyleWindow(this);
  auto* layout = new QVBoxLayout(this);
  ConsoleText = new QPlainTextEdit(this);
  ConsoleText->setObjectName("ConsoleText");
  ConsoleText->setReadOnly(true);
  ConsoleText->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(ConsoleText);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  auto* refresh = new QPushButton("刷新", this);
  refresh->setObjectName("RefreshButton");
  auto* close = new QPushButton("关闭", this);
  close->setObjectName("CloseButton");
  buttons->addWidget(refresh);
  buttons->addWidget(close);
  layout->addLayout(buttons);
  connect(refresh, &QPushButton::clicked, this, &TkernelConsoleForm::Refresh);
  connect(close, &QPushButton::clicked, this, &QWidget::hide);
  FollowTimer = new QTimer(this);
  FollowTimer->setInterval(kFollowIntervalMs);
  connect(FollowTimer, &QTimer::timeout, this, &TkernelConsoleForm::Refresh);
}

void TkernelConsoleForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Starting the timer reads nothing yet: the first timed read comes 1000 ms later.
  FollowTimer->start();
}

void TkernelConsoleForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  FollowTimer->stop();
}

void TkernelConsoleForm::Refresh() {
  std::string tail = KernelConsoleTail(site_folder_, kShownLines);
  // Leaving an unchanged tail alone also keeps the operator's text selection. An empty shown_
  // means that nothing or only the placeholder has been drawn, so the box is then filled
  // regardless.
  if (!shown_.empty() && tail == shown_) return;
  QScrollBar* bar = ConsoleText->verticalScrollBar();
  // Taken before setPlainText, which resets the scroll position. With a maximum of 300, a bar at
  // 300 follows the new end, while one at 120 is put back to 120.
  const bool at_end = shown_.empty() || bar->value() >= bar->maximum();
  const int kept = bar->value();
  ConsoleText->setPlainText(tail.empty() ? QStringLiteral("（内核尚无输出）")
                                         : QString::fromUtf8(tail.data(), static_cast<qsizetype>(tail.size())));
  shown_ = std::move(tail);
  bar->setValue(at_end ? bar->maximum() : kept);
}

}  // namespace manager
