/*
 * Shows and stores the size cap of the kernel's console file. The constructor builds the widgets
 * with the default cap, Load puts the stored value and a note into them, and Save writes the box's
 * number back. Both report failures in a message box themselves, so a caller of Save needs only
 * its bool.
 */
#include "manager/gui/console_log_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>
#include <climits>

#include "common/console_file.h"
#include "manager/core/console_log.h"
#include "manager/core/message_box.h"

namespace manager {

namespace {

// The spin box holds an int; the largest cap fits.
static_assert(common::kMaxConsoleLogMiB <= INT_MAX);

}  // namespace

ConsoleLogBox::ConsoleLogBox(QWidget* parent) : QGroupBox(parent) {
  setObjectName("ConsoleLogBox");
  setTitle("内核输出");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* label = new QLabel("文件上限：", this);
  MaxEdit = new QSpinBox(this);
  MaxEdit->setObjectName("ConsoleLogMaxEdit");
  MaxEdit->setRange(1, static_cast<int>(common::kMaxConsoleLogMiB));
  MaxEdit->setSuffix(" MiB");
  MaxEdit->setValue(static_cast<int>(common::kDefaultConsoleLogMiB));
  row->addWidget(label);
  row->addWidget(MaxEdit, 1);
  layout->addLayout(row);
  NoteLabel = new QLabel(this);
  NoteLabel->setObjectName("ConsoleLogNote");
  NoteLabel->setWordWrap(true);
  layout->addWidget(NoteLabel);
}

void ConsoleLogBox::Load(const Dblink& site) {
  // A failed read leaves the box and the note as they were.
  auto stored = ReadConsoleLogSetting(site);
  if (!stored.ok()) {
    Messages().ShowError(stored.status().message());
    return;
  }
  const ConsoleLogCap cap = EffectiveConsoleLogCap(ConsoleLogMiBFromEnvironment(), *stored);
  // The box shows the stored cap even when the environment wins, so Save does not write the
  // environment's figure into the site.
  MaxEdit->setValue(static_cast<int>(stored->value_or(common::kDefaultConsoleLogMiB)));
  NoteLabel->setText(cap.from_environment
                         ? QString("环境变量 %1=%2 优先生效").arg(common::kConsoleLogMaxEnv).arg(cap.mib)
                         : QString("写满后改名为 .1；下次启动内核时生效"));
}

bool ConsoleLogBox::Save(const Dblink& site) {
  const common::Status s = WriteConsoleLogSetting(site, MaxEdit->value());
  if (!s.ok()) Messages().ShowError(s.message());
  return s.ok();
}

}  // namespace manager
