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
  void UpdateButtonClick();  // "更新"
  void ExitButtonClick();    // "退出"

  QLabel* MainwordsLabel = nullptr;
  QLineEdit* MainwordsEdit = nullptr;
  QLabel* SeparatorHint = nullptr;
  QLabel* HelpHint = nullptr;
  QPushButton* UpdateButton = nullptr;
  QPushButton* ExitButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  Forms& forms_;
};

}  // namespace manager
