// Small builders the administration windows share: controls placed at fixed
// coordinates with their object names (tests and pictures find them by
// those), coloured labels, the frame every administration window has, and
// the progress display of the long imports.
#pragma once

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

#include "manager/core/admin/file_import.h"
#include "manager/gui/style.h"

namespace manager::admin_ui {

inline constexpr const char* kRed = "#ff0000";
inline constexpr const char* kCrimson = "#dc143c";
inline constexpr const char* kBlue = "#0000ff";

// Caption, tool-window border, client size, the manager's font and style.
inline void SetUpToolWindow(QWidget* w, const char* object_name, const QString& caption, int width, int height) {
  w->setObjectName(object_name);
  w->setWindowTitle(caption);
  w->setWindowFlags(Qt::Tool);
  w->resize(width, height);
  StyleWindow(w);
}

// A label; `color` and `pixel_size` only when given.
inline QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y, const char* color = nullptr,
                     int pixel_size = 0) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  QString css;
  if (color) css += QString("color: %1;").arg(color);
  if (pixel_size > 0) css += QString("font-size: %1px;").arg(pixel_size);
  if (!css.isEmpty()) l->setStyleSheet(css);
  l->adjustSize();
  l->move(x, y);
  return l;
}

inline QLineEdit* Edit(QWidget* parent, const char* name, int x, int y, int width, const QString& prompt = {}) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setPlaceholderText(prompt);
  e->setGeometry(x, y, width, 26);
  return e;
}

// A multi-line box that wraps its lines.
inline QPlainTextEdit* Memo(QWidget* parent, const char* name, int x, int y, int width, int height,
                            int pixel_size = 0) {
  auto* m = new QPlainTextEdit(parent);
  m->setObjectName(name);
  m->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m->setGeometry(x, y, width, height);
  if (pixel_size > 0) m->setStyleSheet(QString("font-size: %1px;").arg(pixel_size));
  return m;
}

inline QPushButton* Button(QWidget* parent, const char* name, const QString& text, int x, int y, int width = 80) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  b->setGeometry(x, y, width, 30);
  return b;
}

inline QString Q(const std::string& s) { return QString::fromStdString(s); }
inline std::string S(const QString& s) { return s.toStdString(); }

// A busy cursor for one scope (a query or bulk change without a count).
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::BusyCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};

// A progress dialog over `owner` while an import runs on the user-interface
// thread: each report updates it (file, lines of the file, rows so far) and
// lets the event loop run, so the window repaints and stays responsive. The
// pointer is a busy cursor meanwhile; input to `owner` is blocked. Its
// "取消" button asks the import to stop: the file being written is rolled
// back and stays for the next run. It shows only when the work takes a
// moment.
class ImportProgressDisplay {
 public:
  static constexpr int kShowAfterMs = 300;

  ImportProgressDisplay(QWidget* owner, const QString& what) : what_(what) {
    dialog_ = std::make_unique<QProgressDialog>(what, "取消", 0, 0, owner);
    dialog_->setObjectName("ImportProgress");
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(kShowAfterMs);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
    QApplication::setOverrideCursor(Qt::BusyCursor);
  }
  ~ImportProgressDisplay() {
    QApplication::restoreOverrideCursor();
    dialog_->close();
  }
  ImportProgressDisplay(const ImportProgressDisplay&) = delete;
  ImportProgressDisplay& operator=(const ImportProgressDisplay&) = delete;

  ProgressFn Fn() {
    return [this](const ImportProgress& p) {
      ++reports_;
      dialog_->setLabelText(QString("%1  %2.txt: %3 / %4 行,已写入 %5 条")
                                .arg(what_)
                                .arg(p.file_number)
                                .arg(p.lines_done)
                                .arg(p.lines_in_file)
                                .arg(p.rows_written));
      dialog_->setMaximum(static_cast<int>(p.lines_in_file));
      dialog_->setValue(static_cast<int>(p.lines_done));
      QApplication::processEvents();
    };
  }
  // The run for an import: progress, and the dialog's cancel button.
  ImportRun Run() {
    ImportRun run;
    run.progress = Fn();
    run.hooks.cancelled = [this] {
      QApplication::processEvents();
      return dialog_->wasCanceled();
    };
    return run;
  }
  QProgressDialog* dialog() const { return dialog_.get(); }
  int reports() const { return reports_; }

 private:
  QString what_;
  std::unique_ptr<QProgressDialog> dialog_;
  int reports_ = 0;
};

// The text after an import: "执行完毕！", then what was skipped or
// cancelled, if anything.
inline std::string ImportDoneText(const char* done, const ImportOutcome& o, size_t max_chars) {
  std::string text = done;
  if (o.cancelled) text += "\n导入已取消:正在写入的文件没有留下任何内容,下次导入时从头再来。";
  if (const std::string skipped = o.skipped.Describe(max_chars); !skipped.empty()) text += "\n" + skipped;
  return text;
}

}  // namespace manager::admin_ui
