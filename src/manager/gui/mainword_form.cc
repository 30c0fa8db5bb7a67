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
  Label1 = admin_ui::Label(this, "Label1", "主关键词设置：", 24, 28, admin_ui::kCrimson, 15);
  Edit1 = admin_ui::Edit(this, "Edit1", 24, 52, 337);
  Label2 = admin_ui::Label(this, "Label2", "关键词间用逗号 , 分开，尽量精炼简短", 24, 82, admin_ui::kBlue, 13);
  Label3 = admin_ui::Label(this, "Label3", "可联系客服帮助设置！", 24, 104, admin_ui::kBlue, 13);
  Button1 = admin_ui::Button(this, "Button1", "更新", 24, 136);
  Button2 = admin_ui::Button(this, "Button2", "退出", 280, 136);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TmainwordForm::LoadKeywords() {
  auto words = LoadMainKeywords(forms_.link());
  if (!words.ok()) {
    Messages().ShowError(words.status().message());
    return;
  }
  Edit1->setText(Q(*words));
}

void TmainwordForm::Button1Click() {
  if (auto s = SaveMainKeywords(forms_.link(), S(Edit1->text())); !s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  Messages().ShowMessage(kMsgMainKeywordsSaved);
}

void TmainwordForm::Button2Click() { close(); }

void TmainwordForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) LoadKeywords();
}

}  // namespace manager
