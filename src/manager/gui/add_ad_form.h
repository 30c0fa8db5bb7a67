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
  void UpdateButtonClick();  // "更新"
  void ExitButtonClick();    // "退出"

  QLabel* BannerLabel = nullptr;
  QPlainTextEdit* BannerMemo = nullptr;
  QLabel* RightLabel = nullptr;
  QPlainTextEdit* RightMemo = nullptr;
  QLabel* ContentLabel = nullptr;
  QPlainTextEdit* ContentMemo = nullptr;
  QPushButton* UpdateButton = nullptr;
  QPushButton* ExitButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing the window by its frame brings the console back, as "退出" does.
  void closeEvent(QCloseEvent* event) override;

 private:
  Forms& forms_;
};

}  // namespace manager
