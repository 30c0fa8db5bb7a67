/*
 * Runs the settings window for article writing, interlinking, crawler rules and the cloud
 * connection. Showing the window loads the stored values into the controls, using the connection
 * settings held by Forms. Two buttons save separately: one takes the writing, crawler and log-box
 * settings, the other the cloud fields, and each reloads its own part after a successful save. The
 * change handlers only rewrite the texts beside the controls or complain about a non-number;
 * nothing is stored until a save button is pressed. Leaving the window brings the main console
 * back.
 */
#include "manager/gui/kongzhi_form.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/text.h"
#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/crawler_settings.h"
#include "manager/core/admin/writing_settings.h"
#include "manager/core/cloud/cloud_address.h"
#include "manager/core/cloud/cloud_settings.h"
#include "manager/core/message_box.h"
#include "manager/gui/add_moban_form.h"
#include "manager/gui/admin_widgets.h"
#include "manager/gui/console_log_box.h"
#include "manager/gui/forms.h"

namespace manager {

using admin_ui::Q;
using admin_ui::S;

namespace {

constexpr const char* kMsgCloudSaved = "云设置已保存！";
constexpr int kRowLabelWidth = 104;

QLabel* RowLabel(QWidget* parent, const char* name, const QString& text) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFixedWidth(kRowLabelWidth);
  return l;
}

QLabel* RedText(QWidget* parent, const char* name) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->setStyleSheet(QString("color: %1;").arg(admin_ui::kRed));
  return l;
}

QCheckBox* Switch(QWidget* parent, const char* name) {
  auto* s = new QCheckBox(parent);
  s->setObjectName(name);
  return s;
}

QSlider* Bar(QWidget* parent, const char* name, int max) {
  auto* b = new QSlider(Qt::Horizontal, parent);
  b->setObjectName(name);
  b->setRange(0, max);
  b->setSingleStep(1);
  b->setPageStep(1);
  return b;
}

}  // namespace

