#include "manager/gui/add_moban_form.h"

#include <QCloseEvent>

#include "manager/gui/forms.h"
#include "manager/gui/placeholder_form.h"

namespace manager {

TaddmobanForm::TaddmobanForm(Forms& forms) : forms_(forms) {
  BuildPlaceholderForm(this, forms_, "addmobanForm", "Velmora-添加新模板", 310, 300, LeaveAction::kClose);
}

}  // namespace manager
