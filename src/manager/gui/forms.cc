/*
 * Builds the manager's windows, keeps them in one list in creation order and hands out plain
 * pointers to them. CreateAll makes nine of them; CreateMainForm adds the console once connection
 * settings are known. The list alone owns the windows, so nothing may delete them through the
 * named pointers.
 */
#include "manager/gui/forms.h"

#include <QWidget>

#include "manager/core/site_folder.h"
#include "manager/gui/add_ad_form.h"
#include "manager/gui/add_moban_form.h"
#include "manager/gui/add_web_form.h"
#include "manager/gui/domain_form.h"
#include "manager/gui/kernel_console_form.h"
#include "manager/gui/kongzhi_form.h"
#include "manager/gui/main_form.h"
#include "manager/gui/mainword_form.h"
#include "manager/gui/pl_footer_form.h"
#include "manager/gui/report_form.h"
#include "manager/gui/setsql_form.h"

namespace manager {

// kernel_watch is declared before site_folder_, so it copies the path before the parameter is
// moved from.
Forms::Forms(std::string site_folder)
    : kernel_watch{site_folder, std::string(kKernelFileName)}, site_folder_(std::move(site_folder)) {}

Forms::~Forms() {
  // The worker may be waiting for a hand-over to the console: release it
  // before asking the worker to end, then destroy the windows (newest first).
  if (mainForm) mainForm->BeginClosing();
  if (cloud.stop) cloud.stop();
  while (!owned_.empty()) owned_.pop_back();
}

template <typename W>
W* Forms::Make() {
  // The window's constructor runs before its pointer in Forms is set and before owned_ holds it,
  // so it cannot reach itself through Forms.
  auto w = std::make_unique<W>(*this);
  W* raw = w.get();
  owned_.push_back(std::move(w));
  return raw;
}

void Forms::CreateAll() {
  if (setsqlForm) return;
  setsqlForm = Make<TsetsqlForm>();
  domainForm = Make<TdomainForm>();
  addwebForm = Make<TaddwebForm>();
  kongzhiForm = Make<TkongzhiForm>();
  addmobanForm = Make<TaddmobanForm>();
  add_adForm = Make<Tadd_adForm>();
  reportForm = Make<TreportForm>();
  mainwordForm = Make<TmainwordForm>();
  PLfooter = Make<TPLfooter>();
}

TmainForm* Forms::CreateMainForm(const Dblink& link) {
  if (mainForm) return mainForm;
  // Stored before Make, so the console's constructor can already read link().
  link_ = link;
  mainForm = Make<TmainForm>();
  return mainForm;
}

void Forms::ShowMainForm() {
  if (!mainForm) return;
  mainForm->show();
  mainForm->raise();
  mainForm->activateWindow();
}

std::vector<QWidget*> Forms::AllWindows() const {
  std::vector<QWidget*> out;
  for (const auto& w : owned_) out.push_back(w.get());
  if (mainForm) out.push_back(mainForm->kernelConsoleForm());
  return out;
}

std::string Forms::ConfigFilePath() const { return JoinPath(site_folder_, kConfigFileName); }

}  // namespace manager
