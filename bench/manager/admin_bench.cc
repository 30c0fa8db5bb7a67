// Times the administration windows' bulk work on a scratch database: the
// batch add and the keyword import, each from one file (one transaction per
// file), then the domain tree (without certificates and with one per
// domain, and the certificate column alone), its search box and the keyword
// report over the rows they wrote, through the windows themselves, and the
// sites table.
// Figures go to stdout.
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QTimer>
#include <QTreeWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "manager/core/admin/certificates.h"
#include "manager/core/admin/crawler_report.h"
#include "manager/core/admin/file_import.h"
#include "manager/core/admin/sites_table.h"
#include "manager/core/dblink.h"
#include "manager/core/message_box.h"
#include "manager/core/site_folder.h"
#include "manager/core/testing/recording_message_boxes.h"
#include "manager/core/testing/test_temp_dir.h"
#include "manager/gui/domain_form.h"
#include "manager/gui/forms.h"
#include "manager/gui/main_form.h"
#include "manager/gui/report_form.h"
#include "support/test_db.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

void WriteLines(const std::string& path, const std::string& prefix, long n) {
  std::ofstream out(path, std::ios::binary);
  for (long i = 0; i < n; ++i) out << prefix << i << (prefix == "site" ? ".com" : "") << "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
  long domains = 10000, keywords = 100000;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--domains") == 0) domains = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--keywords") == 0) keywords = std::atol(argv[i + 1]);
  }
  QApplication app(argc, argv);
  testing_support::TestDatabase db;
  if (!db.ok()) {
    std::fprintf(stderr, "scratch database: %s\n", db.error().c_str());
    return 1;
  }
  db.Exec(
      "INSERT INTO `templates` (`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES "
      "('i1.html','l1.html','c1.html',12),('i2.html','l2.html','c2.html',13),('i3.html','l3.html','c3.html',21)");
  const manager::Dblink link = manager::Dblink::FromConnectionParams(db.params());
  manager::RecordingMessageBoxes boxes;
  manager::ScopedMessages scoped(&boxes);
  manager::TestTempDir site;
  site.Write("domain/0.txt", "");
  site.Write("word/0.txt", "");
  WriteLines(site.File("domain/0.txt"), "site", domains);
  WriteLines(site.File("word/0.txt"), "关键词", keywords);

  auto t = Clock::now();
  manager::ImportOutcome outcome;
  auto s = manager::BatchAddDomains(link, manager::JoinPath(site.path(), manager::kDomainFolder), "标题", "footer", {},
                                    &outcome);
  size_t rows = outcome.rows;
  const double batch = Seconds(t);
  if (!s.ok()) {
    std::fprintf(stderr, "batch add: %s\n", s.message().c_str());
    return 1;
  }
  std::printf("batch add: %zu domains from one file in %.2f s (%.0f rows/s)\n", rows, batch, rows / batch);

  t = Clock::now();
  s = manager::ImportOwnWords(link, manager::JoinPath(site.path(), manager::kWordFolder), {}, &outcome);
  rows = outcome.rows;
  const double words = Seconds(t);
  if (!s.ok()) {
    std::fprintf(stderr, "word import: %s\n", s.message().c_str());
    return 1;
  }
  std::printf("own-word import: %zu keywords from one file in %.2f s (%.0f rows/s)\n", rows, words, rows / words);

  manager::Forms forms(site.path());
  forms.CreateAll();
  // The windows work on the console's settings; its timers stay still.
  manager::TmainForm* console = forms.CreateMainForm(link);
  console->Timer1->stop();
  console->Timer2->stop();
  t = Clock::now();
  forms.domainForm->FillTree();
  forms.domainForm->TreeView1->expandAll();
  QApplication::processEvents();
  std::printf("domain tree: %d teams, %ld domains built and expanded in %.3f s\n",
              forms.domainForm->TreeView1->topLevelItemCount(), domains, Seconds(t));
  // The same tree once every domain holds a certificate (a chain of about
  // 3 KB, as a leaf and its issuer take), and the certificate column alone.
  db.Exec(
      "INSERT INTO `tls_certificates` (`host`,`chain_pem`,`not_before`,`not_after`,`state`) SELECT `domain`,"
      "REPEAT('c', 3000),UNIX_TIMESTAMP(),UNIX_TIMESTAMP() + 7776000,'valid' FROM `domains`;");
  t = Clock::now();
  auto column = manager::CertificateColumn::Read(link, std::time(nullptr));
  if (!column.ok()) {
    std::fprintf(stderr, "certificate column: %s\n", column.status().message().c_str());
    return 1;
  }
  std::printf("certificate column: %ld domains with a certificate each read in %.3f s\n", domains, Seconds(t));
  t = Clock::now();
  forms.domainForm->FillTree();
  forms.domainForm->TreeView1->expandAll();
  QApplication::processEvents();
  std::printf("domain tree with certificates: %ld domains built and expanded in %.3f s\n", domains, Seconds(t));

  // The search box over that tree: each text filtered once, as after a
  // pause in typing.
  for (const char* text : {"site12", "site9999", "标题", "nothing-matches", ""}) {
    forms.domainForm->SearchBox->setText(QString::fromUtf8(text));
    t = Clock::now();
    forms.domainForm->ApplySearch();
    QApplication::processEvents();
    std::printf("domain search \"%s\": tree of %ld domains filtered in %.3f s\n", text, domains, Seconds(t));
  }

  // The sites table over those domains, with ten articles, three categories
  // and a day of crawler visits each.
  db.Exec(
      "INSERT INTO `article` (`date`,`word_id`,`domain_id`,`title`) SELECT DATE_SUB(CURDATE(), INTERVAL n DAY),1,"
      "d.`id`,'t' FROM `domains` d JOIN (SELECT 0 n UNION SELECT 1 UNION SELECT 2 UNION SELECT 3 UNION SELECT 4 UNION "
      "SELECT 5 UNION SELECT 6 UNION SELECT 7 UNION SELECT 8 UNION SELECT 9) k;\n"
      "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) SELECT n,d.`id`,'w' FROM `domains` d JOIN (SELECT 1 n UNION "
      "SELECT 2 UNION SELECT 3) k;\n"
      "INSERT INTO `crawler_visits` (`day`,`domain_id`,`crawler`,`hits`) SELECT CURDATE(),`id`,'baidu',`id` % 50 "
      "FROM `domains`;");
  for (int run = 0; run < 3; ++run) {
    t = Clock::now();
    auto sites = manager::ReadSitesTable(link, manager::LocalToday());
    const double took = Seconds(t);
    if (!sites.ok()) {
      std::fprintf(stderr, "sites table: %s\n", sites.status().message().c_str());
      return 1;
    }
    t = Clock::now();
    manager::SortSites(&*sites, manager::SiteColumn::kCrawlerVisits);
    std::printf("sites table: %zu rows read in %.3f s (five statements), sorted in %.3f s\n", sites->size(), took,
                Seconds(t));
  }

  t = Clock::now();
  forms.reportForm->FillList();
  QApplication::processEvents();
  std::printf("keyword report: %d keywords listed in %.3f s\n", forms.reportForm->KeywordList->count(), Seconds(t));
  return 0;
}
