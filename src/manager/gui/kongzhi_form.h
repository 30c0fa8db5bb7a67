// The control centre (unit `kongzhi`). For now only its frame: caption, size
// and the way back; its controls come with the window's own work.
#pragma once

#include <QWidget>

namespace manager {

class Forms;

class TkongzhiForm : public QWidget {
  Q_OBJECT

 public:
  explicit TkongzhiForm(Forms& forms);

 protected:
  // Closing the window by its frame brings the console back, as "退出" does.
  void closeEvent(QCloseEvent* event) override;

 private:
  Forms& forms_;
};

}  // namespace manager
