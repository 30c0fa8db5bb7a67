// The windows of one manager run on a fresh database and a site folder of
// their own, for the administration window tests: every window made as at
// start, the console made as after a passed connection test (without cloud
// work), message boxes recorded.
#pragma once

#include <unistd.h>
#include <QApplication>
#include <QPushButton>
#include <QtTest/QtTest>

#include <filesystem>
#include <memory>
#include <string>

#include "manager/core/process.h"
#include "manager/gui/forms.h"
#include "manager/gui/main_form.h"
#include "manager/gui/testing/gui_test_env.h"

namespace manager {

struct AdminWindows {
  GuiTestEnv env;
  std::unique_ptr<Forms> forms;
  TmainForm* main = nullptr;

  bool Make() {
    if (!env.ok()) return false;
    forms = std::make_unique<Forms>(env.site().path());
    // A kernel name of this test alone, so no other process is touched.
    forms->kernel_watch.kernel_name = "QuillonA" + std::to_string(::getpid());
    forms->cloud.startup_read = [](TmainForm&) {};
    forms->cloud.run_cloud = [](TmainForm&) {};
    forms->CreateAll();
    main = forms->CreateMainForm(env.link());
    main->Timer1->stop();
    main->Timer2->stop();
    main->show();
    env.boxes().Clear();  // the set-up window's word about config.txt
    return true;
  }

  // Starts a stand-in kernel under the watch's name in the site folder.
  bool StartStandInKernel() {
    const std::string path = env.site().File(forms->kernel_watch.kernel_name);
    std::error_code ec;
    std::filesystem::copy_file(MANAGER_TEST_SLEEPER, path, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return false;
    std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
    if (!StartDetached(env.site().path(), forms->kernel_watch.kernel_name, env.site().File("console.log")).ok()) {
      return false;
    }
    for (int i = 0; i < 100 && !KernelRunning(); ++i) QTest::qWait(20);
    return KernelRunning();
  }
  bool KernelRunning() const { return IsProcessRunning(forms->kernel_watch.kernel_name); }

  std::string Scalar(const std::string& sql) { return env.Scalar(sql); }
  QStringList Texts() { return ToQt(env.boxes().messages()); }

  ~AdminWindows() {
    if (forms) KillProcessByName(forms->kernel_watch.kernel_name, std::chrono::milliseconds(200));
  }
};

}  // namespace manager
