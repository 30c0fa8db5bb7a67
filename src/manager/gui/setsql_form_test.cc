// The set-up window: first start, submits, and the next start.
#include <sys/stat.h>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QtTest>

#include <fstream>

#include "manager/core/connection_setup.h"
#include "manager/gui/forms.h"
#include "manager/gui/main_form.h"
#include "manager/gui/setsql_form.h"
#include "manager/gui/testing/gui_test_env.h"
#include "manager/gui/testing/window_tests.h"

namespace manager {

class SetsqlFormTest : public QObject {
  Q_OBJECT

 private:
  static void Fill(TsetsqlForm* f, const Dblink& l) {
    f->Edit1->setText(QString::fromStdString(l.address));
    f->Edit2->setText(QString::fromStdString(l.port));
    f->Edit3->setText(QString::fromStdString(l.db));
    f->Edit4->setText(QString::fromStdString(l.user));
    f->Edit5->setText(QString::fromStdString(l.pass));
  }
  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }

 private slots:
  void controlsAsGiven() {
    GuiTestEnv env;
    Forms forms(env.site().path());
    forms.CreateAll();
    TsetsqlForm* f = forms.setsqlForm;
    QCOMPARE(f->size(), QSize(400, 400));
    QVERIFY(f->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(f->Label1->text(), QString("请填写正确的数据库信息"));
    const char* prompts[] = {"数据库地址", "端口", "数据库名", "用户名", "密码"};
    for (int i = 0; i < 5; ++i) {
      auto* e = f->findChild<QLineEdit*>(QString("Edit%1").arg(i + 1));
      QVERIFY(e);
      QCOMPARE(e->placeholderText(), QString(prompts[i]));
    }
    QCOMPARE(f->Edit5->echoMode(), QLineEdit::Password);
    QCOMPARE(f->Button1->text(), QString("提交"));
    // Every administration window exists from the start, hidden.
    QVERIFY(forms.domainForm && forms.addwebForm && forms.kongzhiForm && forms.addmobanForm && forms.add_adForm &&
            forms.reportForm && forms.mainwordForm && forms.PLfooter);
    QVERIFY(!forms.mainForm);
  }

  void firstStartThenSubmitsThenNextStart() {
    GuiTestEnv env;
    QVERIFY2(env.ok(), env.error().c_str());
    const std::string config = env.site().File("config.txt");
    {
      Forms forms(env.site().path());
      forms.CreateAll();
      TsetsqlForm* f = forms.setsqlForm;
      QCOMPARE(ToQt(env.boxes().messages()), QStringList{"请正确设置数据库连接！"});
      QCOMPARE(f->Boxes(), Dblink{});

      f->show();
      QTRY_COMPARE(env.boxes().messages().size(), size_t{2});  // the show-time test failed
      QCOMPARE(ToQt(env.boxes().messages()).last(), QString("请正确设置数据库连接！"));
      QVERIFY(f->isVisible());
      QVERIFY(!forms.mainForm);
      env.boxes().Clear();

      // An empty box: nothing tested or written.
      Dblink partial = env.link();
      partial.pass.clear();
      Fill(f, partial);
      f->Button1->click();
      QCOMPARE(ToQt(env.boxes().messages()), QStringList{"输入不完整,请检查！"});
      QVERIFY(!Exists(config));
      env.boxes().Clear();

      // A reachable database without a config row is refused.
      SQL_OK(env, "DELETE FROM `config`;");
      Fill(f, env.link());
      f->Button1->click();
      QCOMPARE(ToQt(env.boxes().messages()), QStringList{"该数据库无法连接,请检查！"});
      QVERIFY(!Exists(config));
      QCOMPARE(f->Boxes(), env.link());  // the boxes stay as typed
      QCOMPARE(forms.link(), Dblink{});  // and the run has no settings yet
      env.boxes().Clear();

      // A good submit writes the file and opens the console.
      SQL_OK(env, "INSERT INTO `config` (`id`) VALUES (1);");
      f->Button1->click();
      QVERIFY(env.boxes().entries.empty());
      QVERIFY(Exists(config));
      struct stat st;
      QCOMPARE(::stat(config.c_str(), &st), 0);
      QCOMPARE(st.st_mode & 0777, 0600u);
      const Dblink l = env.link();
      QCOMPARE(ReadAll(config),
               l.user + ":" + l.pass + "@tcp(" + l.address + ":" + l.port + ")/" + l.db + "?charset=utf8\r\n");
      QVERIFY(forms.mainForm);
      QVERIFY(forms.mainForm->isVisible());
      QVERIFY(!f->isVisible());
      // The console and the other windows work on the settings that passed.
      QCOMPARE(forms.link(), env.link());
      QCOMPARE(forms.mainForm->link(), env.link());
    }
    {
      // The next start goes straight to the console.
      Forms forms(env.site().path());
      forms.CreateAll();
      QVERIFY(env.boxes().entries.empty());
      QCOMPARE(forms.setsqlForm->Boxes(), env.link());
      forms.setsqlForm->show();
      QTRY_VERIFY(forms.mainForm && forms.mainForm->isVisible());
      QCOMPARE(forms.mainForm->link(), env.link());  // those read from config.txt
      QVERIFY(!forms.setsqlForm->isVisible());
      QVERIFY(env.boxes().entries.empty());
    }
  }

  // A port that is no number is refused with its own message before any
  // connection is tried; blanks around a good port are fine.
  void portIsCheckedBeforeTheTest_data() {
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("letters") << "abc" << false;
    QTest::newRow("digits and letters") << "3306x" << false;
    QTest::newRow("zero") << "0" << false;
    QTest::newRow("above 65535") << "70000" << false;
    QTest::newRow("negative") << "-1" << false;
    QTest::newRow("blanks around") << "  PORT  " << true;
  }
  void portIsCheckedBeforeTheTest() {
    QFETCH(QString, port);
    QFETCH(bool, accepted);
    GuiTestEnv env;
    QVERIFY2(env.ok(), env.error().c_str());
    Forms forms(env.site().path());
    forms.CreateAll();
    env.boxes().Clear();
    Dblink l = env.link();
    l.port = port.replace("PORT", QString::fromStdString(env.link().port)).toStdString();
    Fill(forms.setsqlForm, l);
    forms.setsqlForm->Button1->click();
    if (accepted) {
      QVERIFY(env.boxes().entries.empty());
      QVERIFY(forms.mainForm);
    } else {
      QCOMPARE(ToQt(env.boxes().messages()), QStringList{"端口必须是1到65535之间的数字,请检查！"});
      QVERIFY(!forms.mainForm);
      QVERIFY(!Exists(env.site().File("config.txt")));
    }
  }

  void submitThatCannotWriteTheFileStays() {
    GuiTestEnv env;
    QVERIFY2(env.ok(), env.error().c_str());
    // A folder where config.txt should be: the write fails.
    QVERIFY(QDir().mkpath(QString::fromStdString(env.site().File("config.txt"))));
    Forms forms(env.site().path());
    forms.CreateAll();
    env.boxes().Clear();
    Fill(forms.setsqlForm, env.link());
    forms.setsqlForm->Button1->click();
    QCOMPARE(env.boxes().errors().size(), size_t{1});
    QVERIFY(!forms.mainForm);
  }
};

}  // namespace manager

WINDOW_TEST(manager::SetsqlFormTest);
#include "setsql_form_test.moc"
