// The unified-footer window (unit `addPLfooter`): the code at the foot of
// every page of every site (`footers` row 1). Opened from the domain
// window's "批量Footer". "退出" goes to the main console; closing the window
// by its frame goes back to the window it was opened from.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace manager {

class Forms;

class TPLfooter : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 504;
  static constexpr int kHeight = 480;

  explicit TPLfooter(Forms& forms);

  // Shows the window; `origin` (hidden meanwhile by its caller) is the one
  // a close by the frame brings back.
  void ShowFrom(QWidget* origin);

  void LoadFooter();
  void UpdateButtonClick();  // "更新"
  void ExitButtonClick();    // "退出"

  QLabel* FooterLabel = nullptr;
  QPlainTextEdit* FooterMemo = nullptr;
  QPushButton* UpdateButton = nullptr;
  QPushButton* ExitButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  Forms& forms_;
  QPointer<QWidget> origin_;
};

}  // namespace manager
