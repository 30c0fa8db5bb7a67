#include "manager/gui/report_form.h"

#include <QCloseEvent>

#include "manager/gui/forms.h"
#include "manager/gui/placeholder_form.h"

namespace manager {

TreportForm::TreportForm(Forms& forms) : forms_(forms) {
  BuildPlaceholderForm(this, forms_, "reportForm", "Velmora-查看报表", 426, 480, LeaveAction::kShowConsole);
}

void TreportForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  forms_.ShowMainForm();
}

}  // namespace manager
