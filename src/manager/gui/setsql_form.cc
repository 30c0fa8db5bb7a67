/*
 * Builds a frameless card with five connection boxes and leads the operator from there to the
 * console. The constructor fills the boxes from the config file; each show then queues a test of
 * what they hold, while the submit button first checks the input, then tests it and saves the
 * file. Both routes hand OpenConsole the same Dblink that passed the test, so edits made meanwhile
 * do not matter. A failure on either route shows one message and leaves the window open.
 */
#include "manager/gui/setsql_form.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "manager/core/connection_setup.h"
#include "manager/core/message_box.h"
#include "manager/gui/forms.h"
#include "manager/gui/main_form.h"
#include "manager/gui/style.h"

namespace manager {
namespace {

constexpr int kCardWidth = 329;
constexpr int kCardHeight = 370;
constexpr int kHeadingPointSize = 21;
constexpr const char* kMsgConfirmQuit = "确定要退出Velmora云站群系统吗？";

std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

}  // namespace

void ConfirmQuit(QWidget*) {
  if (Messages().AskYesNo(kMsgConfirmQuit)) QApplication::quit();
}

TsetsqlForm::TsetsqlForm(Forms& forms) : forms_(forms) {
  setObjectName("setsqlForm");
  setWindowTitle("Velmora云站群系统");
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kWidth, kHeight);
  StyleWindow(this);

  Rectangle1 = new QFrame(this);
  Rectangle1->setObjectName("Rectangle1");
  // Centres the card: (400 - 329) / 2 gives 35 by integer division, and (400 - 370) / 2 gives 15.
  Rectangle1->setGeometry((kWidth - kCardWidth) / 2, (kHeight - kCardHeight) / 2, kCardWidth, kCardHeight);
  EnableWindowDrag(this, Rectangle1);

  auto* layout = new QVBoxLayout(Rectangle1);
  layout->setContentsMargins(28, 30, 28, 28);
  layout->setSpacing(12);

  Label1 = new QLabel("请填写正确的数据库信息", Rectangle1);
  Label1->setObjectName("Label1");
  QFont heading = Label1->font();
  heading.setPixelSize(kHeadingPointSize);
  Label1->setFont(heading);
  Label1->setAlignment(Qt::AlignCenter);
  layout->addWidget(Label1);

  auto make_edit = [&](const char* name, const char* prompt) {
    auto* e = new QLineEdit(Rectangle1);
    e->setObjectName(name);
    e->setPlaceholderText(prompt);
    layout->addWidget(e);
    return e;
  };
  Edit1 = make_edit("Edit1", "数据库地址");
  Edit2 = make_edit("Edit2", "端口");
  Edit3 = make_edit("Edit3", "数据库名");
  Edit4 = make_edit("Edit4", "用户名");
  Edit5 = make_edit("Edit5", "密码");
  Edit5->setEchoMode(QLineEdit::Password);

  Button1 = new QPushButton("提交", Rectangle1);
  Button1->setObjectName("Button1");
  layout->addWidget(Button1);
  connect(Button1, &QPushButton::clicked, this, &TsetsqlForm::Button1Click);

  auto* quit = new QPushButton("×", Rectangle1);
  quit->setObjectName("QuitButton");
  quit->setToolTip("退出");
  // Placed by hand, outside the layout: x = 329 - 34 = 295 with width 30 leaves 4 pixels to the
  // card's right edge, the same as at the top.
  quit->setGeometry(kCardWidth - 34, 4, 30, 30);
  connect(quit, &QPushButton::clicked, this, [this] { ConfirmQuit(this); });

  // Must stay last, since it writes into the edits made above.
  FormCreate();
}

// Filled by position, so the order here has to match the order of the fields in Dblink.
Dblink TsetsqlForm::Boxes() const { return Dblink{Text(Edit1), Text(Edit2), Text(Edit3), Text(Edit4), Text(Edit5)}; }

void TsetsqlForm::SetBoxes(const Dblink& link) {
  Edit1->setText(QString::fromStdString(link.address));
  Edit2->setText(QString::fromStdString(link.port));
  Edit3->setText(QString::fromStdString(link.db));
  Edit4->setText(QString::fromStdString(link.user));
  Edit5->setText(QString::fromStdString(link.pass));
}

void TsetsqlForm::FormCreate() {
  const ConfigFileRead read = ReadConfigFile(forms_.ConfigFilePath());
  if (!read.exists) {
    Messages().ShowMessage(kMsgSetUpConnection);
    return;
  }
  // A file that exists but yields no link leaves the boxes empty, with no message at this point.
  if (read.link) SetBoxes(*read.link);
}

void TsetsqlForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Test after the window is on screen, as its show handler would, and not
  // inside the show itself, since a passed test hides the window again.
  QTimer::singleShot(0, this, [this] {
    // The window may have been hidden before the timer fires; then no test is run.
    if (isVisible()) FormShow();
  });
}

// Skips the submit's checks for empty boxes and a bad port, and does not write the file.
void TsetsqlForm::FormShow() {
  const Dblink boxes = Boxes();
  if (TestConnection(boxes)) {
    OpenConsole(boxes);
  } else {
    Messages().ShowMessage(kMsgSetUpConnection);
  }
}

void TsetsqlForm::Button1Click() {
  const Dblink boxes = Boxes();
  if (!CheckFilled(boxes)) {
    Messages().ShowMessage(kMsgInputIncomplete);
    return;
  }
  if (!PortValid(boxes.port)) {
    Messages().ShowMessage(kMsgBadPort);
    return;
  }
  if (!TestConnection(boxes)) {
    Messages().ShowMessage(kMsgCannotConnect);
    return;
  }
  // Written only after a passed test, so settings that fail it do not replace a working file. If
  // the write fails, the console stays closed although the connection is good.
  if (auto s = WriteConfigFile(forms_.ConfigFilePath(), boxes); !s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  OpenConsole(boxes);
}

void TsetsqlForm::OpenConsole(const Dblink& link) {
  TmainForm* console = forms_.CreateMainForm(link);
  console->show();
  hide();
}

}  // namespace manager
