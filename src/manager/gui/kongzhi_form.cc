#include "manager/gui/kongzhi_form.h"

#include <QCloseEvent>

#include "manager/gui/forms.h"
#include "manager/gui/placeholder_form.h"

namespace manager {

TkongzhiForm::TkongzhiForm(Forms& forms) : forms_(forms) {
  BuildPlaceholderForm(this, forms_, "kongzhiForm", "Velmora-控制中心", 365, 520, LeaveAction::kShowConsole);
}

void TkongzhiForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  forms_.ShowMainForm();
}

}  // namespace manager
