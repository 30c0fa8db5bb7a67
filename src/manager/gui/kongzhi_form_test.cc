// The control centre and the add-template window, driven as an operator
// would: the settings shown after a load, the figures beside the frequency
// boxes, what a submit stores (and that a box holding no number stores
// nothing), and the template add that stops the kernel.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QSpinBox>

#include "manager/core/admin/admin_texts.h"
#include "manager/gui/add_moban_form.h"
#include "manager/gui/console_log_box.h"
#include "manager/gui/kongzhi_form.h"
#include "manager/gui/testing/admin_test_env.h"
#include "manager/gui/testing/window_tests.h"

namespace manager {

// QTest runs each private slot as a test, and a slot with a _data twin once per row. Each test
// makes its own AdminWindows, and the usual path is: write the `config` row by SQL, open the
// window with the console's button so that its show event loads the row, work the controls, then
// read the row back by SQL. Message boxes collect in boxes(), so Clear() has to come before a step
// whose own messages are checked.
class KongzhiFormTest : public QObject {
  Q_OBJECT

  static std::string Stored(AdminWindows& w) {
    // The order of the columns is the order of the fields: 3|0|15|30|1|60 means `ZZ_pinlv` 3,
    // `DifferentTeam` 0, `Seomidu` 15, `maxjuzi` 30, `del_en` 1, `write_pinlv` 60. concat_ws skips
    // a NULL column, so a NULL shortens the string instead of leaving an empty field.
    return w.Scalar(
        "select concat_ws('|',`ZZ_pinlv`,`DifferentTeam`,`Seomidu`,`maxjuzi`,`del_en`,`write_pinlv`) "
        "from `config` where `id`=1");
  }
  // Types into a box and leaves it with Enter, as the operator does.
  static void Type(QLineEdit* e, const QString& text) {
    // Backspace on the full selection empties the box first; otherwise the keys would be added to
    // the old text, and 30 typed over 60 could read 6030. The closing Return ends the entry, which
    // setText would not do.
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
  }

 private slots:
  void windowsHaveTheirCaptionsAndTexts() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    TkongzhiForm* k = w.forms->kongzhiForm;
    QCOMPARE(k->windowTitle(), QString("Velmora-控制中心"));
    QCOMPARE(k->width(), 365);
    QCOMPARE(k->TrackBar1->value(), 10);  // before the first load
    QCOMPARE(k->TrackBar1->maximum(), 15);
    QCOMPARE(k->TrackBar2->maximum(), 100);
    QCOMPARE(k->Edit1->placeholderText(), QString("例如:60"));
    QCOMPARE(k->CloudKeyEdit->echoMode(), QLineEdit::Password);  // the key is never shown in the clear
    TaddmobanForm* m = w.forms->addmobanForm;
    QCOMPARE(m->windowTitle(), QString("Velmora-添加新模板"));
    QCOMPARE(m->size(), QSize(310, 300));
    QCOMPARE(m->Edit4->placeholderText(), QString("仅限下列数字"));
    QCOMPARE(m->Label7->text(), QString("21:一行一列"));
  }

