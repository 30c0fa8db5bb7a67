/*
 * Shows the manager's messages through Qt's static box functions, each of which returns only once
 * the operator has dismissed the box.
 */
#include "manager/gui/qt_message_boxes.h"

#include <QApplication>
#include <QMessageBox>

namespace manager {
namespace {

QString Title() { return QApplication::applicationDisplayName(); }

}  // namespace

void QtMessageBoxes::ShowMessage(const std::string& text) {
  QMessageBox::information(nullptr, Title(), QString::fromStdString(text), QMessageBox::Ok);
}

bool QtMessageBoxes::AskYesNo(const std::string& text) {
  // No is the default button, so pressing Enter at once declines; only an explicit Yes returns
  // true.
  return QMessageBox::question(nullptr, Title(), QString::fromStdString(text), QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void QtMessageBoxes::ShowError(const std::string& text) {
  QMessageBox::critical(nullptr, Title(), QString::fromStdString(text), QMessageBox::Ok);
}

}  // namespace manager
