/*
 * Draws the report window: keyword list, daily crawler chart, two site rankings, push status and
 * certificate counts. A show by the program runs FillList and then FillCrawlerReport, which
 * rebuilds the site box, draws the chart and goes on to the tables and certificates. Picking
 * another site redraws the chart alone. The reads run one after another on the calling thread
 * through the link held by Forms, and each reports its own failure in a box.
 */
#include "manager/gui/report_form.h"

#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QHeaderView>
#include <QLineSeries>
#include <QListWidget>
#include <QShowEvent>
#include <QStackedBarSeries>
#include <QTableWidget>
#include <QValueAxis>
#include <algorithm>
#include <chrono>

#include "manager/core/admin/certificates.h"
#include "manager/core/admin/crawler_report.h"
#include "manager/core/admin/keywords.h"
#include "manager/core/message_box.h"
#include "manager/gui/admin_widgets.h"
#include "manager/gui/forms.h"

namespace manager {

namespace {

constexpr int kCrawlerLeft = 320;
constexpr int kTableWidth = 420;
constexpr int kTableTop = 420;
constexpr int kTableHeight = 210;
// 420 + 210 + 30 = 660: the gap of 30 leaves room for the push table's label, which stands 22
// above the table, at 638.
constexpr int kPushTop = kTableTop + kTableHeight + 30;

// Both rankings share this layout and differ only in name and x, so a column changed here changes
// in both and must stay in step with FillTable.
QTableWidget* RankingTable(QWidget* parent, const char* name, int x) {
  auto* t = new QTableWidget(0, 3, parent);
  t->setObjectName(name);
  t->setGeometry(x, kTableTop, kTableWidth, kTableHeight);
  t->setHorizontalHeaderLabels({"站点", "来访次数", "已验证"});
  t->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  t->verticalHeader()->setVisible(false);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setSelectionMode(QAbstractItemView::NoSelection);
  return t;
}

void FillTable(QTableWidget* t, const std::vector<DomainHits>& rows) {
  // Sets the exact row count first, because setItem ignores rows that do not exist; a shorter
  // result also drops the surplus rows of the last fill. The table owns the items and deletes
  // those that are replaced.
  t->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    t->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(rows[i].domain)));
    auto* hits = new QTableWidgetItem(QString::number(rows[i].hits));
    hits->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t->setItem(i, 1, hits);
    auto* verified = new QTableWidgetItem(QString::number(rows[i].verified));
    verified->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    t->setItem(i, 2, verified);
  }
}

}  // namespace

TreportForm::TreportForm(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "reportForm", "Velmora-查看报表", kWidth, kHeight);
  KeywordsLabel = admin_ui::Label(this, "KeywordsLabel", "关键词浏览：", 8, 12, nullptr, 15);
  KeywordList = new QListWidget(this);
  KeywordList->setObjectName("KeywordList");
  KeywordList->setGeometry(8, 40, 289, 545);
  // Equal rows: a list of many thousand keywords lays out at once.
  KeywordList->setUniformItemSizes(true);
  KeywordList->setStyleSheet(QString("QListView::item { height: %1px; }").arg(kRowHeight));
  ExitButton = admin_ui::Button(this, "ExitButton", "退出", 8, 598);
  CertificatesLabel = admin_ui::Label(this, "CertificatesLabel", "", 8, 640, nullptr, 13);
  CertificatesLabel->setGeometry(8, 640, 289, 150);
  CertificatesLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  CertificatesLabel->setWordWrap(true);

  CrawlerLabel = admin_ui::Label(this, "CrawlerLabel", "蜘蛛来访（近30天）：", kCrawlerLeft, 12, nullptr, 15);
  DomainBox = new QComboBox(this);
  DomainBox->setObjectName("DomainBox");
  DomainBox->setGeometry(kCrawlerLeft + 200, 8, 260, 28);
  // Starts with an empty chart, so FillChart has an old one to replace and delete even on its
  // first run.
  CrawlerChart = new QChartView(new QChart, this);
  CrawlerChart->setObjectName("CrawlerChart");
  CrawlerChart->setGeometry(kCrawlerLeft, 40, kWidth - kCrawlerLeft - 8, 350);
  CrawlerChart->setRenderHint(QPainter::Antialiasing);
  MostLabel = admin_ui::Label(this, "MostLabel", "抓取最多的20个站点", kCrawlerLeft, 398, nullptr, 14);
  MostTable = RankingTable(this, "MostTable", kCrawlerLeft);
  LeastLabel =
      admin_ui::Label(this, "LeastLabel", "抓取最少的20个站点", kCrawlerLeft + kTableWidth + 12, 398, nullptr, 14);
  LeastTable = RankingTable(this, "LeastTable", kCrawlerLeft + kTableWidth + 12);

  PushLabel =
      admin_ui::Label(this, "PushLabel", "新页面推送（IndexNow、百度）", kCrawlerLeft, kPushTop - 22, nullptr, 14);
  PushTable = new QTableWidget(0, 5, this);
  PushTable->setObjectName("PushTable");
  PushTable->setGeometry(kCrawlerLeft, kPushTop, kWidth - kCrawlerLeft - 8, kHeight - kPushTop - 8);
  PushTable->setHorizontalHeaderLabels({"站点", "引擎", "上次推送", "今日推送", "上次错误"});
  PushTable->horizontalHeader()->setSectionResizeMode(4, QHeaderView::Stretch);
  PushTable->verticalHeader()->setVisible(false);
  PushTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  PushTable->setSelectionMode(QAbstractItemView::NoSelection);

  connect(ExitButton, &QPushButton::clicked, this, [this] { ExitButtonClick(); });
  // This signal also fires when code changes the index, not only when the operator does, so
  // FillCrawlerReport has to block it while it refills the box.
  connect(DomainBox, &QComboBox::currentIndexChanged, this, [this] { FillChart(); });
}

