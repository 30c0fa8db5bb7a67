// The body of an administration window whose own content is not built yet:
// its caption, size and an exit button with the window's leave behaviour.
#pragma once

#include <QString>

class QWidget;

namespace manager {

class Forms;

enum class LeaveAction {
  kShowConsole,  // hide the window and show the main console again
  kClose,        // just close (a window shown modally over another)
};

void BuildPlaceholderForm(QWidget* form, Forms& forms, const QString& object_name, const QString& caption, int width,
                          int height, LeaveAction leave);

}  // namespace manager
