// The keyword report (unit `report`): every keyword of `words`, listed
// afresh at every show.
#pragma once

#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace manager {

class Forms;

class TreportForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 426;
  static constexpr int kHeight = 480;
  static constexpr int kRowHeight = 30;

  explicit TreportForm(Forms& forms);

  void FillList();
  void Button1Click();  // "退出"

  QLabel* Label1 = nullptr;
  QListWidget* ListBox1 = nullptr;
  QPushButton* Button1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing the window by its frame brings the console back, as "退出" does.
  void closeEvent(QCloseEvent* event) override;

 private:
  Forms& forms_;
};

}  // namespace manager
