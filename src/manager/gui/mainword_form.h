// The main-keywords window (unit `mainwords`), modal over the console. For now only its frame: caption, size
// and the way back; its controls come with the window's own work.
#pragma once

#include <QWidget>

namespace manager {

class Forms;

class TmainwordForm : public QWidget {
  Q_OBJECT

 public:
  explicit TmainwordForm(Forms& forms);

 private:
  Forms& forms_;
};

}  // namespace manager
