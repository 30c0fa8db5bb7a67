// The ads window (unit `add_ad`): the banner, right-hand and in-content ad
// codes of the `ad` table, loaded at every show and saved as typed.
#pragma once

#include <QWidget>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace manager {

class Forms;

class Tadd_adForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 520;

  explicit Tadd_adForm(Forms& forms);

  void LoadAds();
  void Button1Click();  // "更新"
  void Button2Click();  // "退出"

  QLabel* Label1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QLabel* Label2 = nullptr;
  QPlainTextEdit* Memo2 = nullptr;
  QLabel* Label3 = nullptr;
  QPlainTextEdit* Memo3 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing the window by its frame brings the console back, as "退出" does.
  void closeEvent(QCloseEvent* event) override;

 private:
  Forms& forms_;
};

}  // namespace manager
