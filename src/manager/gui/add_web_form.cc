#include "manager/gui/add_web_form.h"

#include <QCloseEvent>

#include "manager/gui/forms.h"
#include "manager/gui/placeholder_form.h"

namespace manager {

TaddwebForm::TaddwebForm(Forms& forms) : forms_(forms) {
  BuildPlaceholderForm(this, forms_, "addwebForm", "Velmora-添加域名", 426, 483, LeaveAction::kClose);
}

}  // namespace manager
