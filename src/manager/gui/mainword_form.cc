/*
 * Edits the main keywords as one line of text in a small window. Each time the program shows the
 * window, the stored text is read into the edit; 更新 writes the edit's text back, and 退出 closes.
 * Reading and saving both use the database link held by Forms, and a failure of either ends in an
 * error box.
 */
#include "manager/gui/mainword_form.h"

#include <QShowEvent>

#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/keywords.h"
#include "manager/core/message_box.h"
#include "manager/gui/admin_widgets.h"
#include "manager/gui/forms.h"

namespace manager {

using admin_ui::Q;
using admin_ui::S;

TmainwordForm::TmainwordForm(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "mainwordForm", "Velmora-管理主关键词", kWidth, kHeight);
  MainwordsLabel = admin_ui::Label(this, "MainwordsLabel", "主关键词设置：", 24, 28, admin_ui::kCrimson, 15);
  MainwordsEdit = admin_ui::Edit(this, "MainwordsEdit", 24, 52, 337);
  SeparatorHint =
      admin_ui::Label(this, "SeparatorHint", "关键词间用逗号 , 分开，尽量精炼简短", 24, 82, admin_ui::kBlue, 13);
  HelpHint = admin_ui::Label(this, "HelpHint", "可联系客服帮助设置！", 24, 104, admin_ui::kBlue, 13);
  UpdateButton = admin_ui::Button(this, "UpdateButton", "更新", 24, 136);
  ExitButton = admin_ui::Button(this, "ExitButton", "退出", 280, 136);
  connect(UpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
  connect(ExitButton, &QPushButton::clicked, this, [this] { ExitButtonClick(); });
}

void TmainwordForm::LoadKeywords() {
  auto words = LoadMainKeywords(forms_.link());
  if (!words.ok()) {
    Messages().ShowError(words.status().message());
    return;
  }
  // Reached only after a successful read, so a failed one leaves the edit's earlier text in place.
  MainwordsEdit->setText(Q(*words));
}

void TmainwordForm::UpdateButtonClick() {
  if (auto s = SaveMainKeywords(forms_.link(), S(MainwordsEdit->text())); !s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  Messages().ShowMessage(kMsgMainKeywordsSaved);
}

void TmainwordForm::ExitButtonClick() { close(); }

void TmainwordForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, such as restoring a minimized window; loading
  // again then would overwrite text typed but not yet saved.
  if (!event->spontaneous()) LoadKeywords();
}

}  // namespace manager
