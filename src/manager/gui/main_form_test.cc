// The main console: timers and cloud hooks, the status and counter tiles
// (also handed over from another thread), Timer2's work, navigation, and
// the pictures of every window.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QtTest>

#include <atomic>
#include <filesystem>
#include <thread>

#include "manager/core/console_tick.h"
#include "manager/core/process.h"
#include "manager/core/site_folder.h"
#include "manager/gui/add_ad_form.h"
#include "manager/gui/cloud_hooks.h"
#include "manager/gui/domain_form.h"
#include "manager/gui/forms.h"
#include "manager/gui/kernel_console_form.h"
#include "manager/gui/kongzhi_form.h"
#include "manager/gui/main_form.h"
#include "manager/gui/mainword_form.h"
#include "manager/gui/report_form.h"
#include "manager/gui/screenshot.h"
#include "manager/gui/setsql_form.h"
#include "manager/gui/testing/gui_test_env.h"
#include "manager/gui/testing/window_tests.h"
#include "quillon/source_dir.h"
#include "support/wait_until.h"

namespace manager {

class MainFormTest : public QObject {
  Q_OBJECT

 private:
  // A console on a fresh database, with a stand-in kernel under a name of
  // this test alone.
  struct Console {
    GuiTestEnv env;
    std::unique_ptr<Forms> forms;
    TmainForm* main = nullptr;
    int startup_reads = 0;
    bool tiles_filled_before_read = false;
    int cloud_runs = 0;
    bool cloud_configured = true;

    bool Make() {
      if (!env.ok()) return false;
      forms = std::make_unique<Forms>(env.site().path());
      forms->kernel_watch.kernel_name = "QuillonM" + std::to_string(::getpid());
      const std::string stand_in = env.site().File(forms->kernel_watch.kernel_name);
      std::filesystem::copy_file(MANAGER_TEST_SLEEPER, stand_in);
      std::filesystem::permissions(stand_in, std::filesystem::perms::owner_all);
      forms->cloud.startup_read = [this](TmainForm& m) {
        ++startup_reads;
        tiles_filled_before_read = !m.InitValue->text().isEmpty();
        m.ShowCloudCounters(CloudCounters{57, 40, 12});
      };
      forms->cloud.run_cloud = [this](TmainForm&) { ++cloud_runs; };
      forms->cloud.configured = [this] { return cloud_configured; };
      forms->CreateAll();
      env.boxes().Clear();  // no config.txt in the site folder
      main = forms->CreateMainForm(env.link());
      return true;
    }
    ~Console() {
      if (forms) KillProcessByName(forms->kernel_watch.kernel_name);
    }
  };

  static QString Text(QLabel* l) { return l->text(); }

 private slots:
  void creationRunsTheStartupReadAndStartsTheTimers() {
    Console c;
    QVERIFY2(c.Make(), c.env.error().c_str());
    TmainForm* m = c.main;
    QCOMPARE(m->windowTitle(), QString("Velmora云站群系统"));
    QCOMPARE(m->size(), QSize(849, 700));
    // The start-up read runs once the event loop runs, after the first tick
    // has filled the local tiles.
    QCOMPARE(c.startup_reads, 0);
    QTRY_COMPARE(c.startup_reads, 1);
    QVERIFY(c.tiles_filled_before_read);  // its boxes, if any, come after the console's work
    QCOMPARE(Text(m->CloudGetValue), QString("57"));
    QCOMPARE(Text(m->CloudPutValue), QString("40"));
    QCOMPARE(Text(m->CloudPutOkValue), QString("12"));
    QCOMPARE(Text(m->InitValue), QString("准备中"));
    QCOMPARE(m->Timer1->interval(), 15000);
    QCOMPARE(m->Timer2->interval(), 30000);
    QVERIFY(m->Timer1->isActive());
    QVERIFY(m->Timer2->isActive());
    QCOMPARE(m->findChild<QTimer*>("Timer1"), m->Timer1);

    m->Timer1Timer();
    QCOMPARE(c.cloud_runs, 1);
    QVERIFY(!m->Timer1->isActive());  // fires once
    QVERIFY(m->Timer2->isActive());
  }

