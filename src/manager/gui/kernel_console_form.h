// A view of the kernel's latest console lines. On Linux the kernel has no
// console window of its own; its lines go to a file in the site folder and
// this window shows the end of it, read again every second while it is
// shown, across the file's rotation. It follows the newest line unless the
// operator has scrolled up.
#pragma once

#include <QWidget>
#include <string>

class QPlainTextEdit;
class QTimer;

namespace manager {

class TkernelConsoleForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kShownLines = 200;
  static constexpr int kFollowIntervalMs = 1000;

  TkernelConsoleForm(std::string site_folder, QWidget* parent);
  // Reads the file again.
  void Refresh();

  QPlainTextEdit* ConsoleText = nullptr;
  QTimer* FollowTimer = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  std::string site_folder_;
  std::string shown_;  // the tail on screen
};

}  // namespace manager
