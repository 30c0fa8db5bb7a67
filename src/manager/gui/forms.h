// Every window of the manager, made once at start in a fixed order and
// shown and hidden for the rest of the run, never destroyed before the end.
//
// Forms owns them. A window that needs another one (the console opening the
// domain window, a form showing the console again when it is left) reaches
// it through the Forms it was made with. The main console is made later, by
// the set-up window at the first passed connection test.
//
// Forms also holds the run's connection settings (`link`): those the set-up
// window's test passed, handed over when it makes the console. Every window
// reads them from here on the user-interface thread; the console keeps a
// copy of its own for the cloud worker's calls.
#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "manager/core/console_tick.h"
#include "manager/core/dblink.h"
#include "manager/gui/cloud_hooks.h"

class QWidget;

namespace manager {

class TsetsqlForm;
class TmainForm;
class TdomainForm;
class TaddwebForm;
class TkongzhiForm;
class TaddmobanForm;
class Tadd_adForm;
class TreportForm;
class TmainwordForm;
class TPLfooter;

class Forms {
 public:
  // `site_folder` holds config.txt, the kernel and the import folders.
  explicit Forms(std::string site_folder);
  // Stops the cloud worker (its hook), then destroys the windows.
  ~Forms();
  Forms(const Forms&) = delete;
  Forms& operator=(const Forms&) = delete;

  // Makes the windows in the start-up order: the set-up window (whose
  // FormCreate reads config.txt), then the domain, add-domain, control
  // centre, add-template, ads, report, main-keywords and footer windows.
  void CreateAll();

  // Makes the main console on the settings `link` if it does not exist yet
  // (the set-up window does this once, with the settings its test passed)
  // and returns it. Once the console exists `link` is ignored.
  TmainForm* CreateMainForm(const Dblink& link);

  // The run's connection settings: empty until the console is made, then
  // those it was made with.
  const Dblink& link() const { return link_; }

  // Shows the main console again (what the administration windows do when
  // they are left); nothing when it has not been made.
  void ShowMainForm();

  // Every window made so far, the main console and its console-output view
  // included.
  std::vector<QWidget*> AllWindows() const;

  const std::string& site_folder() const { return site_folder_; }
  std::string ConfigFilePath() const;

  // What the console's watchdog starts; tests point it at a stand-in.
  KernelWatch kernel_watch;
  // Filled by InstallCloudHooks before the console is made.
  CloudHooks cloud;

  TsetsqlForm* setsqlForm = nullptr;
  TdomainForm* domainForm = nullptr;
  TaddwebForm* addwebForm = nullptr;
  TkongzhiForm* kongzhiForm = nullptr;
  TaddmobanForm* addmobanForm = nullptr;
  Tadd_adForm* add_adForm = nullptr;
  TreportForm* reportForm = nullptr;
  TmainwordForm* mainwordForm = nullptr;
  TPLfooter* PLfooter = nullptr;
  TmainForm* mainForm = nullptr;

 private:
  template <typename W>
  W* Make();

  const std::string site_folder_;
  Dblink link_;                                  // set once, by CreateMainForm
  std::vector<std::unique_ptr<QWidget>> owned_;  // in creation order
};

}  // namespace manager