  // No cloud address: no start-up read, no box, no worker; the counters say
  // so and the local tiles and the kernel watch work without the cloud.
  void withoutACloudTheConsoleWorksAlone() {
    Console c;
    c.cloud_configured = false;
    QVERIFY2(c.Make(), c.env.error().c_str());
    SQL_OK(c.env,
           "INSERT INTO `domains` (`domain`,`work`) VALUES ('a.com','yes');\n"
           "INSERT INTO `spiders` (`tag`,`word`) VALUES ('s','手机');");
    c.env.site().Write("txt/0.txt", "一行\n");
    TmainForm* m = c.main;
    QTRY_COMPARE(Text(m->CloudGetValue), QString("云未设置"));
    QCOMPARE(Text(m->CloudPutOkValue), QString("云未设置"));
    QVERIFY(!m->cloudEnabled());
    QCOMPARE(c.startup_reads, 0);
    QVERIFY(c.env.boxes().entries.empty());
    // The first tick ran at once: imported, kernel started, tiles filled.
    QCOMPARE(c.env.Scalar("SELECT COUNT(*) FROM `txts`"), std::string("1"));
    QTRY_VERIFY(IsProcessRunning(c.forms->kernel_watch.kernel_name));
    QCOMPARE(Text(m->DomainsValue), QString("1 OK!"));
    m->Timer1Timer();
    QCOMPARE(c.cloud_runs, 0);
    // Later ticks keep the local tiles current.
    SQL_OK(c.env, "INSERT INTO `words` (`word`) VALUES ('一'),('二');");
    m->Timer2Timer();
    QCOMPARE(Text(m->KeywordsValue), QString("2"));
  }

  void statusTilesFromTheWorkerThread() {
    Console c;
    QVERIFY2(c.Make(), c.env.error().c_str());
    SQL_OK(c.env,
           "UPDATE `config` SET `init`=0, `bigteamid`=2, `ZZ_pinlv`=3, `write_pinlv`=7, `del_en`=1, "
           "`DifferentTeam`=1 WHERE `id`=1;\n"
           "INSERT INTO `domains` (`domain`,`work`) VALUES ('a.com','yes'),('b.com','yes'),('c.com',NULL),"
           "('d.com','no');\n"
           "INSERT INTO `words` (`word`) VALUES ('一'),('二');\n"
           "INSERT INTO `article` (`title`) VALUES ('t1'),('t2'),('t3');");
    std::atomic<bool> done{false};
    common::Status status;
    std::thread worker([&] {
      status = c.main->Update_mainform_info();
      if (status.ok()) status = c.main->ShowCloudCountersFromWorker(CloudCounters{1, 2, 3});
      done = true;
    });
    QTRY_VERIFY(done.load());
    worker.join();
    QVERIFY2(status.ok(), status.message().c_str());
    TmainForm* m = c.main;
    QCOMPARE(Text(m->InitValue), QString("准备中"));
    QCOMPARE(Text(m->DomainsValue), QString("2 OK!"));
    QCOMPARE(Text(m->TeamsValue), QString("2"));
    QCOMPARE(Text(m->FilterValue), QString("开启中"));
    QCOMPARE(Text(m->LinkRuleValue), QString("IP间"));
    QCOMPARE(Text(m->WriteRateValue), QString("205篇/日"));
    QCOMPARE(Text(m->KeywordsValue), QString("2"));
    QCOMPARE(Text(m->ArticlesValue), QString("3"));
    QCOMPARE(Text(m->LinkRateValue), QString("68/站"));
    QCOMPARE(Text(m->CloudGetValue), QString("1"));

    // On the user-interface thread itself it applies at once.
    SQL_OK(c.env, "UPDATE `config` SET `write_pinlv`=25 WHERE `id`=1;");
    QVERIFY(m->Update_mainform_info().ok());
    QCOMPARE(Text(m->WriteRateValue), QString("57篇/日"));
  }