// Builds the controls without reading any stored value, since link() is empty until the main
// console has been made.
TkongzhiForm::TkongzhiForm(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "kongzhiForm", "Velmora-控制中心", kWidth, kHeight);
  setFixedWidth(kWidth);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(10);

  Button3 = new QPushButton("添加模板", this);
  Button3->setObjectName("Button3");
  layout->addWidget(Button3, 0, Qt::AlignLeft);

  auto row = [&](QWidget* a, QWidget* b, QWidget* c) {
    auto* h = new QHBoxLayout;
    h->addWidget(a);
    h->addWidget(b);
    if (c) h->addWidget(c, 1);
    layout->addLayout(h);
  };
  Label9 = RowLabel(this, "Label9", "关键词过滤：");
  Switch1 = Switch(this, "Switch1");
  Label1 = RedText(this, "Label1");
  row(Label9, Switch1, Label1);
  Label10 = RowLabel(this, "Label10", "互链规则：");
  Switch2 = Switch(this, "Switch2");
  Label2 = RedText(this, "Label2");
  row(Label10, Switch2, Label2);
  Label3 = RowLabel(this, "Label3", "原创频率：");
  Edit1 = new QLineEdit(this);
  Edit1->setObjectName("Edit1");
  Edit1->setPlaceholderText("例如:60");
  Edit1->setFixedWidth(72);
  Label4 = RedText(this, "Label4");
  row(Label3, Edit1, Label4);
  Label5 = RowLabel(this, "Label5", "互链频率：");
  Edit2 = new QLineEdit(this);
  Edit2->setObjectName("Edit2");
  Edit2->setFixedWidth(72);
  Label6 = RedText(this, "Label6");
  row(Label5, Edit2, Label6);

  // The bars take the rest of their row; their texts stand under them.
  auto bar_row = [&](QLabel* label, QSlider* bar, QLabel* text) {
    auto* h = new QHBoxLayout;
    h->addWidget(label);
    auto* v = new QVBoxLayout;
    v->addWidget(bar);
    v->addWidget(text);
    h->addLayout(v, 1);
    layout->addLayout(h);
  };
  Label11 = RowLabel(this, "Label11", "Seo密度：");
  TrackBar1 = Bar(this, "TrackBar1", kDensityMax);
  // Set before valueChanged is connected: TrackBar1Change writes to Label7, which is still null
  // here.
  TrackBar1->setValue(kDensityBeforeLoad);
  Label7 = RedText(this, "Label7");
  bar_row(Label11, TrackBar1, Label7);
  Label12 = RowLabel(this, "Label12", "书写文章长度：");
  TrackBar2 = Bar(this, "TrackBar2", kLengthMax);
  Label8 = RedText(this, "Label8");
  bar_row(Label12, TrackBar2, Label8);

  RobotsLabel = RowLabel(this, "RobotsLabel", "robots.txt：");
  RobotsMemo = new QPlainTextEdit(this);
  RobotsMemo->setObjectName("RobotsMemo");
  RobotsMemo->setPlaceholderText("User-agent: *\nDisallow:");
  RobotsMemo->setFixedHeight(84);
  row(RobotsLabel, RobotsMemo, nullptr);
  CanonicalLabel = RowLabel(this, "CanonicalLabel", "主域名：");
  CanonicalBox = new QComboBox(this);
  CanonicalBox->setObjectName("CanonicalBox");
  // The item's index is the value stored.
  CanonicalBox->addItem("两者皆可（不跳转）");
  CanonicalBox->addItem("裸域名跳转到 www.");
  CanonicalBox->addItem("www. 跳转到裸域名");
  row(CanonicalLabel, CanonicalBox, nullptr);

  CloudBox = new QGroupBox(this);
  CloudBox->setObjectName("CloudBox");
  CloudBox->setTitle("云服务");
  CloudBoxLayout = new QVBoxLayout(CloudBox);
  CloudHostEdit = new QLineEdit(CloudBox);
  CloudHostEdit->setObjectName("CloudHostEdit");
  CloudHostEdit->setPlaceholderText("云地址");
  CloudKeyEdit = new QLineEdit(CloudBox);
  CloudKeyEdit->setObjectName("CloudKeyEdit");
  CloudKeyEdit->setPlaceholderText("云密钥");
  // Masks the key on screen only; text() still returns the real characters, which
  // SaveCloudSettings reads.
  CloudKeyEdit->setEchoMode(QLineEdit::Password);
  CloudSaveButton = new QPushButton("保存云设置", CloudBox);
  CloudSaveButton->setObjectName("CloudSaveButton");
  CloudBoxLayout->addWidget(CloudHostEdit);
  CloudBoxLayout->addWidget(CloudKeyEdit);
  CloudBoxLayout->addWidget(CloudSaveButton, 0, Qt::AlignLeft);
  layout->addWidget(CloudBox);
  ConsoleLog = new ConsoleLogBox(this);
  layout->addWidget(ConsoleLog);

  layout->addStretch(1);
  auto* buttons = new QHBoxLayout;
  Button1 = new QPushButton("提交", this);
  Button1->setObjectName("Button1");
  Button2 = new QPushButton("退出", this);
  Button2->setObjectName("Button2");
  buttons->addWidget(Button1);
  buttons->addStretch(1);
  buttons->addWidget(Button2);
  layout->addLayout(buttons);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(CloudSaveButton, &QPushButton::clicked, this, [this] { CloudSaveButtonClick(); });
  connect(Switch1, &QCheckBox::toggled, this, [this] { Switch1Switch(); });
  connect(Switch2, &QCheckBox::toggled, this, [this] { Switch2Switch(); });
  // A box's change is taken when the operator leaves it or presses Enter,
  // not at every keystroke (an emptied box would otherwise complain at once).
  connect(Edit1, &QLineEdit::editingFinished, this, [this] { Edit1Change(); });
  connect(Edit2, &QLineEdit::editingFinished, this, [this] { Edit2Change(); });
  connect(TrackBar1, &QSlider::valueChanged, this, [this] { TrackBar1Change(); });
  connect(TrackBar2, &QSlider::valueChanged, this, [this] { TrackBar2Change(); });

  // Connecting emits nothing, so the first texts are set by hand. The two number boxes are left
  // out: they are still empty, and their handlers would open a message.
  Switch1Switch();
  Switch2Switch();
  TrackBar1Change();
  TrackBar2Change();
}

