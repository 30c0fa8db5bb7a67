// The control centre's box for the kernel's console file (内核输出): its
// cap in MiB, stored in `config`.`console_log_max` and taken at the kernel's
// next start. When the manager was started with QUILLON_CONSOLE_LOG_MAX,
// that value applies and the box says so.
#pragma once

#include <QGroupBox>

#include "manager/core/dblink.h"

class QLabel;
class QSpinBox;

namespace manager {

class ConsoleLogBox : public QGroupBox {
  Q_OBJECT

 public:
  explicit ConsoleLogBox(QWidget* parent);

  // Shows the cap stored in `site` (the default when none); an error in a
  // message box.
  void Load(const Dblink& site);
  // Stores the box's cap in `site`; false, after the message box, when
  // refused.
  bool Save(const Dblink& site);

  QSpinBox* MaxEdit = nullptr;
  QLabel* NoteLabel = nullptr;
};

}  // namespace manager
