/*
 * Moves the three ad codes between the database and three text boxes. Showing the window fills the
 * boxes through LoadAds, and the update button writes all three back in one SaveAdCodes call.
 * Nothing is cached between the two, so the boxes themselves are the working copy. Both ways out,
 * the exit button and the window frame, lead back to the main form.
 */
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
  BannerLabel = admin_ui::Label(this, "BannerLabel", "通栏:", 16, 48, admin_ui::kRed, kTextPx);
  BannerMemo = admin_ui::Memo(this, "BannerMemo", 80, 16, 521, 121, kTextPx);
  RightLabel = admin_ui::Label(this, "RightLabel", "右侧:", 16, 200, admin_ui::kRed, kTextPx);
  RightMemo = admin_ui::Memo(this, "RightMemo", 80, 168, 521, 121, kTextPx);
  ContentLabel = admin_ui::Label(this, "ContentLabel", "内容中:", 16, 344, admin_ui::kRed, kTextPx);
  ContentMemo = admin_ui::Memo(this, "ContentMemo", 80, 328, 521, 121, kTextPx);
  UpdateButton = admin_ui::Button(this, "UpdateButton", "更新", 88, 488);
  ExitButton = admin_ui::Button(this, "ExitButton", "退出", 520, 488);
  connect(UpdateButton, &QPushButton::clicked, this, [this] { UpdateButtonClick(); });
  connect(ExitButton, &QPushButton::clicked, this, [this] { ExitButtonClick(); });
}

void Tadd_adForm::LoadAds() {
  auto ads = LoadAdCodes(forms_.link());
  if (!ads.ok()) {
    Messages().ShowError(ads.status().message());
    // Leaves before any box is touched, so a failed load keeps the text they held.
    return;
  }
  BannerMemo->setPlainText(Q(ads->bannerad));
  RightMemo->setPlainText(Q(ads->rightad));
  ContentMemo->setPlainText(Q(ads->contentad));
}

void Tadd_adForm::UpdateButtonClick() {
  // Filled by position with three strings: a swapped pair would compile and store the codes in
  // each other's place.
  const AdCodes codes{S(BannerMemo->toPlainText()), S(RightMemo->toPlainText()), S(ContentMemo->toPlainText())};
  if (auto s = SaveAdCodes(forms_.link(), codes); !s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  Messages().ShowMessage(kMsgAdsSaved);
}

void Tadd_adForm::ExitButtonClick() {
  // hide() sends no close event, so closeEvent does not run and the main form is shown once.
  hide();
  forms_.ShowMainForm();
}

void Tadd_adForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous show events come from the window system, for example on restoring a minimised
  // window. Loading then would overwrite text not yet saved.
  if (!event->spontaneous()) LoadAds();
}

void Tadd_adForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  forms_.ShowMainForm();
}

}  // namespace manager
