// The main-keywords window (unit `mainwords`), modal over the console: the
// keywords the spiders search with, one text kept in `word` of every
// `spiders` row. Stored exactly as typed.
#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace manager {

class Forms;

class TmainwordForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 393;
  static constexpr int kHeight = 200;

  explicit TmainwordForm(Forms& forms);

  void LoadKeywords();
  void Button1Click();  // "更新"
  void Button2Click();  // "退出"

  QLabel* Label1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Forms& forms_;
};

}  // namespace manager
