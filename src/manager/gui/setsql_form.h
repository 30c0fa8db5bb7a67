// The set-up window (unit `setsql`): five boxes for the connection settings.
// It is the first window made and the application's main window. It tests
// the settings read from config.txt when it is shown; after a passed test,
// then or after a submit, it makes and shows the main console on the
// settings that passed and hides itself for the rest of the run.
#pragma once

#include <QWidget>

#include "manager/core/dblink.h"

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace manager {

class Forms;

class TsetsqlForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 400;
  static constexpr int kHeight = 400;

  explicit TsetsqlForm(Forms& forms);

  // Reads config.txt into the boxes (run by the constructor); tells the
  // operator when the file is missing.
  void FormCreate();
  // Tests the connection; opens the console when it passes.
  void FormShow();
  // "提交": checks, tests, writes config.txt, opens the console.
  void Button1Click();

  // The five boxes as a Dblink, and back.
  Dblink Boxes() const;
  void SetBoxes(const Dblink& link);

  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QLineEdit* Edit5 = nullptr;
  QPushButton* Button1 = nullptr;
  QLabel* Label1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Makes the console on `link` (the settings just tested) and shows it.
  void OpenConsole(const Dblink& link);

  Forms& forms_;
  QFrame* Rectangle1 = nullptr;
};

// Asks before ending the manager; the kernel keeps running.
void ConfirmQuit(QWidget* parent);

}  // namespace manager
