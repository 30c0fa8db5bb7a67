// The ads, unified-footer, main-keywords and report windows, driven as an
// operator would, and the pictures of every administration window with
// data in it.
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QStackedBarSeries>
#include <QTableWidget>
#include <QTreeWidget>

#include "manager/core/admin/admin_texts.h"
#include "manager/gui/add_ad_form.h"
#include "manager/gui/add_moban_form.h"
#include "manager/gui/add_web_form.h"
#include "manager/gui/domain_form.h"
#include "manager/gui/kongzhi_form.h"
#include "manager/gui/mainword_form.h"
#include "manager/gui/pl_footer_form.h"
#include "manager/gui/report_form.h"
#include "manager/gui/screenshot.h"
#include "manager/gui/testing/admin_test_env.h"
#include "manager/gui/testing/window_tests.h"
#include "quillon/source_dir.h"

namespace manager {

// Each slot makes its own AdminWindows and stops at once if Make fails. The tests put rows in by
// SQL, call the console's button handlers, and check the outcome both in the widgets and, through
// Scalar, in the database.
class SiteFormsTest : public QObject {
  Q_OBJECT

  static QStringList Items(QListWidget* l) {
    QStringList out;
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
  }

 private slots:
  // Sizes are compared exactly, so a change to a constant such as the report's kWidth of 1180 has
  // to be made here as well.
  void windowsHaveTheirCaptionsAndSizes() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    QCOMPARE(w.forms->add_adForm->windowTitle(), QString("Velmora-广告管理"));
    QCOMPARE(w.forms->add_adForm->size(), QSize(640, 520));
    QCOMPARE(w.forms->add_adForm->RightMemo->geometry(), QRect(80, 168, 521, 121));
    QCOMPARE(w.forms->PLfooter->windowTitle(), QString("Form1"));
    QCOMPARE(w.forms->PLfooter->size(), QSize(504, 480));
    QCOMPARE(w.forms->mainwordForm->windowTitle(), QString("Velmora-管理主关键词"));
    QCOMPARE(w.forms->mainwordForm->size(), QSize(393, 200));
    QCOMPARE(w.forms->mainwordForm->SeparatorHint->text(), QString("关键词间用逗号 , 分开，尽量精炼简短"));
    QCOMPARE(w.forms->reportForm->windowTitle(), QString("Velmora-查看报表"));
    QCOMPARE(w.forms->reportForm->size(), QSize(1180, 820));
  }

  // The table `ad` starts empty: the first save inserts a row, the second updates it, and the
  // count is 1 after both.
  void adsInsertOnceThenUpdateRowOne() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    w.main->AdButtonClick();
    Tadd_adForm* a = w.forms->add_adForm;
    QVERIFY(a->isVisible() && !w.main->isVisible());
    QVERIFY(a->BannerMemo->toPlainText().isEmpty());
    // After C++ unescaping the text holds single quotes, two backslashes, a double quote and an
    // ampersand. All of them must come back from the database unchanged, which fails if the SQL
    // escaping misses one.
    const QString tricky = "<script>var s='a\\\\b\"&c';</script>";
    a->BannerMemo->setPlainText(tricky);
    a->RightMemo->setPlainText("右");
    a->ContentMemo->setPlainText("");
    a->UpdateButton->click();
    QCOMPARE(w.Texts(), QStringList{kMsgAdsSaved});
    QCOMPARE(w.Scalar("select count(*) from `ad`"), std::string("1"));
    a->RightMemo->setPlainText("右2");
    a->UpdateButton->click();
    QCOMPARE(w.Scalar("select count(*) from `ad`"), std::string("1"));
    // The empty content text must be stored as '' and not as NULL, because concat gives NULL as
    // soon as one part is NULL.
    QCOMPARE(w.Scalar("select concat(`rightad`,'|',`contentad`) from `ad` where `id`=1"), std::string("右2|"));
    QCOMPARE(QString::fromStdString(w.Scalar("select `bannerad` from `ad`")), tricky);