// A non-empty report_today takes the place of the local date. The chart and the rankings both get
// their day from here, so they end on the same one.
std::string TreportForm::Today() const { return report_today.empty() ? LocalToday() : report_today; }

void TreportForm::FillList() {
  admin_ui::BusyCursor busy;
  // Cleared before the read, so after a failure the list is empty rather than out of date.
  KeywordList->clear();
  auto words = ReadKeywordList(forms_.link());
  if (!words.ok()) {
    Messages().ShowError(words.status().message());
    return;
  }
  QStringList items;
  items.reserve(static_cast<qsizetype>(words->size()));
  for (const auto& w : *words) items.append(QString::fromStdString(w));
  KeywordList->addItems(items);
}

void TreportForm::FillCrawlerReport() {
  auto domains = ReadReportDomains(forms_.link());
  if (!domains.ok()) {
    Messages().ShowError(domains.status().message());
    return;
  }
  {
    // One chart, drawn below; not one per item added.
    const QSignalBlocker block(DomainBox);
    // Remembers the chosen site by its id, not its position, since positions can shift when sites
    // are added or removed.
    const QVariant chosen = DomainBox->currentData();
    DomainBox->clear();
    DomainBox->addItem("全部站点", QVariant());
    for (const DomainName& d : *domains) {
      DomainBox->addItem(QString::fromStdString(d.domain), QVariant::fromValue<qlonglong>(d.id));
    }
    // findData gives -1 when the chosen site is no longer listed, and max turns that into 0, the
    // entry for all sites.
    DomainBox->setCurrentIndex(std::max(0, DomainBox->findData(chosen)));
  }
  // Called directly because the blocked box sent no signal. If its read fails it shows a box and
  // returns, and the rankings below are still read; a failed ranking, however, also skips the push
  // table and the certificates.
  FillChart();
  auto ranking = ReadCrawlRanking(forms_.link(), Today());
  if (!ranking.ok()) {
    Messages().ShowError(ranking.status().message());
    return;
  }
  FillTable(MostTable, ranking->most);
  FillTable(LeastTable, ranking->least);
  FillPushTable();
  FillCertificates();
}

void TreportForm::FillCertificates() {
  // Whole seconds since the epoch, whereas FillPushTable passes milliseconds. The same value goes
  // to the read and to the count, so both judge expiry at one moment.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto hosts = ReadHostCertificates(forms_.link(), now);
  if (!hosts.ok()) {
    Messages().ShowError(hosts.status().message());
    return;
  }
  const CertificateCounts n = CountCertificates(*hosts, now, kExpiringDays);
  // Each arg() fills the lowest-numbered marker still left, so the calls must keep the order of %1
  // to %7. The sixth is the number of days in the expiry window, the seventh the count of
  // certificates inside it.
  CertificatesLabel->setText(
      QString("HTTPS证书（%1个站点）：\n有效 %2\n申请失败 %3\n尚无 %4\n自有导入 %5\n%6天内到期 %7")
          .arg(n.hosts)
          .arg(n.valid)
          .arg(n.failing)
          .arg(n.none)
          .arg(n.imported)
          .arg(n.expiring_days)
          .arg(n.expiring));
}

void TreportForm::FillPushTable() {
  const int64_t now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto push = ReadPushStatus(forms_.link(), now_ms);
  if (!push.ok()) {
    Messages().ShowError(push.status().message());
    return;
  }
  PushTable->setRowCount(static_cast<int>(push->size()));
  for (int i = 0; i < static_cast<int>(push->size()); ++i) {
    const PushStatus& p = (*push)[static_cast<size_t>(i)];
    // A time of zero or less is shown as a dash instead of a date at the epoch.
    const QString sent = p.last_sent_ms > 0
                             ? QDateTime::fromMSecsSinceEpoch(p.last_sent_ms).toString("yyyy-MM-dd HH:mm:ss")
                             : QString("-");
    PushTable->setItem(i, 0, new QTableWidgetItem(QString::fromStdString(p.domain)));
    // Any engine other than "baidu" is labelled IndexNow, so a further engine needs its own case
    // here.
    PushTable->setItem(i, 1, new QTableWidgetItem(p.engine == "baidu" ? "百度" : "IndexNow"));
    PushTable->setItem(i, 2, new QTableWidgetItem(sent));
    auto* today = new QTableWidgetItem(QString::number(p.today));
    today->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    PushTable->setItem(i, 3, today);
    PushTable->setItem(i, 4, new QTableWidgetItem(QString::fromStdString(p.last_error)));
  }
}

