// The add-domain window (unit `add_web`), modal over the domain window. For now only its frame: caption, size
// and the way back; its controls come with the window's own work.
#pragma once

#include <QWidget>

namespace manager {

class Forms;

class TaddwebForm : public QWidget {
  Q_OBJECT

 public:
  explicit TaddwebForm(Forms& forms);

 private:
  Forms& forms_;
};

}  // namespace manager
