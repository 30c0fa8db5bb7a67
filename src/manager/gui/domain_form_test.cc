// The domain window and the add-domain window, driven as an operator would:
// the add checks in their order, the row an add writes, the batch add and the
// word import from numbered files, the automatic titles, the tree, edit and
// delete, and the ways in and out of the window.
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QTreeWidget>

#include "manager/core/admin/admin_texts.h"
#include "manager/core/func.h"
#include "manager/gui/add_web_form.h"
#include "manager/gui/domain_form.h"
#include "manager/gui/pl_footer_form.h"
#include "manager/gui/sites_form.h"
#include "manager/gui/testing/admin_test_env.h"
#include "manager/gui/testing/window_tests.h"

namespace manager {

// Qt Test runs the private slots one by one. Each makes its own AdminWindows with the windows, a
// database and a site folder, so rows and files written by one test are not relied on by another.
// Message boxes are recorded in w.env.boxes(), where answers to questions are also laid out
// beforehand.
class DomainFormTest : public QObject {
  Q_OBJECT

  static QStringList TopTexts(QTreeWidget* t) {
    // Hidden nodes are listed too; the search test has its own helper that leaves them out.
    QStringList out;
    for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(0);
    return out;
  }
  static QStringList ChildTexts(QTreeWidgetItem* node) {
    QStringList out;
    for (int i = 0; i < node->childCount(); ++i) out << node->child(i)->text(0);
    return out;
  }
  // Selects a node the way a click does and runs the click handler.
  static void ClickNode(TdomainForm* f, QTreeWidgetItem* node) {
    // setCurrentItem also selects the node, which the handlers check, but it emits no itemClicked;
    // so the handler is called by hand.
    f->TreeView1->setCurrentItem(node);
    f->TreeView1Click();
  }

 private slots:
  void windowsHaveTheirCaptionsSizesAndTexts() {
    AdminWindows w;
    // Make() builds the surroundings; when it fails, its own error text becomes the test's
    // message.
    QVERIFY2(w.Make(), w.env.error().c_str());
    TdomainForm* d = w.forms->domainForm;
    QCOMPARE(d->windowTitle(), QString("Velmora-域名管理"));
    QCOMPARE(d->width(), 912);
    QCOMPARE(d->Label1->text(), QString("域名列表:"));
    QCOMPARE(d->Button6->text(), QString("自动分配title&&footer"));  // "&&" shows one "&"
    QVERIFY(d->Edit3->isReadOnly());
    TaddwebForm* a = w.forms->addwebForm;
    QCOMPARE(a->windowTitle(), QString("Velmora-添加域名"));
    QCOMPARE(a->size(), QSize(426, 483));
    QCOMPARE(a->Edit2->placeholderText(), QString("实例:0"));
    QCOMPARE(a->Label6->text(), QString("一个分组代表一个ip,分组要从数字0 开始"));
  }

  void addDomainChecksInOrderThenAdds() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // Goes in through the console's button, so the switch from the main form to the domain window
    // is covered as well.
    w.main->DomainButtonClick();
    TdomainForm* d = w.forms->domainForm;
    QVERIFY(d->isVisible());
    QVERIFY(!w.main->isVisible());
    d->Button3->click();
    TaddwebForm* a = w.forms->addwebForm;
    QVERIFY(a->isVisible());
    // While the add window is open the domain window takes no input, so its tree cannot be used
    // half-way through an add.
    QCOMPARE(a->windowModality(), Qt::ApplicationModal);

    struct Step {
      const char* domain;
      const char* team;
      const char* title;
      const char* footer;
      const char* message;
    };
    // The first four rows fill in one more field each, so each message shows which check comes
    // next. The last five have all four fields filled and a bad name or group: "www" or "http"
    // inside the name, a port, a quote in the group, a digit written as a Chinese word.
    const Step steps[] = {
        {"", "", "", "", kMsgDomainWrong},
        {"a.com", "", "", "", kMsgTeamWrong},
        {"a.com", "1", "", "", kMsgTitleWrong},
        {"a.com", "1", "T", "", kMsgFooterWrong},
        {"mywwwsite.com", "1", "T", "F", kMsgDomainWrong},
        {"http.com", "1", "T", "F", kMsgDomainWrong},
        {"a.com:8080", "1", "T", "F", kMsgDomainWrong},
        {"a.com", "1' or '1", "T", "F", kMsgTeamWrong},
        {"a.com", "二", "T", "F", kMsgTeamWrong},
    };
    for (const Step& s : steps) {
      // Cleared each time, so the comparison below also proves that a step raises exactly one box
      // and not a second one for a later check.
      w.env.boxes().Clear();
      a->Edit1->setText(s.domain);
      a->Edit2->setText(s.team);
      a->Memo1->setPlainText(s.title);
      a->Memo2->setPlainText(s.footer);
      QTest::mouseClick(a->Button1, Qt::LeftButton);
      QCOMPARE(w.Texts(), QStringList{s.message});
    }
    // None of the nine refused tries wrote a row.
    QCOMPARE(w.Scalar("select count(*) from `domains`"), std::string("0"));

