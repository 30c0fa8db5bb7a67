#include "manager/gui/mainword_form.h"

#include <QCloseEvent>

#include "manager/gui/forms.h"
#include "manager/gui/placeholder_form.h"

namespace manager {

TmainwordForm::TmainwordForm(Forms& forms) : forms_(forms) {
  BuildPlaceholderForm(this, forms_, "mainwordForm", "Velmora-管理主关键词", 393, 200, LeaveAction::kClose);
}

}  // namespace manager
