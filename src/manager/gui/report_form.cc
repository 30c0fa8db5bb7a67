#include "manager/gui/report_form.h"

#include <QCloseEvent>
#include <QListWidget>
#include <QShowEvent>

#include "manager/core/admin/keywords.h"
#include "manager/core/message_box.h"
#include "manager/gui/admin_widgets.h"
#include "manager/gui/forms.h"

namespace manager {

TreportForm::TreportForm(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "reportForm", "Velmora-查看报表", kWidth, kHeight);
  Label1 = admin_ui::Label(this, "Label1", "关键词浏览：", 8, 12, nullptr, 15);
  ListBox1 = new QListWidget(this);
  ListBox1->setObjectName("ListBox1");
  ListBox1->setGeometry(8, 40, 289, 425);
  // Equal rows: a list of many thousand keywords lays out at once.
  ListBox1->setUniformItemSizes(true);
  ListBox1->setStyleSheet(QString("QListView::item { height: %1px; }").arg(kRowHeight));
  Button1 = admin_ui::Button(this, "Button1", "退出", 328, 440);
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TreportForm::FillList() {
  admin_ui::BusyCursor busy;
  ListBox1->clear();
  auto words = ReadKeywordList();
  if (!words.ok()) {
    Messages().ShowError(words.status().message());
    return;
  }
  QStringList items;
  items.reserve(static_cast<qsizetype>(words->size()));
  for (const auto& w : *words) items.append(QString::fromStdString(w));
  ListBox1->addItems(items);
}

void TreportForm::Button1Click() {
  hide();
  forms_.ShowMainForm();
}

void TreportForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!event->spontaneous()) FillList();
}

void TreportForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  forms_.ShowMainForm();
}

}  // namespace manager