    // No template set yet: empty names, layout 0, added all the same.
    w.env.boxes().Clear();
    // The blanks around the name must not be stored; the row below holds "a.com". The quotes in
    // the title must survive unchanged.
    a->Edit1->setText("  a.com ");
    a->Edit2->setText("2");
    a->Memo1->setPlainText("站 '标题'");
    a->Memo2->setPlainText("<p>foot</p>");
    a->Button1->click();
    QCOMPARE(w.Texts(), QStringList{kMsgDomainAdded});
    QVERIFY(a->Edit1->text().isEmpty() && a->Edit2->text().isEmpty());
    QVERIFY(a->Memo1->toPlainText().isEmpty() && a->Memo2->toPlainText().isEmpty());
    QVERIFY(a->isVisible());  // ready for the next domain
    // The four bars after the 2 enclose three empty template names. MySQL's concat gives NULL as
    // soon as one part is NULL, so this also proves that the names are empty strings.
    QCOMPARE(w.Scalar("select concat(`domain`,'|',`team`,'|',`index_tem`,'|',`list_tem`,'|',`content_tem`,'|',"
                      "`index_list_model`,'|',`title`,'|',`footer`) from `domains`"),
             std::string("a.com|2||||0|站 '标题'|<p>foot</p>"));
    // These two columns are left NULL by an add, so ifnull is needed to make them readable in one
    // string.
    QCOMPARE(w.Scalar("select concat(ifnull(`work`,'NULL'),ifnull(`title_num`,'NULL')) from `domains`"),
             std::string("NULLNULL"));
    const std::string url = w.Scalar("select `url` from `domains`");
    bool known_word = false;
    // Any word of UrlWords will do, since the test does not fix which one is picked.
    for (auto word : UrlWords) known_word |= url == "http://www.a.com/" + std::string(word) + "?id=";
    QVERIFY2(known_word, url.c_str());

    // With a template row present, the next add must copy its three names and its layout number
    // 21.
    SQL_OK(w.env,
           "INSERT INTO `templates` (`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES "
           "('i.html','l.html','c.html',21);");
    a->Edit1->setText("b.com");
    a->Edit2->setText("0");
    a->Memo1->setPlainText("B");
    a->Memo2->setPlainText("F");
    a->Button1->click();
    QCOMPARE(w.Scalar("select concat(`index_tem`,`list_tem`,`content_tem`,`index_list_model`) from `domains` "
                      "where `domain`='b.com'"),
             std::string("i.htmll.htmlc.html21"));

    // Leaving the add window rebuilds the tree behind it.
    QCOMPARE(d->TreeView1->topLevelItemCount(), 0);
    // The add window's Closed signal triggers the rebuild. Group 0 comes first although the domain
    // of group 2 was added earlier, so the order is by team and not by insertion.
    a->Button2->click();
    QVERIFY(!a->isVisible());
    QCOMPARE(TopTexts(d->TreeView1), (QStringList{"分组0", "分组2"}));
  }

