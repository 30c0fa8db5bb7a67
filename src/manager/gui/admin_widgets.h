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
inline QLabel* Label(QWidget* parent, const char* name, const QString& text, int x, int y,
                     const char* color = nullptr, int pixel_size = 0) {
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

// A progress dialog over `owner` while an import runs on the user-interface
// thread: each report updates it and lets the event loop run, so the
// window repaints and the operator sees the work go on. Input to `owner`
// is blocked meanwhile. It shows only when the work takes a moment.
class ImportProgressDisplay {
 public:
  static constexpr int kShowAfterMs = 300;

  ImportProgressDisplay(QWidget* owner, const QString& what) : what_(what) {
    dialog_ = std::make_unique<QProgressDialog>(what, QString(), 0, 0, owner);
    dialog_->setObjectName("ImportProgress");
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setMinimumDuration(kShowAfterMs);
    dialog_->setAutoClose(false);
    dialog_->setAutoReset(false);
    dialog_->setValue(0);
  }
  ~ImportProgressDisplay() { dialog_->close(); }
  ImportProgressDisplay(const ImportProgressDisplay&) = delete;
  ImportProgressDisplay& operator=(const ImportProgressDisplay&) = delete;

  ProgressFn Fn() {
    return [this](const ImportProgress& p) {
      ++reports_;
      dialog_->setLabelText(QString("%1  %2.txt: %3 / %4").arg(what_).arg(p.file_number).arg(p.lines_done).arg(
          p.lines_in_file));
      dialog_->setMaximum(static_cast<int>(p.lines_in_file));
      dialog_->setValue(static_cast<int>(p.lines_done));
      QApplication::processEvents();
    };
  }
  int reports() const { return reports_; }

 private:
  QString what_;
  std::unique_ptr<QProgressDialog> dialog_;
  int reports_ = 0;
};

}  // namespace manager::admin_ui