void TreportForm::FillChart() {
  const std::string today = Today();
  std::optional<int64_t> domain;
  // The entry for all sites carries an invalid QVariant, which leaves domain empty; other entries
  // carry the site's id.
  if (const QVariant id = DomainBox->currentData(); id.isValid()) domain = id.toLongLong();
  auto rows = ReadCrawlerDays(forms_.link(), today, domain);
  if (!rows.ok()) {
    Messages().ShowError(rows.status().message());
    return;
  }
  // Built only after the read has succeeded, so a failed read leaves the previous chart on view.
  auto* chart = new QChart;
  chart->setTitle(domain ? DomainBox->currentText() + " 每日蜘蛛来访" : QString("全部站点 每日蜘蛛来访"));
  chart->legend()->setAlignment(Qt::AlignRight);
  auto* series = new QStackedBarSeries;
  int64_t top = 0;
  std::vector<int64_t> per_day(kCrawlerReportDays, 0);
  for (const auto& [crawler, hits] : CrawlerSeries(*rows, today)) {
    auto* set = new QBarSet(QString::fromStdString(crawler));
    for (size_t i = 0; i < hits.size(); ++i) {
      *set << static_cast<qreal>(hits[i]);
      // Bars are stacked, so a day's height is the sum over the crawlers: 5 visits from one and 8
      // from another make a bar of 13. The y axis must fit that sum, not the largest single value.
      per_day[i] += hits[i];
    }
    series->append(set);
  }
  for (int64_t v : per_day) top = std::max(top, v);
  chart->addSeries(series);
  // The visits DNS confirmed, all crawlers together, as a line over the
  // claimed ones' bars.
  auto* verified = new QLineSeries;
  verified->setName("已验证");
  std::vector<int64_t> verified_per_day(kCrawlerReportDays, 0);
  for (const auto& [crawler, hits] : CrawlerSeries(*rows, today, true)) {
    for (size_t i = 0; i < hits.size() && i < verified_per_day.size(); ++i) verified_per_day[i] += hits[i];
  }
  for (size_t i = 0; i < verified_per_day.size(); ++i) {
    // Uses the day's index as x, which puts each point over the middle of the same day's bar.
    verified->append(static_cast<qreal>(i), static_cast<qreal>(verified_per_day[i]));
  }
  chart->addSeries(verified);
  // Bars stand at 0 … 29; a date ("MM-DD") marks every fifth day and the
  // last, and the axis title names the span.
  const std::vector<std::string> span = ReportDays(today);
  auto* x = new QCategoryAxis;
  x->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // Half a unit beyond each end, so the first and last bars are drawn at full width: 30 days run
  // from -0.5 to 29.5.
  x->setRange(-0.5, kCrawlerReportDays - 0.5);
  for (int i = 0; i < static_cast<int>(span.size()); ++i) {
    // With 30 days this labels 0, 5, 10, 15, 20, 25 and 29. The values must rise from one append
    // to the next, as QCategoryAxis refuses an end value that does not.
    if (i % 5 == 0 || i + 1 == static_cast<int>(span.size())) {
      x->append(QString::fromStdString(span[static_cast<size_t>(i)].substr(5)), i);
    }
  }
  if (!span.empty()) x->setTitleText(QString::fromStdString(span.front() + " — " + span.back()));
  // A series can attach only to an axis already in its chart, so addSeries and addAxis both come
  // before attachAxis. Bars and line share the two axes and so the same scale.
  chart->addAxis(x, Qt::AlignBottom);
  series->attachAxis(x);
  verified->attachAxis(x);
  auto* y = new QValueAxis;
  // At least 1, so that a span without visits still gets an axis of some height.
  y->setRange(0, static_cast<qreal>(std::max<int64_t>(top, 1)));
  y->setLabelFormat("%d");
  chart->addAxis(y, Qt::AlignLeft);
  series->attachAxis(y);
  verified->attachAxis(y);
  // Fetched before setChart, since afterwards chart() would return the new one.
  QChart* old = CrawlerChart->chart();
  CrawlerChart->setChart(chart);
  delete old;  // setChart leaves the old chart to its owner
}

void TreportForm::ExitButtonClick() {
  // Hiding sends no close event, so closeEvent does not run and the console has to be shown here.
  hide();
  forms_.ShowMainForm();
}

void TreportForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring a minimized window is a spontaneous show and does not repeat all the database reads.
  if (event->spontaneous()) return;
  FillList();
  FillCrawlerReport();
}

void TreportForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Closing by the frame bypasses ExitButtonClick, so the console is brought back here too.
  forms_.ShowMainForm();
}

}  // namespace manager
