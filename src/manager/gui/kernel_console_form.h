// A view of the kernel's latest console lines. On Linux the kernel has no
// console window of its own; its lines go to a file in the site folder and
// this window shows the end of it.
#pragma once

#include <QWidget>
#include <string>

class QPlainTextEdit;

namespace manager {

class TkernelConsoleForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kShownLines = 200;

  TkernelConsoleForm(std::string site_folder, QWidget* parent);
  // Reads the file again.
  void Refresh();

  QPlainTextEdit* ConsoleText = nullptr;

 private:
  std::string site_folder_;
};

}  // namespace manager
