// The add-template window (unit `add_moban`), modal over the control centre. For now only its frame: caption, size
// and the way back; its controls come with the window's own work.
#pragma once

#include <QWidget>

namespace manager {

class Forms;

class TaddmobanForm : public QWidget {
  Q_OBJECT

 public:
  explicit TaddmobanForm(Forms& forms);

 private:
  Forms& forms_;
};

}  // namespace manager
