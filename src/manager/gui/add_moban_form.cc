/*
 * Collects three template names and a list layout number, and stores them as one template set. A
 * click on the add button runs check, insert, message, clearing of the boxes and kernel reload in
 * that order, and a failed check or insert ends it early. The window stays open afterwards, ready
 * for another set.
 */
#include "manager/gui/add_moban_form.h"

#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/template_sets.h"
#include "manager/core/message_box.h"
#include "manager/core/process.h"
#include "manager/gui/admin_widgets.h"
#include "manager/gui/forms.h"

namespace manager {

using admin_ui::S;

TaddmobanForm::TaddmobanForm(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "addmobanForm", "Velmora-添加新模板", kWidth, kHeight);
  constexpr int kLabelX = 16, kBoxX = 124, kBoxW = 170;
  Label1 = admin_ui::Label(this, "Label1", "首页模板：", kLabelX, 20);
  Edit1 = admin_ui::Edit(this, "Edit1", kBoxX, 16, kBoxW);
  Label2 = admin_ui::Label(this, "Label2", "列表页模板：", kLabelX, 56);
  Edit2 = admin_ui::Edit(this, "Edit2", kBoxX, 52, kBoxW);
  Label3 = admin_ui::Label(this, "Label3", "内容页模板：", kLabelX, 92);
  Edit3 = admin_ui::Edit(this, "Edit3", kBoxX, 88, kBoxW);
  Label4 = admin_ui::Label(this, "Label4", "首页列表模式：", kLabelX, 128);
  Edit4 = admin_ui::Edit(this, "Edit4", kBoxX, 124, kBoxW, "仅限下列数字");
  // This label and the two below list the layout numbers to type into Edit4, whose prompt refers
  // to them.
  Label5 = admin_ui::Label(this, "Label5", "12:一行两列", kBoxX, 156, admin_ui::kRed);
  Label6 = admin_ui::Label(this, "Label6", "13:一行三列", kBoxX, 178, admin_ui::kRed);
  Label7 = admin_ui::Label(this, "Label7", "21:一行一列", kBoxX, 200, admin_ui::kRed);
  Button1 = admin_ui::Button(this, "Button1", "添加", 40, 248);
  Button2 = admin_ui::Button(this, "Button2", "退出", 190, 248);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TaddmobanForm::Button1Click() {
  const TemplateBoxes boxes{S(Edit1->text()), S(Edit2->text()), S(Edit3->text()), S(Edit4->text())};
  int64_t layout = 0;
  // The check also delivers the number: `layout` is passed on to AddTemplateSet only after it
  // succeeded.
  if (!CheckTemplateBoxes(boxes, &layout)) {
    Messages().ShowMessage(kMsgTemplateInputWrong);
    return;
  }
  if (auto s = AddTemplateSet(forms_.link(), boxes, layout); !s.ok()) {
    Messages().ShowError(s.message());
    // The boxes keep their text here, so the operator can try again without retyping.
    return;
  }
  Messages().ShowMessage(kMsgTemplateAdded);
  Edit1->clear();
  Edit2->clear();
  Edit3->clear();
  Edit4->clear();
  // The running kernel loads its templates anew (and keeps serving); whether
  // one runs is of no interest here.
  ReloadKernel(forms_.kernel_watch);  // only the kernel of this manager's folder
}

void TaddmobanForm::Button2Click() { close(); }

}  // namespace manager
