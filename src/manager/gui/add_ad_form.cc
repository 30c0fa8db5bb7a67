#include "manager/gui/add_ad_form.h"

#include <QCloseEvent>

#include "manager/gui/forms.h"
#include "manager/gui/placeholder_form.h"

namespace manager {

Tadd_adForm::Tadd_adForm(Forms& forms) : forms_(forms) {
  BuildPlaceholderForm(this, forms_, "add_adForm", "Velmora-广告管理", 640, 520, LeaveAction::kShowConsole);
}

void Tadd_adForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  forms_.ShowMainForm();
}

}  // namespace manager