  void batchAddFromFilesZeroAndSeven() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // The file's number is the team its domains join. The empty second line here is counted as an
    // invalid name, unlike in the word import, where empty lines are passed over in silence.
    w.env.site().Write("domain/0.txt", "a.com\r\n\r\nb.com\r\n");
    w.env.site().Write("domain/7.txt", "c.com\n");
    w.main->DomainButtonClick();
    TdomainForm* d = w.forms->domainForm;
    QCOMPARE(d->TreeView1->topLevelItemCount(), 0);
    // The batch add takes its title and footer from these two boxes, with no domain selected.
    d->Memo1->setPlainText("共同标题");
    d->Memo2->setPlainText("共同footer");
    d->Button5->click();
    // Two names from 0.txt and one from 7.txt make the 3; the skipped line is named by file and
    // line number.
    QCOMPARE(w.Texts(), QStringList{QString(kMsgDone) + "\n添加域名 3 个;跳过:无效 1 个(0.txt 第2行)。"});
    QCOMPARE(w.Scalar("select count(*) from `domains` where `team`=0"), std::string("2"));
    QCOMPARE(w.Scalar("select `team` from `domains` where `domain`='c.com'"), std::string("7"));
    QCOMPARE(w.Scalar("select count(*) from `domains` where `title`='共同标题' and `footer`='共同footer'"),
             std::string("3"));
    // A file that has been read through is removed, so a second click cannot add it again.
    QVERIFY(!std::filesystem::exists(w.env.site().File("domain/0.txt")));
    QVERIFY(!std::filesystem::exists(w.env.site().File("domain/7.txt")));
    QCOMPARE(d->TreeView1->topLevelItemCount(), 0);  // not rebuilt until next shown
    // Hiding and showing is what reads the new rows into the tree.
    d->hide();
    d->show();
    QCOMPARE(TopTexts(d->TreeView1), (QStringList{"分组0", "分组7"}));
  }

  void automaticTitlesWithWordsEmptyAndFull() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // NULL and the empty string must both count as untitled; c.com has a title and must be left
    // alone.
    SQL_OK(w.env,
           "INSERT INTO `domains` (`domain`,`team`,`title`,`footer`) VALUES "
           "('a.com',0,NULL,'old'),('b.com',0,'','old'),('c.com',0,'有标题','keep');");
    w.main->DomainButtonClick();
    TdomainForm* d = w.forms->domainForm;
    d->Button6->click();
    QCOMPARE(w.Texts(), QStringList{kMsgAutoTitleDone});
    // With no words to build from, the run still ends with its usual message, but neither untitled
    // row is touched.
    QCOMPARE(w.Scalar("select count(*) from `domains` where `footer`='old'"), std::string("2"));

    SQL_OK(w.env, "INSERT INTO `words` (`word`) VALUES ('火锅'),('茶叶');");
    w.env.boxes().Clear();
    d->Button6->click();
    QCOMPARE(w.Texts(), QStringList{kMsgAutoTitleDone});
    // The two rows are read together because the words and suffixes they get are not fixed; only
    // the pattern is checked.
    auto titles = w.env.db().pool().Query("select `title`,`footer` from `domains` where `domain` in ('a.com','b.com')");
    QVERIFY(titles.ok());
    QCOMPARE(titles->rows.size(), size_t{2});
    for (const auto& row : titles->rows) {
      const std::string title = row.Text(0);
      // The footer is overwritten with the same text as the title, so the old footer is gone from
      // both rows.
      QCOMPARE(row.Text(1), title);
      bool formed = false;
      for (const char* word : {"火锅", "茶叶"}) {
        // A title must be exactly one stored word followed by one of TitleSuffixes, with nothing
        // between them.
        for (auto suffix : TitleSuffixes) formed |= title == word + std::string(suffix);
      }
      QVERIFY2(formed, title.c_str());
    }
    QCOMPARE(w.Scalar("select concat(`title`,'/',`footer`) from `domains` where `domain`='c.com'"),
             std::string("有标题/keep"));
  }

  void ownWordImportSkipsEmptyLines() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // The blanks around the third line's word are kept, as the result below shows; only the empty
    // line is dropped.
    w.env.site().Write("word/0.txt", "甲\r\n\r\n 乙 \r\n");
    // The length 4 is given because the text holds zero bytes: without it the string would end
    // after "b" and the file would not be valid UTF-16.
    w.env.site().Write("word/3.txt", std::string("\xFF\xFE") + std::string("b\0\n\0", 4));  // UTF-16 "b"
    w.main->DomainButtonClick();
    w.forms->domainForm->Button7->click();
    QCOMPARE(w.Texts(), QStringList{kMsgDone});
    // Sorted by id, the words show that 0.txt was imported before 3.txt.
    QCOMPARE(w.Scalar("select group_concat(`word` order by `id` separator '|') from `words`"),
             std::string("甲| 乙 |b"));
    QVERIFY(!std::filesystem::exists(w.env.site().File("word/0.txt")));
    QVERIFY(!std::filesystem::exists(w.env.site().File("word/3.txt")));
  }

  void treeGroupsTeamsAndIsEmptiedWhenHidden() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // Teams are inserted as 5, 0, 2, 0, 5, so the tree has to sort and to gather rows that are not
    // neighbours.
    SQL_OK(w.env,
           "INSERT INTO `domains` (`domain`,`team`) VALUES ('e.com',5),('a.com',0),('c.com',2),"
           "('b.com',0),('xn--fsqu00a.xn--fiqs8s',5);");
    w.main->DomainButtonClick();
    QTreeWidget* t = w.forms->domainForm->TreeView1;
    QCOMPARE(TopTexts(t), (QStringList{"分组0", "分组2", "分组5"}));
    QCOMPARE(ChildTexts(t->topLevelItem(0)), (QStringList{"a.com", "b.com"}));
    QCOMPARE(ChildTexts(t->topLevelItem(1)), QStringList{"c.com"});
    QCOMPARE(ChildTexts(t->topLevelItem(2)), (QStringList{"e.com", "例子.中国"}));  // read in Unicode
    const std::string id = w.Scalar("select `id` from `domains` where `domain`='c.com'");
    // Compared as text, since the query helper returns text while the node holds a number.
    QCOMPARE(t->topLevelItem(1)->child(0)->data(0, Qt::UserRole).toString().toStdString(), id);
    // A hide from the program empties the tree at once, and the next show would read it again.
    w.forms->domainForm->hide();
    QCOMPARE(t->topLevelItemCount(), 0);
  }

  // The certificate column: each domain's state as the manager's core words
  // it, team nodes without one.
  void treeShowsEachDomainsCertificate() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // b.com has a failed order and c.com no certificate row at all. 4102444800 seconds is the
    // start of 2100 in UTC, far enough ahead for the first one to stay valid.
    SQL_OK(w.env,
           "INSERT INTO `domains` (`domain`,`team`) VALUES ('a.com',1),('www.b.com',1),('c.com',1);\n"
           "INSERT INTO `tls_certificates` (`host`,`chain_pem`,`not_before`,`not_after`,`state`,`last_error`) VALUES "
           "('a.com','PEM',0,4102444800,'valid',''),('b.com',NULL,0,0,'failed','connection refused');");
    w.main->DomainButtonClick();
    QTreeWidget* t = w.forms->domainForm->TreeView1;
    QCOMPARE(t->columnCount(), 2);
    QTreeWidgetItem* team = t->topLevelItem(0);
    // Group nodes are made with one text only, so their second column is empty.
    QCOMPARE(team->text(1), QString());
    QStringList states;
    for (int i = 0; i < team->childCount(); ++i) states << team->child(i)->text(0) + " " + team->child(i)->text(1);
    QCOMPARE(states,
             (QStringList{"a.com valid until 2100-01-01", "www.b.com failed: connection refused", "c.com none"}));
  }

  void showEditAndDeleteOneDomain() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // b.com has NULL in title, footer and column count, to show that these reach the boxes as
    // empty text.
    SQL_OK(w.env,
           "INSERT INTO `domains` (`domain`,`team`,`title`,`footer`,`title_num`) VALUES "
           "('a.com',3,'A','fa',12),('b.com',3,NULL,NULL,NULL);");
    w.main->DomainButtonClick();
    TdomainForm* d = w.forms->domainForm;
    QTreeWidget* t = d->TreeView1;
    QTreeWidgetItem* team = t->topLevelItem(0);
    // A folded row has no rectangle to click on; the events are processed so that the layout is
    // done before its place is asked for.
    t->expandAll();
    QApplication::processEvents();
    // A real click on the domain's row.
    QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, t->visualItemRect(team->child(0)).center());
    QCOMPARE(d->Edit1->text(), QString("a.com"));
    QCOMPARE(d->Edit2->text(), QString("3"));
    QCOMPARE(d->Edit3->text(), QString("12"));
    QCOMPARE(d->Memo1->toPlainText(), QString("A"));
    QCOMPARE(d->Memo2->toPlainText(), QString("fa"));
    // Every box must be overwritten, or a.com's values would still stand beside b.com's name.
    ClickNode(d, team->child(1));
    QCOMPARE(d->Edit1->text(), QString("b.com"));
    QVERIFY(d->Edit3->text().isEmpty() && d->Memo1->toPlainText().isEmpty());

    // A team node shows nothing, saves nothing, deletes nothing.
    ClickNode(d, team);
    // The boxes still hold b.com, but the selection is now the group, and it is the selection that
    // saving and deleting go by.
    QCOMPARE(d->Edit1->text(), QString("b.com"));
    d->Button1->click();
    d->Button4->click();
    // Not even the delete question was asked, because the handler returns before it.
    QVERIFY(w.env.boxes().entries.empty());

    // A name that cannot be served, or that another domain has, is refused.
    ClickNode(d, team->child(0));
    for (const auto& [name, says] : {std::pair<QString, const char*>{"", kMsgDomainWrong},
                                     {"bad name.com", kMsgDomainWrong},
                                     {"www.B.com", kMsgDomainExists}}) {
      w.env.boxes().Clear();
      d->Edit1->setText(name);
      d->Button1->click();
      QCOMPARE(w.Texts(), QStringList{says});
    }
    QCOMPARE(w.Scalar("select group_concat(`domain` order by `id`) from `domains`"), std::string("a.com,b.com"));
    w.env.boxes().Clear();
    d->Edit1->setText(" A2.com. ");
    // The group is not saved from this box: the row below still has team 3.
    d->Edit2->setText("9");
    d->Memo1->setPlainText("新'标题\"");
    d->Memo2->setPlainText("");
    d->Button1->click();
    QCOMPARE(w.Texts(), QStringList{kMsgDomainSaved});
    // The row is found by its column count of 12, since its name has just changed. The empty part
    // between the two bars is the cleared footer.
    QCOMPARE(w.Scalar("select concat(`domain`,'|',`team`,'|',`title`,'|',`footer`,'|',`title_num`) from `domains` "
                      "where `title_num`=12"),
             std::string("a2.com|3|新'标题\"||12"));
    QCOMPARE(team->child(0)->text(0), QString("a.com"));  // the tree keeps the old text

    w.env.boxes().Clear();
    // The first answer is no, so the row and the boxes must stay as they are.
    w.env.boxes().answers = {false};
    d->Button4->click();
    QCOMPARE(ToQt(w.env.boxes().questions()), QStringList{kMsgAskDeleteDomain});
    QCOMPARE(w.Scalar("select count(*) from `domains`"), std::string("2"));
    QCOMPARE(d->Edit1->text(), QString("a2.com"));  // as saved

    w.env.boxes().answers = {true};
    // The domain is still selected after the refusal, so the same button acts on it again without
    // a new click on the tree.
    d->Button4->click();
    QCOMPARE(w.Scalar("select count(*) from `domains`"), std::string("1"));
    QCOMPARE(w.Scalar("select `domain` from `domains`"), std::string("b.com"));
    // The group node is fetched from the tree again: the rebuild deleted the nodes, so team points
    // to nothing now.
    QCOMPARE(ChildTexts(t->topLevelItem(0)), QStringList{"b.com"});
    QVERIFY(d->Edit1->text().isEmpty() && d->Edit2->text().isEmpty() && d->Edit3->text().isEmpty());
    QVERIFY(d->Memo1->toPlainText().isEmpty() && d->Memo2->toPlainText().isEmpty());
  }

  // The search box hides what does not match once typing pauses; the
  // group panel changes the selected group after asking and counts; the
  // sites window lists every domain with its figures.
  void searchGroupChangeAndSitesTable() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // Two domains in group 0, only one of them with a title, and an encoded name in group 3. The
    // single article belongs to news.test and is counted in the sites table below.
    SQL_OK(w.env,
           "INSERT INTO `domains` (`domain`,`team`,`title`) VALUES ('shop.test',0,'火锅'),('news.test',0,''),"
           "('xn--fsqu00a.xn--fiqs8s',3,'');\n"
           "INSERT INTO `article` (`date`,`word_id`,`domain_id`,`title`) SELECT '2026-03-01',1,`id`,'t' FROM "
           "`domains` WHERE `domain`='news.test';");
    w.main->DomainButtonClick();
    TdomainForm* d = w.forms->domainForm;
    QTreeWidget* t = d->TreeView1;
    // Looks only at the hidden flags, so a domain in a folded group counts as shown. A hidden
    // group hides its domains whatever their own flags say.
    auto shown = [t] {
      QStringList out;
      for (int i = 0; i < t->topLevelItemCount(); ++i) {
        QTreeWidgetItem* team = t->topLevelItem(i);
        for (int k = 0; k < team->childCount(); ++k) {
          if (!team->isHidden() && !team->child(k)->isHidden()) out << team->child(k)->text(0);
        }
      }
      return out;
    };
    // In turn: the name in another case, the title, the Unicode name, its encoded form, a part
    // shared by two names, and an empty text that brings all three back.
    const struct {
      const char* typed;
      QStringList shown;
    } kSearches[] = {
        {"SHOP", {"shop.test"}},
        {"火锅", {"shop.test"}},
        {"例子", {"例子.中国"}},
        {"xn--fsqu", {"例子.中国"}},
        {".test", {"shop.test", "news.test"}},
        {"", {"shop.test", "news.test", "例子.中国"}},
    };
    for (const auto& c : kSearches) {
      d->SearchBox->setText(QString::fromUtf8(c.typed));
      // Waits and retries, because the filter runs only after the typing pause of 150 ms.
      QTRY_COMPARE(shown(), c.shown);
    }

    // Group 0 (through one of its domains): the title of both.
    ClickNode(d, t->topLevelItem(0)->child(1));
    // Index 1 is the title. The selected node is the domain news.test, so its group has to be
    // taken from its parent.
    d->GroupFieldBox->setCurrentIndex(1);
    d->GroupValueEdit->setText("新标题");
    w.env.boxes().answers = {false};
    d->GroupChangeButton->click();
    // Answering no must leave both titles alone.
    QCOMPARE(w.Scalar("select count(*) from `domains` where `title`='新标题'"), std::string("0"));
    w.env.boxes().Clear();
    w.env.boxes().answers = {true};
    d->GroupChangeButton->click();
    // Both figures are 2: shop.test had another title and news.test had an empty one, so each
    // counts as changed.
    QCOMPARE(w.Texts(), QStringList{"已修改 2 个域名(本组共 2 个)。"});
    QCOMPARE(w.Scalar("select count(*) from `domains` where `title`='新标题'"), std::string("2"));
    // Moving the group rebuilds the tree.
    w.env.boxes().Clear();
    w.env.boxes().answers = {true};
    // Index 3 is the group. No new click is needed, because the title change left the tree and its
    // selection in place.
    d->GroupFieldBox->setCurrentIndex(3);
    d->GroupValueEdit->setText("3");
    d->GroupChangeButton->click();
    // Group 0 lost its two domains to group 3 and must vanish from the rebuilt tree, not stay as
    // an empty node.
    QCOMPARE(TopTexts(t), QStringList{"分组3"});

    d->SitesButton->click();
    QVERIFY(d->sitesForm && d->sitesForm->isVisible());
    SitesModel* m = d->sitesForm->model();
    // The sites table takes in every domain, whatever is selected or searched for in the tree.
    QCOMPARE(m->rowCount(), 3);
    QCOMPARE(m->rows()[1].domain, std::string("news.test"));
    QCOMPARE(m->rows()[1].articles, int64_t{1});
    QCOMPARE(m->data(m->index(2, 0), Qt::DisplayRole).toString(), QString("例子.中国"));
    d->sitesForm->close();
  }

  void longImportReportsProgressAndKeepsTheEventLoopRunning() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    std::string lines;
    // Long enough that the import has to report progress on the way.
    for (int i = 0; i < 3000; ++i) lines += "词" + std::to_string(i) + "\n";
    w.env.site().Write("word/0.txt", lines);
    w.main->DomainButtonClick();
    TdomainForm* d = w.forms->domainForm;
    // A timer that can only fire while the import lets the event loop run.
    int ticks_during_import = 0;
    bool dialog_seen = false;
    QTimer probe;
    // A zero interval makes the timer fire whenever the event loop gets a turn, so its ticks count
    // those turns.
    probe.setInterval(0);
    connect(&probe, &QTimer::timeout, this, [&] {
      ++ticks_during_import;
      // The dialog exists only during the import, so it has to be looked for from inside a tick
      // and remembered.
      dialog_seen |= d->findChild<QProgressDialog*>("ImportProgress") != nullptr;
    });
    probe.start();
    d->Button7->click();
    probe.stop();
    // One tick could come from a single turn; more than one shows that the loop is entered
    // repeatedly.
    QVERIFY(ticks_during_import > 1);
    QVERIFY(dialog_seen);
    QVERIFY(d->findChild<QProgressDialog*>("ImportProgress") == nullptr);  // gone afterwards
    QCOMPARE(w.Texts(), QStringList{kMsgDone});
    QCOMPARE(w.Scalar("select count(*) from `words`"), std::string("3000"));
  }

  // The progress dialog's cancel stops the import inside a file: none of its
  // rows stay and it is there for the next run, which then reports the line
  // too long for the keyword column.
  void importCancelsCleanlyAndReportsSkippedLines() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    // The second line is 300 characters long, over the limit of 255; its number is expected in the
    // report of the second run.
    std::string lines = "a\n" + std::string(300, 'x') + "\n";
    for (int i = 0; i < 3000; ++i) lines += "词" + std::to_string(i) + "\n";
    w.env.site().Write("word/0.txt", lines);
    w.main->DomainButtonClick();
    TdomainForm* d = w.forms->domainForm;
    bool busy_cursor = false;
    QTimer probe;
    probe.setInterval(0);
    connect(&probe, &QTimer::timeout, this, [&] {
      auto* dialog = d->findChild<QProgressDialog*>("ImportProgress");
      if (!dialog) return;
      // Checked only while the dialog exists, so a cursor set at another time does not count.
      busy_cursor |= QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor;
      // Waits until the value has reached 500, so the cancel lands in the middle of the work and
      // there is something to take back.
      if (dialog->value() >= 500) dialog->cancel();
    });
    probe.start();
    d->Button7->click();
    // Stopped here, or it would cancel the second run too.
    probe.stop();
    QVERIFY(busy_cursor);
    // The override cursor must be taken off on the cancelled path as well, or the whole
    // application would keep it.
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(w.Texts().size(), 1);
    QVERIFY(w.Texts()[0].startsWith(kMsgDone));
    QVERIFY(w.Texts()[0].contains("导入已取消"));
    // All or nothing for each file: the rows already inserted from it were undone, so importing it
    // again makes no duplicates.
    QCOMPARE(w.Scalar("select count(*) from `words`"), std::string("0"));
    QVERIFY(std::filesystem::exists(w.env.site().File("word/0.txt")));

    w.env.boxes().Clear();
    d->Button7->click();
    // The too long line does not fail the import. It is skipped, counted and named by file and
    // line number.
    QCOMPARE(w.Texts(),
             QStringList{QString(kMsgDone) + "\n有 1 行超过 255 个字符,已跳过:0.txt 第2行。其余各行已导入。"});
    // The word "a" and the 3000 numbered ones; the line of 300 characters is missing.
    QCOMPARE(w.Scalar("select count(*) from `words`"), std::string("3001"));
    QVERIFY(!std::filesystem::exists(w.env.site().File("word/0.txt")));
  }

  void waysInAndOut() {
    AdminWindows w;
    QVERIFY2(w.Make(), w.env.error().c_str());
    TdomainForm* d = w.forms->domainForm;
    TPLfooter* f = w.forms->PLfooter;
    w.main->DomainButtonClick();
    d->Button2->click();
    QVERIFY(!d->isVisible());
    // The main form was hidden on the way in and must be back, or the operator would have no
    // window left.
    QVERIFY(w.main->isVisible());

    w.main->DomainButtonClick();
    d->close();  // the window's own close
    QVERIFY(w.main->isVisible());

    // Batch footer: the footer window in place of this one; closing it by
    // its frame brings this one back, "退出" goes to the console.
    w.main->DomainButtonClick();
    d->Button8->click();
    QVERIFY(f->isVisible());
    // Only one of the two windows is shown at a time, and the main form must stay hidden during
    // the switch.
    QVERIFY(!d->isVisible());
    f->close();
    QVERIFY(d->isVisible());
    // Coming back from the footer window must not bring up the main form as a side effect.
    QVERIFY(!w.main->isVisible());
    d->Button8->click();
    // This way out skips the domain window, which must stay hidden.
    f->ExitButton->click();
    QVERIFY(!f->isVisible());
    QVERIFY(!d->isVisible());
    QVERIFY(w.main->isVisible());
  }
};

}  // namespace manager

// The class with Q_OBJECT is defined in a source file, so the code generated by moc is included
// after it, where the class is known.
WINDOW_TEST(manager::DomainFormTest);
#include "domain_form_test.moc"