  void loadShowsTheStoredSettings() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // 20 for `Seomidu` lies above the bar's maximum of 15, and 35 for `maxjuzi` is a length that a
    // save turns into 30, so this row tells apart what is stored, what is shown and what is saved.
    SQL_OK(w.env,
           "UPDATE `config` SET `write_pinlv`=60,`ZZ_pinlv`=3,`Seomidu`=20,`maxjuzi`=35,`del_en`=1,"
           "`DifferentTeam`=0 WHERE `id`=1;");
    w.main->KongzhiButtonClick();
    TkongzhiForm* k = w.forms->kongzhiForm;
    QVERIFY(k->isVisible());
    QVERIFY(!w.main->isVisible());
    QCOMPARE(k->Edit1->text(), QString("60"));
    QCOMPARE(k->Edit2->text(), QString("3"));
    // A day's 1440 minutes over 60 give 24 articles, and 24 over the interlink value 3 give the 8
    // below.
    QCOMPARE(k->Label4->text(), QString("每站24篇/日"));
    QCOMPARE(k->Label6->text(), QString("8/站"));
    QVERIFY(k->Switch1->isChecked());
    QCOMPARE(k->Label1->text(), QString("开启"));
    QVERIFY(!k->Switch2->isChecked());
    QCOMPARE(k->Label2->text(), QString("混合模式"));
    QCOMPARE(k->TrackBar1->value(), 15);  // held within the bar
    // The label reads the stored 20 although the slider stops at 15. Moving the slider writes the
    // slider's own value here, so a load must not let that text win.
    QCOMPARE(k->Label7->text(), QString("均匀分布: 20 个关键词"));
    QCOMPARE(k->TrackBar2->value(), 35);
    QCOMPARE(k->Label8->text(), QString("文章最长 35 个句子"));
    QVERIFY(w.env.boxes().entries.empty());

