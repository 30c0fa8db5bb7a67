/*
 * Takes one domain at a time from the boxes to the database. The add button has the input checked
 * and turned into a NewDomain, then hands that to AddOneDomain on a data module made for this
 * click. Success clears the boxes for the next domain; a failure leaves them as typed. Closing the
 * window emits Closed, which tells the listener that adding is over.
 */
#include "manager/gui/add_web_form.h"

#include <QCloseEvent>

#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/data_module.h"
#include "manager/core/message_box.h"
#include "manager/gui/admin_widgets.h"
#include "manager/gui/forms.h"

namespace manager {

using admin_ui::S;

TaddwebForm::TaddwebForm(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "addwebForm", "Velmora-添加域名", kWidth, kHeight);
  constexpr int kLabelX = 24, kBoxX = 104, kBoxW = 296;
  Label1 = admin_ui::Label(this, "Label1", "域名：", kLabelX, 28);
  Edit1 = admin_ui::Edit(this, "Edit1", kBoxX, 24, kBoxW, "example.com");
  Label4 = admin_ui::Label(this, "Label4", "注意! 不要输入 www 和 http", kBoxX, 56, admin_ui::kCrimson);
  Label5 = admin_ui::Label(this, "Label5", "分组：", kLabelX, 92);
  Edit2 = admin_ui::Edit(this, "Edit2", kBoxX, 88, 80, "实例:0");
  Label6 = admin_ui::Label(this, "Label6", "一个分组代表一个ip,分组要从数字0 开始", kBoxX, 120, admin_ui::kCrimson);
  Label7 = admin_ui::Label(this, "Label7", "只能填写数字!", kBoxX, 142, admin_ui::kCrimson);
  Label2 = admin_ui::Label(this, "Label2", "网站标题：", kLabelX, 176);
  Memo1 = admin_ui::Memo(this, "Memo1", kBoxX, 172, kBoxW, 96);
  Label3 = admin_ui::Label(this, "Label3", "网站Foot：", kLabelX, 284);
  Memo2 = admin_ui::Memo(this, "Memo2", kBoxX, 280, kBoxW, 120);
  Button1 = admin_ui::Button(this, "Button1", "添加!", kBoxX, 424);
  Button2 = admin_ui::Button(this, "Button2", "退出", kBoxX + kBoxW - 80, 424);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void TaddwebForm::Button1Click() {
  const AddDomainBoxes boxes{S(Edit1->text()), S(Edit2->text()), S(Memo1->toPlainText()), S(Memo2->toPlainText())};
  NewDomain d;
  // A null result means the input is right and `d` is filled; otherwise the result is the message
  // to show.
  if (const char* wrong = CheckAddDomainBoxes(boxes, &d)) {
    Messages().ShowMessage(wrong);
    return;
  }
  // Made after the check, so wrong input never gets as far as a data module; it ends with this
  // click.
  TDataModule1 dm(forms_.link());
  if (auto s = AddOneDomain(dm, d); !s.ok()) {
    // This code marks something the operator can correct, so it is shown as a plain message and
    // not as an error.
    if (s.code() == common::StatusCode::kInvalidArgument) {
      Messages().ShowMessage(s.message());  // the name is taken
    } else {
      Messages().ShowError(s.message());
    }
    return;
  }
  Messages().ShowMessage(kMsgDomainAdded);
  Edit1->clear();
  Edit2->clear();
  Memo1->clear();
  Memo2->clear();
}

// Must be close() and not hide(): only a close event reaches closeEvent, which emits Closed.
void TaddwebForm::Button2Click() { close(); }

void TaddwebForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  emit Closed();
}

}  // namespace manager
