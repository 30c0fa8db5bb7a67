/*
 * Gives windows a common font and style sheet, and lets a window be moved by pressing on one of
 * its widgets. ApplyManagerStyle() sets only the font, for the whole application; StyleWindow()
 * sets font and sheet on one window, from which its child widgets take them. EnableWindowDrag() is
 * independent of both: it attaches an event filter that hands the move to the window system.
 */
#include "manager/gui/style.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

namespace manager {
namespace {

// In points, so it scales with the screen's DPI; the px sizes in the sheet override it for the
// widgets they match.
constexpr int kBaseFontPointSize = 10;

// Selectors with # match a widget's objectName and those with [role=...] match a dynamic property,
// so renaming an object in a form silently drops its look. Navigation buttons need both: the role
// gives text, border and rounding, the name gives the coloured face. A role changed after the
// widget was first styled shows only once the style is applied again.
const char* kStyleSheet = R"css(
QWidget { color: #1f2d3d; }
QFrame#Rectangle1 { background: #00bfff; border-radius: 12px; }
QFrame#Rectangle1 QLabel#Label1 { color: white; }
QFrame#Rectangle1 QLineEdit {
  background: white; border: 1px solid #7fd8ff; border-radius: 6px; padding: 4px 8px; min-height: 26px;
}
QFrame#Rectangle1 QPushButton#Button1 {
  background: #0b6fa4; color: white; border: none; border-radius: 6px; padding: 6px; font-size: 15px;
}
QFrame#Rectangle1 QPushButton#Button1:hover { background: #0d82c0; }
QPushButton#QuitButton {
  background: transparent; color: white; border: none; font-size: 20px; font-weight: bold;
}
QPushButton#QuitButton:hover { color: #ffd0d0; }
QFrame#BackgroundPanel {
  border-radius: 8px;
  background: qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 #15345c, stop:0.55 #1f5e94, stop:1 #2a86c2);
}
QLabel#TitleLabel { color: white; font-size: 22px; font-weight: bold; }
QPushButton#KernelLogButton {
  background: rgba(255,255,255,0.16); color: white; border: 1px solid rgba(255,255,255,0.45);
  border-radius: 6px; font-size: 13px;
}
QFrame#StatusPanel { background: white; border-radius: 10px; }
QFrame[role="tile"] { background: #f4f8fc; border-radius: 6px; }
QLabel[role="caption"] { color: #5b6b7c; font-size: 14px; }
QLabel[role="counter"] { color: #1565c0; font-size: 17px; }
QLabel[role="status"] { color: #d32f2f; font-size: 15px; font-weight: bold; }
QLabel#CloudLabel { color: #d32f2f; font-size: 15px; }
QFrame#ButtonStrip { background: rgba(0,0,0,0.18); border-bottom-left-radius: 8px; border-bottom-right-radius: 8px; }
QPushButton[role="nav"] {
  color: white; font-size: 20px; font-weight: bold; border-radius: 14px; border: 2px solid rgba(255,255,255,0.5);
}
QPushButton#DomainButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #42a5f5, stop:1 #1565c0); }
QPushButton#KongzhiButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #66bb6a, stop:1 #2e7d32); }
QPushButton#AdButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #ffa726, stop:1 #ef6c00); }
QPushButton#ReportButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #ab47bc, stop:1 #6a1b9a); }
QPushButton[role="nav"]:hover { border-color: white; }
QPushButton#MainwordButton {
  background: qradialgradient(cx:0.5, cy:0.4, radius:0.7, stop:0 #ff8a80, stop:1 #d32f2f);
  color: white; border-radius: 30px; border: 2px solid white; font-size: 12px; font-weight: bold;
}
QPlainTextEdit#ConsoleText { background: #101820; color: #d7e3ee; font-family: "Noto Sans Mono CJK SC", monospace; }
)css";

// Turns a press on one widget into a move of the whole window. The filter is a child of the widget
// it watches and is deleted with it; window_ is not owned and must be alive whenever a press
// arrives.
class DragFilter : public QObject {
 public:
  DragFilter(QWidget* window, QObject* parent) : QObject(parent), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Any button starts the move, as the caption of a framed window would.
    if (event->type() == QEvent::MouseButtonPress && watched == parent()) {
      // The native handle is null until the window has been created; the press then goes on to the
      // widget as usual.
      if (QWindow* handle = window_->windowHandle()) {
        handle->startSystemMove();
        // Returning true keeps the press from the watched widget itself.
        return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* window_;
};

}  // namespace

QFont ManagerFont() {
  QFont font(kCjkFontFamily);
  font.setPointSize(kBaseFontPointSize);
  font.setStyleStrategy(QFont::PreferAntialias);
  return font;
}

void ApplyManagerStyle(QApplication& app) { app.setFont(ManagerFont()); }

void StyleWindow(QWidget* window) {
  window->setFont(ManagerFont());
  window->setStyleSheet(kStyleSheet);
}

// A child that accepts the press, such as a button, keeps it and starts no move; one that ignores
// it lets it travel up to `handle`, where the filter sees it.
void EnableWindowDrag(QWidget* window, QWidget* handle) { handle->installEventFilter(new DragFilter(window, handle)); }

}  // namespace manager