// The two loads are independent: if the first fails, its error is shown and the cloud fields are
// still loaded.
void TkongzhiForm::LoadSettings() {
  LoadWritingSettingsGroup();
  LoadCloudSettings();
}

// Fills everything the submit button saves. When the writing settings cannot be read, the crawler
// fields and the log box are not loaded either, and the controls keep what they showed.
void TkongzhiForm::LoadWritingSettingsGroup() {
  auto s = LoadWritingSettings(forms_.link());
  if (!s.ok()) {
    Messages().ShowError(s.status().message());
    return;
  }
  Switch1->setChecked(s->del_en);
  // setChecked emits toggled only on a change, so the handler is called directly to set the text
  // when the state stays the same.
  Switch1Switch();
  Switch2->setChecked(s->different_team);
  Switch2Switch();
  Edit1->setText(QString::number(s->write_pinlv));
  // setText does not emit editingFinished, so the handler is called directly. Edit1 must be filled
  // before Edit2Change runs, as that figure is computed from both boxes.
  Edit1Change();
  Edit2->setText(QString::number(s->zz_pinlv));
  Edit2Change();
  // The bar sits within its range; its text shows the value as stored.
  TrackBar1->setValue(BarPosition(s->seomidu, kDensityMax));
  // Must follow setValue, whose signal can put the bar's position in this label. A stored value
  // the bar cannot show exactly stays readable here until the bar moves, though a save takes the
  // bar's position.
  Label7->setText(Q("均匀分布: " + ShortestNumber(s->seomidu) + " 个关键词"));
  TrackBar2->setValue(BarPosition(s->maxjuzi, kLengthMax));
  Label8->setText(Q("文章最长 " + ShortestNumber(s->maxjuzi) + " 个句子"));
  LoadCrawlerSettings();
  ConsoleLog->Load(forms_.link());
}

// Saves the log box, the crawler settings and the writing settings in that order and stops at the
// first failure. Returns true only when all three succeeded.
bool TkongzhiForm::SaveSettings() {
  SettingsControls c;
  c.interlink_box = S(Edit2->text());
  c.team_rule_on = Switch2->isChecked();
  c.density_bar = TrackBar1->value();
  c.length_bar = TrackBar2->value();
  c.filter_on = Switch1->isChecked();
  c.frequency_box = S(Edit1->text());
  const char* bad_field = nullptr;
  const auto values = SettingsFromControls(c, &bad_field);
  if (!values) {
    Messages().ShowMessage(NotANumberOnSaveMessage(bad_field));
    return false;
  }
  // The cap checks its box before it writes; it goes first so a refused
  // value leaves every setting of the group as it was.
  if (!ConsoleLog->Save(forms_.link())) return false;
  // SaveCrawlerSettings has already shown its own error, so nothing is added here.
  if (!SaveCrawlerSettings()) return false;
  if (auto st = SaveWritingSettings(forms_.link(), *values); !st.ok()) {
    Messages().ShowError(st.message());
    return false;
  }
  return true;
}

void TkongzhiForm::LoadCrawlerSettings() {
  // The manager:: prefix is needed: the member of the same name hides the free function, and an
  // unqualified call would find only the member, which takes no arguments.
  auto s = manager::LoadCrawlerSettings(forms_.link());
  if (!s.ok()) {
    Messages().ShowError(s.status().message());
    return;
  }
  RobotsMemo->setPlainText(Q(s->robots_text));
  CanonicalBox->setCurrentIndex(static_cast<int>(s->canonical_host));
}

bool TkongzhiForm::SaveCrawlerSettings() {
  CrawlerSettings s;
  s.robots_text = S(RobotsMemo->toPlainText());
  s.canonical_host = CanonicalBox->currentIndex();
  auto st = manager::SaveCrawlerSettings(forms_.link(), s);
  if (!st.ok()) Messages().ShowError(st.message());
  return st.ok();
}

void TkongzhiForm::LoadCloudSettings() {
  auto s = ReadCloudSettings(forms_.link());
  if (!s.ok()) {
    Messages().ShowError(s.status().message());
    return;
  }
  CloudHostEdit->setText(QString::fromStdString(s->host));
  CloudKeyEdit->setText(QString::fromStdString(s->key));
}

