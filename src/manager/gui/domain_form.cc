#include "manager/gui/domain_form.h"

#include <QCloseEvent>

#include "manager/gui/forms.h"
#include "manager/gui/placeholder_form.h"

namespace manager {

TdomainForm::TdomainForm(Forms& forms) : forms_(forms) {
  BuildPlaceholderForm(this, forms_, "domainForm", "Velmora-域名管理", 712, 560, LeaveAction::kShowConsole);
}

void TdomainForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  forms_.ShowMainForm();
}

}  // namespace manager
