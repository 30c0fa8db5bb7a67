#include "manager/gui/pl_footer_form.h"

#include <QCloseEvent>

#include "manager/gui/forms.h"
#include "manager/gui/placeholder_form.h"

namespace manager {

TPLfooter::TPLfooter(Forms& forms) : forms_(forms) {
  BuildPlaceholderForm(this, forms_, "PLfooter", "Form1", 504, 480, LeaveAction::kShowConsole);
}

}  // namespace manager