bool TkongzhiForm::SaveCloudSettings() {
  // Surrounding blanks are dropped from both values, so an address of only spaces counts as empty.
  const CloudSettings wanted{CloudHostEdit->text().trimmed().toStdString(),
                             CloudKeyEdit->text().trimmed().toStdString()};
  // The fields are checked here, by name, before anything is written; an
  // empty address switches the cloud off at the next start.
  if (!wanted.host.empty() && !CloudServiceUrl(wanted.host).ok()) {
    Messages().ShowMessage("“云地址”填写错误,云设置未保存。请填写主机名、主机名:端口或 http(s):// 地址。");
    return false;
  }
  // Allows bytes 0x21 to 0x7e. A space (0x20) is refused, and so are the UTF-8 bytes of Chinese
  // characters, whether char is signed (negative) or unsigned (above 0x7e). An empty key passes.
  const bool key_ok = wanted.key.size() <= kMaxCloudKeyLength &&
                      std::all_of(wanted.key.begin(), wanted.key.end(), [](char c) { return c > 0x20 && c < 0x7f; });
  if (!key_ok) {
    Messages().ShowMessage("“云密钥”填写错误,云设置未保存。密钥只能由字母、数字和符号组成,不含空格,最长255个字符。");
    return false;
  }
  if (auto st = WriteCloudSettings(forms_.link(), wanted); !st.ok()) {
    Messages().ShowError("云设置未保存:" + st.message());
    return false;
  }
  Messages().ShowMessage(kMsgCloudSaved);
  return true;
}

void TkongzhiForm::Button1Click() {
  // A refused save skips the reload, so the operator's entries stay for correction. After a good
  // save only this group is read back; text typed in the cloud fields is untouched.
  if (SaveSettings()) LoadWritingSettingsGroup();
}

void TkongzhiForm::CloudSaveButtonClick() {
  if (SaveCloudSettings()) LoadCloudSettings();
}

void TkongzhiForm::Button2Click() {
  // hide() sends no close event, so closeEvent does not run and the console has to be shown from
  // here.
  hide();
  forms_.ShowMainForm();
}

void TkongzhiForm::Button3Click() {
  TaddmobanForm* add = forms_.addmobanForm;
  // Null until CreateAll gets to it, which is after this window is made.
  if (!add) return;
  // Qt applies a modality change only when a window is next shown, so it is set before show().
  add->setWindowModality(Qt::ApplicationModal);
  add->show();
  add->raise();
  add->activateWindow();
}

void TkongzhiForm::Switch1Switch() { Label1->setText(Switch1->isChecked() ? "开启" : "关闭"); }

void TkongzhiForm::Switch2Switch() { Label2->setText(Switch2->isChecked() ? "仅不同组间互链" : "混合模式"); }

void TkongzhiForm::Edit1Change() {
  const auto f = ParseWholeNumber(S(Edit1->text()));
  if (!f) {
    Messages().ShowMessage(kMsgNotANumber);
    return;
  }
  Label4->setText(Q(ArticlesFigureText(DailyArticles(*f))));
}

void TkongzhiForm::Edit2Change() {
  // An unreadable first box falls back to kMinFrequency without a message; only the second box,
  // whose change this handles, is complained about.
  const int64_t f = ParseWholeNumber(S(Edit1->text())).value_or(kMinFrequency);
  const auto z = ParseWholeNumber(S(Edit2->text()));
  if (!z) {
    Messages().ShowMessage(kMsgNotANumber);
    return;
  }
  Label6->setText(Q(RepostsFigureText(DailyReposts(DailyArticles(f), *z))));
}

void TkongzhiForm::TrackBar1Change() { Label7->setText(QString("均匀分布: %1 个关键词").arg(TrackBar1->value())); }

void TkongzhiForm::TrackBar2Change() { Label8->setText(QString("文章最长 %1 个句子").arg(TrackBar2->value())); }

void TkongzhiForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show comes from the window system, for instance on restoring a minimised window;
  // skipping it keeps unsaved entries. A show made by the program reloads the settings over them.
  if (!event->spontaneous()) LoadSettings();
}

// Covers closing by the window frame, which does not pass through Button2Click.
void TkongzhiForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  forms_.ShowMainForm();
}

}  // namespace manager