  void closingReleasesAWaitingWorker() {
    Console c;
    QVERIFY2(c.Make(), c.env.error().c_str());
    common::Status status;
    std::thread worker([&] { status = c.main->ShowCloudCountersFromWorker(CloudCounters{9, 9, 9}); });
    // No events are processed, so the hand-over cannot run; once it waits,
    // closing ends the wait.
    const bool waiting = testing_support::WaitUntil([&] { return c.main->waitingHandOvers() == 1; });
    c.main->BeginClosing();
    worker.join();
    QVERIFY(waiting);
    QCOMPARE(c.main->waitingHandOvers(), 0);
    QVERIFY(!status.ok());
    // Once closing, a new hand-over is refused at once.
    std::thread late([&] { status = c.main->ShowCloudCountersFromWorker(CloudCounters{}); });
    late.join();
    QVERIFY(!status.ok());
  }

  // The real start-up read against a cloud address that takes the
  // connection and never answers: the window goes on working while the read
  // waits (the first tick fills the tiles, a button opens its window), and
  // the program's end cuts the read short instead of waiting out the
  // request time-out.
  void startupReadLeavesTheWindowUsable() {
    GuiTestEnv env;
    QVERIFY2(env.ok(), env.error().c_str());
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(silent >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    QCOMPARE(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    QCOMPARE(::listen(silent, 8), 0);  // connections wait in the backlog, never accepted
    QCOMPARE(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    SQL_OK(env, "UPDATE `config` SET `cloud_host`='127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) +
                    "', `cloud_key`='1.abc' WHERE `id`=1;");
    auto forms = std::make_unique<Forms>(env.site().path());
    forms->kernel_watch.kernel_name = "QuillonU" + std::to_string(::getpid());
    InstallCloudHooks(*forms);
    forms->CreateAll();
    env.boxes().Clear();
    QElapsedTimer running;
    running.start();
    TmainForm* m = forms->CreateMainForm(env.link());
    QTRY_VERIFY(!m->InitValue->text().isEmpty());
    QVERIFY2(running.elapsed() < 2000, "the start-up read held the window");
    m->KernelLogButtonClick();
    QVERIFY(m->kernelConsoleForm()->isVisible());
    QVERIFY(m->CloudGetValue->text().isEmpty());  // no answer yet
    QElapsedTimer closing;
    closing.start();
    forms.reset();
    QVERIFY2(closing.elapsed() < 3000, "the end waited for the start-up read");
    QVERIFY(env.boxes().entries.empty());
    ::close(silent);
  }

  void timer2ImportsThenWatchesTheKernel() {
    Console c;
    QVERIFY2(c.Make(), c.env.error().c_str());
    std::string lines22, lines25;
    for (int i = 0; i < 22; ++i) lines22 += "a " + std::to_string(i) + "\r\n";
    for (int i = 0; i < 25; ++i) lines25 += "b" + std::to_string(i) + "\n";
    c.env.site().Write("txt/0.txt", lines22);
    c.env.site().Write("txt/1.txt", lines25);
    const std::string kernel = c.forms->kernel_watch.kernel_name;

    c.main->Timer2Timer();
    QVERIFY(c.env.boxes().entries.empty());
    QCOMPARE(c.env.Scalar("SELECT COUNT(*) FROM `txts`"), std::string("5"));
    QCOMPARE(c.env.Scalar("SELECT `txt` FROM `txts` ORDER BY `id` DESC LIMIT 1"), std::string("b22b23b24"));
    QVERIFY(!IsRegularFile(c.env.site().File("txt/0.txt")));
    QVERIFY(!IsRegularFile(c.env.site().File("txt/1.txt")));
    QVERIFY(!IsProcessRunning(kernel));  // no main keywords yet

    SQL_OK(c.env, "INSERT INTO `spiders` (`tag`,`word`) VALUES ('s','手机');");
    c.main->Timer2Timer();
    QTRY_VERIFY(IsProcessRunning(kernel));
    c.main->Timer2Timer();
    QCOMPARE(FindProcesses(kernel, false).size(), size_t{1});

    // The console's view of the kernel's lines.
    QTRY_VERIFY(!KernelConsoleTail(c.env.site().path(), 10).empty());
    c.main->KernelLogButtonClick();
    QVERIFY(c.main->kernelConsoleForm()->isVisible());

    // An error ends the tick and shows its own text.
    SQL_OK(c.env, "RENAME TABLE `spiders` TO `spiders_gone`;");
    c.main->Timer2Timer();
    QCOMPARE(c.env.boxes().errors().size(), size_t{1});
  }

  void navigationShowsFormsAndHidesTheConsole() {
    Console c;
    QVERIFY2(c.Make(), c.env.error().c_str());
    TmainForm* m = c.main;
    m->show();
    struct Nav {
      const char* button;
      QWidget* form;
    };
    const Nav navs[] = {{"DomainButton", c.forms->domainForm},
                        {"KongzhiButton", c.forms->kongzhiForm},
                        {"AdButton", c.forms->add_adForm},
                        {"ReportButton", c.forms->reportForm}};
    for (const auto& n : navs) {
      auto* b = m->findChild<QPushButton*>(n.button);
      QVERIFY2(b, n.button);
      b->click();
      QVERIFY2(n.form->isVisible(), n.button);
      QVERIFY2(!m->isVisible(), n.button);
      // Leaving the form ("退出") brings the console back.
      QPushButton* exit = nullptr;
      for (auto* b : n.form->findChildren<QPushButton*>()) {
        if (b->text() == "退出") exit = b;
      }
      QVERIFY2(exit, n.button);
      exit->click();
      QVERIFY(!n.form->isVisible());
      QVERIFY(m->isVisible());
    }
    m->findChild<QPushButton*>("MainwordButton")->click();
    QVERIFY(c.forms->mainwordForm->isVisible());
    QCOMPARE(c.forms->mainwordForm->windowModality(), Qt::ApplicationModal);
    QVERIFY(m->isVisible());
  }

  void quitAsksFirst() {
    Console c;
    QVERIFY2(c.Make(), c.env.error().c_str());
    c.env.boxes().answers.push_back(false);
    c.main->findChild<QPushButton*>("QuitButton")->click();
    QCOMPARE(c.env.boxes().questions().size(), size_t{1});
  }

  void picturesOfEveryWindow() {
    Console c;
    QVERIFY2(c.Make(), c.env.error().c_str());
    SQL_OK(c.env, "INSERT INTO `domains` (`domain`,`work`) VALUES ('a.com','yes');");
    QVERIFY(c.main->Update_mainform_info().ok());
    c.forms->setsqlForm->SetBoxes(Dblink{"127.0.0.1", "3306", "quillon", "root", "secret"});
    const std::string folder = std::string(QUILLON_SOURCE_DIR) + "/var/screenshots";
    auto written = SaveAllWindowPictures(*c.forms, folder);
    QVERIFY2(written.ok(), written.status().message().c_str());
    QCOMPARE(written->size(), size_t{11});
    for (const auto& p : *written) {
      QImage image(QString::fromStdString(p));
      QVERIFY2(!image.isNull(), p.c_str());
    }
    QImage console(QString::fromStdString(folder + "/mainForm.png"));
    QCOMPARE(console.size() / console.devicePixelRatio(), QSize(849, 700));
    QVERIFY(!c.main->isVisible());  // a hidden window stays hidden
  }
};

}  // namespace manager

WINDOW_TEST(manager::MainFormTest);
#include "main_form_test.moc"
