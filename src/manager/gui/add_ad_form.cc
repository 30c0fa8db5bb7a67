#include "manager/gui/add_ad_form.h"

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

namespace {
constexpr int kTextPx = 15;
}  // namespace

Tadd_adForm::Tadd_adForm(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "add_adForm", "Velmora-广告管理", kWidth, kHeight);
  Label1 = admin_ui::Label(this, "Label1", "通栏:", 16, 48, admin_ui::kRed, kTextPx);
  Memo1 = admin_ui::Memo(this, "Memo1", 80, 16, 521, 121, kTextPx);
  Label2 = admin_ui::Label(this, "Label2", "右侧:", 16, 200, admin_ui::kRed, kTextPx);
  Memo2 = admin_ui::Memo(this, "Memo2", 80, 168, 521, 121, kTextPx);
  Label3 = admin_ui::Label(this, "Label3", "内容中:", 16, 344, admin_ui::kRed, kTextPx);
  Memo3 = admin_ui::Memo(this, "Memo3", 80, 328, 521, 121, kTextPx);
  Button1 = admin_ui::Button(this, "Button1", "更新", 88, 488);
  Button2 = admin_ui::Button(this, "Button2", "退出", 520, 488);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
}

void Tadd_adForm::LoadAds() {
  auto ads = LoadAdCodes(forms_.link());
  if (!ads.ok()) {
    Messages().ShowError(ads.status().message());
    return;
  }
  Memo1->setPlainText(Q(ads->bannerad));
  Memo2->setPlainText(Q(ads->rightad));
  Memo3->setPlainText(Q(ads->contentad));
}

void Tadd_adForm::Button1Click() {
  const AdCodes codes{S(Memo1->toPlainText()), S(Memo2->toPlainText()), S(Memo3->toPlainText())};
  if (auto s = SaveAdCodes(forms_.link(), codes); !s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  Messages().ShowMessage(kMsgAdsSaved);
}

void Tadd_adForm::Button2Click() {
  hide();
  forms_.ShowMainForm();
}

void Tadd_adForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) LoadAds();
}

void Tadd_adForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  forms_.ShowMainForm();
}

}  // namespace manager
