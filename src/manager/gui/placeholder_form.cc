/*
 * Fills a bare widget with a caption and an exit button, whose click hides the window and, for
 * kShowConsole, brings the console up.
 */
#include "manager/gui/placeholder_form.h"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include "manager/gui/forms.h"
#include "manager/gui/style.h"

namespace manager {

void BuildPlaceholderForm(QWidget* form, Forms& forms, const QString& object_name, const QString& caption, int width,
                          int height, LeaveAction leave) {
  form->setObjectName(object_name);
  form->setWindowTitle(caption);
  form->setWindowFlags(Qt::Tool);
  form->resize(width, height);
  StyleWindow(form);
  auto* note = new QLabel(caption, form);
  note->setGeometry(24, 24, width - 48, 32);
  auto* exit = new QPushButton("退出", form);
  exit->setObjectName("Button2");
  exit->setGeometry(width - 104, height - 48, 80, 30);
  // forms is captured by reference and must outlive the button's use. With form as the context
  // object, the connection ends when form is destroyed.
  QObject::connect(exit, &QPushButton::clicked, form, [form, &forms, leave] {
    form->hide();
    if (leave == LeaveAction::kShowConsole) forms.ShowMainForm();
  });
}

}  // namespace manager
