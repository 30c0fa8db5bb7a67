// Tillerdesk, the site group's manager. Run it in the site folder (the one
// holding config.txt, the kernel Quillon and the import folders txt/,
// domain/, word/).
//
//   Tillerdesk                      the manager
//   Tillerdesk --screenshots DIR    renders every window to DIR/*.png and
//                                   ends (with QT_QPA_PLATFORM=offscreen no
//                                   display is needed)
#include <QApplication>
#include <QStringList>
#include <QTimer>
#include <cstdio>

#include "manager/core/message_box.h"
#include "manager/core/site_folder.h"
#include "manager/gui/cloud_hooks.h"
#include "manager/gui/forms.h"
#include "manager/gui/main_form.h"
#include "manager/gui/qt_message_boxes.h"
#include "manager/gui/screenshot.h"
#include "manager/gui/setsql_form.h"
#include "manager/gui/style.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Tillerdesk");
  QApplication::setApplicationDisplayName("Velmora云站群系统");
  // Windows are hidden and shown all the time; the run ends only by the
  // quit control.
  QApplication::setQuitOnLastWindowClosed(false);
  manager::ApplyManagerStyle(app);

  const QStringList args = QApplication::arguments();
  const qsizetype shots = args.indexOf("--screenshots");
  if (shots >= 0) {
    if (shots + 1 >= args.size()) {
      std::fprintf(stderr, "usage: Tillerdesk --screenshots DIR\n");
      return 2;
    }
    // Boxes would block a run without an operator: their texts go to stderr.
    manager::Forms forms(manager::SiteFolder());
    forms.CreateAll();
    // The console on the settings config.txt gave the set-up window.
    forms.CreateMainForm(forms.setsqlForm->Boxes())->Timer2->stop();
    auto written = manager::SaveAllWindowPictures(forms, args[shots + 1].toStdString());
    if (!written.ok()) {
      std::fprintf(stderr, "%s\n", written.status().message().c_str());
      return 1;
    }
    for (const auto& p : *written) std::printf("%s\n", p.c_str());
    return 0;
  }

  manager::QtMessageBoxes boxes;
  manager::ScopedMessages use_boxes(&boxes);
  manager::Forms forms(manager::SiteFolder());
  manager::InstallCloudHooks(forms);
  forms.CreateAll();
  forms.setsqlForm->show();
  return app.exec();
}
