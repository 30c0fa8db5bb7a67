// The add-template window (unit `add_moban`), modal over the control centre:
// adds a template set to `templates`, then stops the running kernel so that
// its next start (the console's watch) loads the new template files.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace manager {

class Forms;

class TaddmobanForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 310;
  static constexpr int kHeight = 300;

  explicit TaddmobanForm(Forms& forms);

  void Button1Click();  // "添加"
  void Button2Click();  // "退出"

  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;

 private:
  Forms& forms_;
};

}  // namespace manager
