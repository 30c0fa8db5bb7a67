/*
 * Turns a widget into a PNG: Qt lays it out, its pixels are grabbed, then saved. The folder
 * variant does this for each window in turn and stops at the first failure, leaving the pictures
 * already written on disk.
 */
#include "manager/gui/screenshot.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>

#include "manager/gui/forms.h"

namespace manager {

common::Status SaveWindowPicture(QWidget* window, const std::string& path) {
  const bool was_visible = window->isVisible();
  if (!was_visible) {
    // Shown without being put on screen, so layouts and styles apply.
    window->setAttribute(Qt::WA_DontShowOnScreen, true);
    window->show();
  }
  // Pending layout and paint events run here, and so can zero timers, such as the one TsetsqlForm
  // starts in its showEvent.
  QApplication::processEvents();
  const QPixmap picture = window->grab();
  if (!was_visible) {
    // Hidden before the attribute is cleared, so the window does not flash up on a real screen.
    window->hide();
    window->setAttribute(Qt::WA_DontShowOnScreen, false);
  }
  if (picture.isNull()) return common::Status::Internal("picture of " + window->objectName().toStdString() + ": empty");
  if (!picture.save(QString::fromStdString(path), "PNG")) return common::Status::IoError("write " + path);
  return common::Status::Ok();
}

common::Result<std::vector<std::string>> SaveAllWindowPictures(Forms& forms, const std::string& folder) {
  if (!QDir().mkpath(QString::fromStdString(folder))) return common::Status::IoError("make " + folder);
  std::vector<std::string> written;
  for (QWidget* w : forms.AllWindows()) {
    const std::string path = folder + "/" + w->objectName().toStdString() + ".png";
    if (auto s = SaveWindowPicture(w, path); !s.ok()) return s;
    written.push_back(path);
  }
  return written;
}

}  // namespace manager