    // Unsaved edits are gone at the next show.
    a->RightMemo->setPlainText("unsaved");
    a->ExitButton->click();
    QVERIFY(!a->isVisible() && w.main->isVisible());
    w.main->AdButtonClick();
    QCOMPARE(a->BannerMemo->toPlainText(), tricky);
    QCOMPARE(a->RightMemo->toPlainText(), QString("右2"));
    // Closing by the frame must lead back to the console just as the exit button did above.
    a->close();
    QVERIFY(w.main->isVisible());
  }

  // The form shows the row it finds, here id 5, but saves to id 1. As a row exists nothing is
  // inserted, and as none has id 1 the update touches nothing, yet the saved message still
  // appears.
  void adsWithoutRowOneChangeNothing() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    SQL_OK(w.env, "INSERT INTO `ad` (`id`,`bannerad`,`rightad`,`contentad`) VALUES (5,'b5','r5','c5');");
    w.main->AdButtonClick();
    Tadd_adForm* a = w.forms->add_adForm;
    QCOMPARE(a->BannerMemo->toPlainText(), QString("b5"));
    a->BannerMemo->setPlainText("new");
    a->UpdateButton->click();
    QCOMPARE(w.Texts(), QStringList{kMsgAdsSaved});
    // One row joined with its untouched text b5 gives "1b5".
    QCOMPARE(w.Scalar("select concat(count(*),max(`bannerad`)) from `ad`"), std::string("1b5"));
    QCOMPARE(a->BannerMemo->toPlainText(), QString("new"));
  }

  // Saving the footer only updates. Once the table is emptied, a save still reports that it is
  // done, but the count stays 0.
  void footerSavesRowOneOnly() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    TPLfooter* f = w.forms->PLfooter;
    SQL_OK(w.env, "UPDATE `footers` SET `footercode`='<p>old</p>' WHERE `id`=1;");
    f->ShowFrom(nullptr);
    QCOMPARE(f->FooterMemo->toPlainText(), QString("<p>old</p>"));
    f->FooterMemo->setPlainText("<a href=\"x\">'\\&</a>");
    f->UpdateButton->click();
    QCOMPARE(w.Texts(), QStringList{kMsgDone});
    QCOMPARE(w.Scalar("select `footercode` from `footers` where `id`=1"), std::string("<a href=\"x\">'\\&</a>"));

    SQL_OK(w.env, "DELETE FROM `footers`;");
    // Recorded messages pile up until cleared; without this the check below would also see the
    // message of the first save.
    w.env.boxes().Clear();
    // Hidden first, so that ShowFrom opens the window anew on the emptied table.
    f->hide();
    f->ShowFrom(nullptr);
    QVERIFY(f->FooterMemo->toPlainText().isEmpty());
    f->FooterMemo->setPlainText("lost");
    f->UpdateButton->click();
    QCOMPARE(w.Texts(), QStringList{kMsgDone});
    QCOMPARE(w.Scalar("select count(*) from `footers`"), std::string("0"));
    f->close();  // opened from nowhere: the console comes back
    QVERIFY(w.main->isVisible());
  }

  void mainKeywordsGoIntoEverySpiderRow() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    TmainwordForm* m = w.forms->mainwordForm;
    // No spider rows: nothing stored, still the message; empty next time.
    w.main->MainwordButtonClick();
    // Unlike the ads and report windows, this one opens beside the console, which stays visible.
    QVERIFY(m->isVisible() && w.main->isVisible());
    m->MainwordsEdit->setText("火锅,茶叶");
    m->UpdateButton->click();
    QCOMPARE(w.Texts(), QStringList{kMsgMainKeywordsSaved});
    m->ExitButton->click();
    QVERIFY(!m->isVisible());
    w.main->MainwordButtonClick();
    QVERIFY(m->MainwordsEdit->text().isEmpty());

    SQL_OK(w.env, "INSERT INTO `spiders` (`tag`,`word`) VALUES ('s1',NULL),('s2',''),('s3','旧');");
    m->ExitButton->click();
    w.main->MainwordButtonClick();
    // Of the three rows, holding NULL, an empty text and one real word, the edit shows the real
    // word.
    QCOMPARE(m->MainwordsEdit->text(), QString("旧"));
    // Outer blanks, the full-width comma and the quotes must be stored as typed, without trimming
    // or splitting. The query doubles the quotes for SQL, and its count of 3 shows that the NULL
    // row was written too.
    m->MainwordsEdit->setText(" 火锅，茶叶 ,'x' ");
    m->UpdateButton->click();
    QCOMPARE(w.Scalar("select count(*) from `spiders` where `word`=' 火锅，茶叶 ,''x'' '"), std::string("3"));
    m->MainwordsEdit->setText("");
    m->UpdateButton->click();
    // A comparison with NULL is not true in SQL, so this count would accept NULL as well as an
    // empty text.
    QCOMPARE(w.Scalar("select count(*) from `spiders` where `word`<>''"), std::string("0"));
  }

  // The second show has to replace the list and not add to it: three items again, not six.
  void reportListsEveryKeywordOnce() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    SQL_OK(w.env, "INSERT INTO `words` (`word`) VALUES ('甲'),('乙'),('丙');");
    TreportForm* r = w.forms->reportForm;
    w.main->ReportButtonClick();
    QCOMPARE(Items(r->KeywordList), (QStringList{"甲", "乙", "丙"}));
    r->ExitButton->click();
    QVERIFY(!r->isVisible() && w.main->isVisible());
    w.main->ReportButtonClick();
    QCOMPARE(Items(r->KeywordList), (QStringList{"甲", "乙", "丙"}));
    r->close();
    QVERIFY(w.main->isVisible());
  }

  // The crawler chart: one bar set per crawler over the 30 days up to the
  // report's day, for the group or the chosen domain, and the two rankings.
  void reportChartsCrawlerVisits() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // The dates sit on the edges of the range. November 16 to 30 and December 1 to 15 are 15 days
    // each, 30 in all, so 2026-11-16 is index 0 and 2026-12-15 is index 29. The 100 visits of
    // November 15 and the 9 of December 16 fall just outside and must be counted nowhere.
    SQL_OK(w.env,
           "INSERT INTO `domains` (`id`,`domain`) VALUES (1,'a.com'),(2,'b.com'),(3,'c.com');\n"
           "INSERT INTO `crawler_visits` (`day`,`domain_id`,`crawler`,`hits`,`verified`) VALUES "
           "('2026-12-15',1,'googlebot',5,4),('2026-12-15',2,'googlebot',2,1),('2026-12-14',1,'bingbot',3,NULL),"
           "('2026-11-16',1,'baiduspider',4,0),('2026-11-15',2,'baiduspider',100,100),"
           "('2026-12-16',3,'sogou',9,9);\n"
           "INSERT INTO `push_hosts` (`domain_id`,`indexnow_key`,`indexnow_day`,`indexnow_today`,`baidu_last_error`) "
           "VALUES (2,'kkkkkkkk',20010101,3,'remain 0');\n"
           "INSERT INTO `tls_certificates` (`host`,`imported`,`chain_pem`,`not_after`,`state`,`last_error`) VALUES "
           "('a.com',1,'PEM',4102444800,'valid',''),('b.com',0,NULL,0,'failed','down');");
    TreportForm* r = w.forms->reportForm;
    // Has to be set before the show, which reads the figures; left empty, the range would end
    // today and miss the fixed dates.
    r->report_today = "2026-12-15";  // shown: 2026-11-16 to 2026-12-15
    w.main->ReportButtonClick();
    // a.com counts twice, as valid and as imported; b.com has failed; c.com has no certificate row
    // and so counts as having none. The not_after of 0 on b.com is not taken as about to expire.
    QCOMPARE(r->CertificatesLabel->text(),
             QString("HTTPS证书（3个站点）：\n有效 1\n申请失败 1\n尚无 1\n自有导入 1\n14天内到期 0"));
    auto* view = r->findChild<QChartView*>("CrawlerChart");
    QVERIFY(view);
    // crawler -> its 30 daily figures
    auto bars = [&] {
      QMap<QString, QList<qreal>> out;
      const auto series = view->chart()->series();
      // The chart must hold exactly two series, the stacked bars first and the line second.
      // Otherwise the map stays empty and the comparison of keys fails, before an index into
      // missing figures is reached.
      if (series.size() != 2) return out;
      for (QBarSet* set : qobject_cast<QStackedBarSeries*>(series[0])->barSets()) {
        QList<qreal> v;
        for (int i = 0; i < set->count(); ++i) v << set->at(i);
        out[set->label()] = v;
      }
      return out;
    };
    auto group = bars();
    // QMap gives its keys sorted, so the order of the bar sets is not checked. The crawler sogou
    // is absent because its only visits are a day too late.
    QCOMPARE(group.keys(), (QStringList{"baiduspider", "bingbot", "googlebot"}));
    QCOMPARE(group["googlebot"].size(), 30);
    // The group adds up the domains: 5 visits on a.com and 2 on b.com.
    QCOMPARE(group["googlebot"][29], 7.0);
    QCOMPARE(group["bingbot"][28], 3.0);
    QCOMPARE(group["baiduspider"][0], 4.0);  // the first day shown; the day before is not
    // The verified visits of all crawlers, one point a day.
    auto verified_line = [&] {
      QList<qreal> v;
      const auto series = view->chart()->series();
      auto* line = series.size() == 2 ? qobject_cast<QLineSeries*>(series[1]) : nullptr;
      for (int i = 0; line && i < line->count(); ++i) v << line->at(i).y();
      return v;
    };
    const QList<qreal> verified = verified_line();
    QCOMPARE(verified.size(), 30);
    // 4 verified on a.com plus 1 on b.com.
    QCOMPARE(verified[29], 5.0);
    QCOMPARE(verified[28], 0.0);  // not checked counts as none
    QCOMPARE(verified[0], 0.0);

    auto* box = r->findChild<QComboBox*>("DomainBox");
    QCOMPARE(box->count(), 4);
    QCOMPARE(box->itemText(0), QString("全部站点"));
    // Setting the index in code also emits the box's change signal, so the chart is refilled
    // without a further call.
    box->setCurrentIndex(box->findText("b.com"));
    auto b = bars();
    // baiduspider is missing for b.com, since its 100 visits there lie before the first day shown.
    QCOMPARE(b.keys(), QStringList{"googlebot"});
    QCOMPARE(b["googlebot"][29], 2.0);

    auto table = [&](const char* name) {
      QStringList rows;
      auto* t = r->findChild<QTableWidget*>(name);
      // A missing table gives an empty list, so the comparison below fails and no null pointer is
      // followed.
      for (int i = 0; t && i < t->rowCount(); ++i) {
        rows << t->item(i, 0)->text() + "=" + t->item(i, 1)->text() + "/" + t->item(i, 2)->text();
      }
      return rows;
    };
    // Each row reads domain=hits/verified. a.com has 5 + 3 + 4 = 12 hits, with 4 verified as NULL
    // and 0 add nothing. c.com is listed with zeros, its 9 visits being out of range. Both tables
    // cover all domains although b.com is chosen in the box.
    QCOMPARE(table("MostTable"), (QStringList{"a.com=12/4", "b.com=2/1", "c.com=0/0"}));
    QCOMPARE(table("LeastTable"), (QStringList{"c.com=0/0", "b.com=2/1", "a.com=12/4"}));
    // The push per host and engine: never sent, an old day's count is not
    // today's, the last error.
    QStringList push;
    auto* p = r->findChild<QTableWidget*>("PushTable");
    for (int i = 0; p && i < p->rowCount(); ++i) {
      QStringList cells;
      for (int c = 0; c < p->columnCount(); ++c) cells << p->item(i, c)->text();
      push << cells.join("|");
    }
    // Only b.com has a row in push_hosts, and it gives two lines, one for each engine. Its stored
    // count of 3 belongs to an earlier day and so reads 0.
    QCOMPARE(push, (QStringList{"b.com|IndexNow|-|0|", "b.com|百度|-|0|remain 0"}));

    // The next show keeps the chosen domain.
    r->hide();
    // This show reads the domains afresh, so the choice has to survive the refilling of the box.
    w.main->ReportButtonClick();
    QCOMPARE(box->currentText(), QString("b.com"));
  }

  // Pictures of the administration windows with data in them, beside the
  // shell's pictures of the empty windows.
  void picturesWithData() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // The visits count back from CURDATE() because report_today is left empty here. seq_0_to_40 is
    // a MariaDB sequence table with 41 rows, of which 30 to 40 fall before the days shown. For seq
    // 5 the row gets domain 3, baiduspider and 20 + 35 % 40 = 55 hits.
    SQL_OK(w.env,
           "UPDATE `config` SET `write_pinlv`=60,`ZZ_pinlv`=3,`Seomidu`=10,`maxjuzi`=40,`del_en`=1 WHERE `id`=1;\n"
           "INSERT INTO `domains` (`domain`,`team`,`title`,`footer`,`title_num`) VALUES "
           "('tea-garden.com',0,'茶叶资讯网','茶叶资讯网',10),('hotpot.net',0,'火锅大全','火锅大全',10),"
           "('rice.org',1,'大米之家','<p>大米之家</p>',8),('noodle.cn',2,NULL,NULL,NULL);\n"
           "INSERT INTO `words` (`word`) VALUES ('茶叶'),('火锅'),('大米'),('面条');\n"
           "INSERT INTO `ad` (`bannerad`,`rightad`,`contentad`) VALUES ('<div class=\"banner\">通栏广告</div>',"
           "'<div>右侧广告</div>','<div>内容中广告</div>');\n"
           "UPDATE `footers` SET `footercode`='<p>© 站群 统一底部</p>' WHERE `id`=1;\n"
           "INSERT INTO `spiders` (`tag`,`word`) VALUES ('s1','茶叶,火锅,大米');\n"
           "INSERT INTO `crawler_visits` (`day`,`domain_id`,`crawler`,`hits`) "
           "SELECT CURDATE() - INTERVAL seq DAY, 1 + seq % 3, ELT(1 + seq % 4,'googlebot','baiduspider','bingbot',"
           "'sogou'), 20 + seq * 7 % 40 FROM seq_0_to_40;");
    const std::string folder = std::string(QUILLON_SOURCE_DIR) + "/var/screenshots";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    auto picture = [&](QWidget* window) {
      // The prefix keeps these files apart from those of SaveAllWindowPictures, which are named by
      // the object name alone.
      const std::string path = folder + "/admin-" + window->objectName().toStdString() + ".png";
      auto s = SaveWindowPicture(window, path);
      // On failure the check macros return from the lambda only: the test is marked as failed, but
      // the remaining pictures are still made.
      QVERIFY2(s.ok(), s.message().c_str());
      // Reading the file back shows that it decodes as an image, which a successful save alone
      // does not.
      QVERIFY(!QImage(QString::fromStdString(path)).isNull());
    };
    TdomainForm* d = w.forms->domainForm;
    w.main->DomainButtonClick();
    d->TreeView1->expandAll();
    d->TreeView1->setCurrentItem(d->TreeView1->topLevelItem(0)->child(0));
    // Selecting an item in code sends no mouse click, so the handler is called directly.
    d->TreeView1Click();
    picture(d);
    w.forms->addwebForm->Edit1->setText("new-site.com");
    w.forms->addwebForm->Edit2->setText("0");
    // Nothing opened this window before, so SaveWindowPicture shows it for the grab and hides it
    // again.
    picture(w.forms->addwebForm);
    // hide() does not raise a close event, so whatever a form does on closing is left out between
    // two pictures.
    d->hide();
    w.main->KongzhiButtonClick();
    picture(w.forms->kongzhiForm);
    picture(w.forms->addmobanForm);
    w.forms->kongzhiForm->hide();
    w.main->AdButtonClick();
    picture(w.forms->add_adForm);
    w.forms->add_adForm->hide();
    w.forms->PLfooter->ShowFrom(nullptr);
    picture(w.forms->PLfooter);
    w.forms->PLfooter->hide();
    w.main->MainwordButtonClick();
    picture(w.forms->mainwordForm);
    w.forms->mainwordForm->hide();
    w.main->ReportButtonClick();
    picture(w.forms->reportForm);
  }
};

}  // namespace manager

// The class carries Q_OBJECT inside a .cc file, so its moc output has to be included below, after
// the class is complete; without it the build fails at linking.
WINDOW_TEST(manager::SiteFormsTest);
#include "site_forms_test.moc"
