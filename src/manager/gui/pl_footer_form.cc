/*
 * Edits the footer code in a tool window that loads the stored code when shown and saves the
 * memo's text on 更新. There are two ways out: 退出 goes to the console, while a close by the frame
 * returns to the widget given to ShowFrom. origin_ carries that widget from one call to the other
 * and is cleared on both ways out.
 */
#include "manager/gui/pl_footer_form.h"

#include <QCloseEvent>
#include <QShowEvent>

#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/site_codes.h"
#include "manager/core/message_box.h"
#include "manager/gui/admin_widgets.h"
#include "manager/gui/forms.h"

namespace manager {

using admin_ui::Q;
using admin_ui::S;

TPLfooter::TPLfooter(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "PLfooter", "Form1", kWidth, kHeight);
  FooterLabel = admin_ui::Label(this, "FooterLabel", "统一Footer代码:", 24, 32, admin_ui::kRed, 15);
  FooterMemo = admin_ui::Memo(this, "FooterMemo", 24, 72, 457, 241);
  UpdateButton = admin_ui::Button(this, "UpdateButton", "更新", 24, 352);
  ExitButton = admin_ui::Button(this, "ExitButton", "退出", 400, 352);
  connect(UpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
  connect(ExitButton, &QPushButton::clicked, this, [this] { ExitButtonClick(); });
}

void TPLfooter::ShowFrom(QWidget* origin) {
  // Held in a QPointer, so it turns null if that widget is destroyed first, and closeEvent then
  // falls back to the console.
  origin_ = origin;
  show();
  raise();
  activateWindow();
}

void TPLfooter::LoadFooter() {
  // Emptied before the read, so a failed read does not leave an earlier text on view.
  FooterMemo->clear();
  auto code = LoadFooterCode(forms_.link());
  if (!code.ok()) {
    Messages().ShowError(code.status().message());
    return;
  }
  FooterMemo->setPlainText(Q(*code));
}

void TPLfooter::UpdateButtonClick() {
  if (auto s = SaveFooterCode(forms_.link(), S(FooterMemo->toPlainText())); !s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  Messages().ShowMessage(kMsgDone);
}

void TPLfooter::ExitButtonClick() {
  origin_ = nullptr;
  // hide() sends no close event, so closeEvent does not run and only the console comes up.
  hide();
  forms_.ShowMainForm();
}

void TPLfooter::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) LoadFooter();
}

void TPLfooter::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Back to where the operator came from (the domain window), else the
  // console, so the manager never ends up with no window shown.
  QWidget* back = origin_;
  origin_ = nullptr;
  if (back) {
    back->show();
    back->raise();
    back->activateWindow();
  } else {
    forms_.ShowMainForm();
  }
}

}  // namespace manager