    // A submit saves what the controls hold: the bar's 15, 35 made 30.
    k->Button1->click();
    QCOMPARE(Stored(w), std::string("3|0|15|30|1|60"));
    QCOMPARE(k->Label7->text(), QString("均匀分布: 15 个关键词"));  // reloaded
  }

  void figuresFollowTheBoxes() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    SQL_OK(w.env, "UPDATE `config` SET `write_pinlv`=60,`ZZ_pinlv`=3 WHERE `id`=1;");
    w.main->KongzhiButtonClick();
    TkongzhiForm* k = w.forms->kongzhiForm;
    Type(k->Edit1, "30");
    QCOMPARE(k->Label4->text(), QString("每站48篇/日"));
    // 1440 / 7 is 205.7; the figure drops the fraction. The 68 below is 205 / 3 = 68.3, cut the
    // same way.
    Type(k->Edit1, "7");
    QCOMPARE(k->Label4->text(), QString("每站205篇/日"));
    Type(k->Edit2, "3");
    QCOMPARE(k->Label6->text(), QString("68/站"));
    QVERIFY(w.env.boxes().entries.empty());
    // A single message is expected for the whole word, so the entry is judged once, at its end,
    // and not again at a, ab and abc.
    Type(k->Edit1, "abc");
    QCOMPARE(w.Texts(), QStringList{kMsgNotANumber});
    QCOMPARE(k->Label4->text(), QString("每站205篇/日"));  // keeps its old text
    w.env.boxes().Clear();
    // Edit1 still holds abc, so the figure is worked out from 5 minutes: 1440 / 5 = 288, and 288 /
    // 6 = 48.
    Type(k->Edit2, "6");  // frequency not a number: 5 minutes
    QCOMPARE(k->Label6->text(), QString("48/站"));
    k->TrackBar1->setValue(4);
    QCOMPARE(k->Label7->text(), QString("均匀分布: 4 个关键词"));
    k->Switch2->click();
    QCOMPARE(k->Label2->text(), QString("仅不同组间互链"));
  }

  // The robots text and the canonical host: shown as stored, saved as
  // typed; a mode the window does not know shows as "both" and saves as 0.
  void crawlerSettingsLoadAndSave() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    SQL_OK(w.env,
           "UPDATE `config` SET `robots_text`='User-agent: *\nDisallow: /list',`canonical_host`=2 "
           "WHERE `id`=1;");
    w.main->KongzhiButtonClick();
    TkongzhiForm* k = w.forms->kongzhiForm;
    QCOMPARE(k->RobotsMemo->toPlainText(), QString("User-agent: *\nDisallow: /list"));
    QCOMPARE(k->CanonicalBox->currentIndex(), 2);
    QCOMPARE(k->CanonicalBox->count(), 3);
    // Quote, backslash and double quote together: the text comes back unchanged only if the save
    // keeps them from being read as SQL. In the C++ literal \\b is one backslash followed by a b.
    const QString typed = "User-agent: Baiduspider\nDisallow: /'a\\b\"";
    k->RobotsMemo->setPlainText(typed);
    k->CanonicalBox->setCurrentIndex(1);
    k->Button1->click();
    QCOMPARE(QString::fromStdString(w.Scalar("select `robots_text` from `config` where `id`=1")), typed);
    QCOMPARE(w.Scalar("select `canonical_host` from `config` where `id`=1"), std::string("1"));

    SQL_OK(w.env, "UPDATE `config` SET `canonical_host`=7,`robots_text`=NULL WHERE `id`=1;");
    // show() on a visible window sends no show event, so without this hide the changed row would
    // not be loaded.
    k->hide();
    w.main->KongzhiButtonClick();
    QCOMPARE(k->CanonicalBox->currentIndex(), 0);
    QVERIFY(k->RobotsMemo->toPlainText().isEmpty());
    k->Button1->click();
    // concat gives NULL when one argument is NULL, so 0| also proves that the submit replaced the
    // NULL robots text with an empty one.
    QCOMPARE(w.Scalar("select concat(`canonical_host`,'|',`robots_text`) from `config` where `id`=1"),
             std::string("0|"));
  }

  // storedZzWriteMax joins `ZZ_pinlv`, `write_pinlv` and `maxjuzi` in that order. The test also
  // cuts the middle field out of it for the reload check, so the order must stay.
  void submitStoresTheRuledValues_data() {
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("interlink");
    QTest::addColumn<int>("lengthBar");
    QTest::addColumn<QString>("storedZzWriteMax");
    // An empty interlink box is stored as 0 and an empty frequency box as 30; the bar's 35 is
    // stored as 30.
    QTest::newRow("empty boxes take the defaults") << ""
                                                   << "" << 35 << "0|30|30";
    QTest::newRow("a frequency below 5 is raised to 5") << "2"
                                                        << "4" << 40 << "4|5|40";
    // A typed 0 is a number and is raised to 5, unlike the empty box, which takes 30. The bar's 0
    // becomes 30.
    QTest::newRow("zero frequency, the bar at 0") << "0"
                                                  << "" << 0 << "0|5|30";
    QTest::newRow("blanks around a number") << " 90 "
                                            << "3" << 100 << "3|90|100";
  }
  void submitStoresTheRuledValues() {
    QFETCH(QString, frequency);
    QFETCH(QString, interlink);
    QFETCH(int, lengthBar);
    QFETCH(QString, storedZzWriteMax);
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    w.main->KongzhiButtonClick();
    TkongzhiForm* k = w.forms->kongzhiForm;
    k->Edit1->setText(frequency);
    k->Edit2->setText(interlink);
    k->TrackBar2->setValue(lengthBar);
    k->Button1->click();
    QCOMPARE(QString::fromStdString(
                 w.Scalar("select concat_ws('|',`ZZ_pinlv`,`write_pinlv`,`maxjuzi`) from `config` where `id`=1")),
             storedZzWriteMax);
    QVERIFY(w.env.boxes().entries.empty());
    // Reloaded after the submit: the frequency box shows what was stored.
    QCOMPARE(k->Edit1->text(), storedZzWriteMax.section('|', 1, 1));
  }

  // Each group saves on its own: "提交" leaves the cloud columns alone (a bad
  // address there does not block it), the cloud button leaves the writing
  // settings alone, and a bad value names its field and writes nothing.
  void eachSettingsGroupSavesOnItsOwn() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    SQL_OK(w.env,
           "UPDATE `config` SET `cloud_host`='cloud.example:8080',`cloud_key`='7.abc',`write_pinlv`=60,"
           "`ZZ_pinlv`=3 WHERE `id`=1;");
    auto cloud = [&] { return w.Scalar("select concat_ws('|',`cloud_host`,`cloud_key`) from `config` where `id`=1"); };
    w.main->KongzhiButtonClick();
    TkongzhiForm* k = w.forms->kongzhiForm;
    QCOMPARE(k->CloudHostEdit->text(), QString("cloud.example:8080"));
    QCOMPARE(k->CloudKeyEdit->text(), QString("7.abc"));

    k->CloudHostEdit->setText("http://");  // no host: refused by the cloud group only
    k->Edit1->setText("90");
    k->Button1->click();
    QVERIFY(w.env.boxes().entries.empty());
    QCOMPARE(w.Scalar("select `write_pinlv` from `config` where `id`=1"), std::string("90"));
    QCOMPARE(cloud(), std::string("cloud.example:8080|7.abc"));
    QCOMPARE(k->CloudHostEdit->text(), QString("http://"));  // the unsaved edit stays on screen

    k->CloudSaveButton->click();
    QCOMPARE(w.Texts().size(), 1);
    QVERIFY(w.Texts()[0].contains("云地址"));
    QCOMPARE(cloud(), std::string("cloud.example:8080|7.abc"));
    w.env.boxes().Clear();
    k->CloudHostEdit->setText("cloud.example");
    // The address is acceptable now, so the refusal comes from the key alone. The stored address
    // must stay as well: the two are written together or not at all.
    k->CloudKeyEdit->setText("has blank");
    k->CloudSaveButton->click();
    QVERIFY(w.Texts().value(0).contains("云密钥"));
    QCOMPARE(cloud(), std::string("cloud.example:8080|7.abc"));

    w.env.boxes().Clear();
    k->CloudHostEdit->setText(" https://cloud.example/ ");
    k->CloudKeyEdit->setText("9.def");
    k->Edit1->setText("6o");  // a bad writing box does not block the cloud group
    k->CloudSaveButton->click();
    QCOMPARE(w.Texts(), QStringList{"云设置已保存！"});
    // The outer blanks are gone, but the scheme and the closing slash are stored as typed.
    QCOMPARE(cloud(), std::string("https://cloud.example/|9.def"));
    QCOMPARE(w.Scalar("select `write_pinlv` from `config` where `id`=1"), std::string("90"));
    QCOMPARE(k->Edit1->text(), QString("6o"));
  }

  void submitWithABoxThatIsNoNumberWritesNothing_data() {
    QTest::addColumn<QString>("frequency");
    QTest::addColumn<QString>("interlink");
    QTest::addColumn<QString>("field");
    QTest::newRow("frequency with a letter") << "6o"
                                             << "3"
                                             << "原创频率";
    QTest::newRow("interlink a letter") << "60"
                                        << "x"
                                        << "互链频率";
    // An empty box takes the default of 30, but blanks alone count as an entry that is no number.
    QTest::newRow("frequency only blanks") << "  "
                                           << "3"
                                           << "原创频率";
    QTest::newRow("interlink a decimal") << "60"
                                         << "1.5"
                                         << "互链频率";
    // The frequency is checked before the interlink, and only the first bad box is reported.
    QTest::newRow("both bad: the first named") << "x"
                                               << "y"
                                               << "原创频率";
  }
  void submitWithABoxThatIsNoNumberWritesNothing() {
    QFETCH(QString, frequency);
    QFETCH(QString, interlink);
    QFETCH(QString, field);
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    SQL_OK(w.env, "UPDATE `config` SET `write_pinlv`=60,`ZZ_pinlv`=3,`Seomidu`=5,`maxjuzi`=50 WHERE `id`=1;");
    w.main->KongzhiButtonClick();
    TkongzhiForm* k = w.forms->kongzhiForm;
    const std::string before = Stored(w);
    w.env.boxes().Clear();
    k->Edit1->setText(frequency);
    k->Edit2->setText(interlink);
    k->Switch1->setChecked(true);
    k->Button1->click();
    QCOMPARE(w.Texts(), QStringList{QString("“%1”不是整数,写作设置未保存。请输入正确的数字！").arg(field)});
    QVERIFY(w.env.boxes().errors().empty());
    QCOMPARE(Stored(w), before);
    QCOMPARE(k->Edit1->text(), frequency);  // not reloaded
  }

  void templateAddRefusesBadLayoutAndReloadsTheKernel() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // The kernel has to be running before the add; otherwise its end could not show that the
    // reload signal was sent.
    QVERIFY(w.StartStandInKernel());
    w.main->KongzhiButtonClick();
    TkongzhiForm* k = w.forms->kongzhiForm;
    k->Button3->click();
    TaddmobanForm* m = w.forms->addmobanForm;
    QVERIFY(m->isVisible());
    QCOMPARE(m->windowModality(), Qt::ApplicationModal);
    m->Edit1->setText("index.html");
    m->Edit2->setText("list.html");
    m->Edit3->setText("content'.html");
    // The layout is compared strictly: the blank in " 21" is refused, although blanks around a
    // frequency are accepted. The three file names have to survive these refusals, because the
    // good add below uses them without entering them again.
    for (const char* bad : {" 21", "22", ""}) {
      w.env.boxes().Clear();
      m->Edit4->setText(bad);
      m->Button1->click();
      QVERIFY2(w.Texts() == QStringList{kMsgTemplateInputWrong}, bad);
    }
    QCOMPARE(w.Scalar("select count(*) from `templates`"), std::string("0"));
    // A refused add must not signal the kernel either.
    QVERIFY(w.KernelRunning());

    w.env.boxes().Clear();
    m->Edit4->setText("21");
    m->Button1->click();
    QCOMPARE(w.Texts(), QStringList{kMsgTemplateAdded});
    QCOMPARE(w.Scalar("select concat_ws('|',`index_tem`,`list_tem`,`content_tem`,`index_list_model`) from "
                      "`templates`"),
             std::string("index.html|list.html|content'.html|21"));
    QVERIFY(m->Edit1->text().isEmpty() && m->Edit4->text().isEmpty());
    // The reload is a SIGHUP, which ends the stand-in (it keeps the default
    // action); the signal is delivered when that process next runs.
    QTRY_VERIFY(!w.KernelRunning());

    // With no kernel running the add just adds.
    m->Edit1->setText("a");
    m->Edit2->setText("b");
    m->Edit3->setText("c");
    m->Edit4->setText("12");
    m->Button1->click();
    // The first template is still in the table, so 2 means that the add without a kernel went
    // through.
    QCOMPARE(w.Scalar("select count(*) from `templates`"), std::string("2"));
    m->Button2->click();
    QVERIFY(!m->isVisible());
    QVERIFY(k->isVisible());
  }

  void consoleFileCapIsShownAndStored() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    TkongzhiForm* k = w.forms->kongzhiForm;
    w.main->KongzhiButtonClick();
    QCOMPARE(k->ConsoleLog->MaxEdit->value(), 64);  // none stored: the default
    SQL_OK(w.env, "UPDATE `config` SET `console_log_max`=8 WHERE `id`=1;");
    // The window is already open, so no show event will reload it; the load is called directly.
    k->LoadSettings();
    QCOMPARE(k->ConsoleLog->MaxEdit->value(), 8);
    k->ConsoleLog->MaxEdit->setValue(256);
    k->Button1->click();
    QCOMPARE(w.Scalar("select `console_log_max` from `config` where `id`=1"), std::string("256"));
    QVERIFY(w.env.boxes().entries.empty());
  }

  void leavingBringsTheConsoleBack() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    TkongzhiForm* k = w.forms->kongzhiForm;
    w.main->KongzhiButtonClick();
    // Both ways out are tried, the button here and the window's own close below.
    // KongzhiButtonClick hid the console, so a way out that did not show it again would leave the
    // operator without a window.
    k->Button2->click();
    QVERIFY(!k->isVisible());
    QVERIFY(w.main->isVisible());
    // The same window object is opened again, so leaving it must hide it and not delete it.
    w.main->KongzhiButtonClick();
    k->close();
    QVERIFY(w.main->isVisible());
  }
};

}  // namespace manager

// The test class has Q_OBJECT and is defined in a .cc, so its moc output is included at the end,
// after the class; without it the slots have no meta-object and the program does not link.
WINDOW_TEST(manager::KongzhiFormTest);
#include "kongzhi_form_test.moc"
