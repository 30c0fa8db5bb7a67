// The add-domain window (unit `add_web`), modal over the domain window: one
// domain at a time, with its team, title and footer. The window stays open
// after an add for the next domain; the domain window rebuilds its tree when
// this one is closed.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace manager {

class Forms;

class TaddwebForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 426;
  static constexpr int kHeight = 483;

  explicit TaddwebForm(Forms& forms);

  void Button1Click();  // "添加!"
  void Button2Click();  // "退出"

  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label2 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QLabel* Label3 = nullptr;
  QPlainTextEdit* Memo2 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;

 signals:
  // The window was closed ("退出" or its frame).
  void Closed();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Forms& forms_;
};

}  // namespace manager
