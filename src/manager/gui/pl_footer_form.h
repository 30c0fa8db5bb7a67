// The unified-footer window (unit `addPLfooter`). For now only its frame: caption, size
// and the way back; its controls come with the window's own work.
#pragma once

#include <QWidget>

namespace manager {

class Forms;

class TPLfooter : public QWidget {
  Q_OBJECT

 public:
  explicit TPLfooter(Forms& forms);

 private:
  Forms& forms_;
};

}  // namespace manager
