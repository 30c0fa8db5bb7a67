// The report (unit `report`): every keyword of `words`, and the crawlers'
// visits: a chart of visits per day of the last 30 days by crawler, for the
// whole group or the domain chosen in DomainBox, and the 20 most and 20
// least crawled domains over those days, the pushes of new pages, and the
// counts of the HTTPS certificates. All of it is read afresh at every show;
// the chart again at every change of domain.
#pragma once

#include <QWidget>
#include <string>

class QChartView;
class QComboBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTableWidget;

namespace manager {

class Forms;

class TreportForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 1180;
  static constexpr int kHeight = 820;
  static constexpr int kRowHeight = 30;

  explicit TreportForm(Forms& forms);

  void FillList();
  // The domain choice, the chart and the two tables.
  void FillCrawlerReport();
  // The chart for the domain chosen in DomainBox.
  void FillChart();
  void ExitButtonClick();  // "退出"

  // The last day shown; empty: today. Tests fix it.
  std::string report_today;

  QLabel* KeywordsLabel = nullptr;
  QListWidget* KeywordList = nullptr;
  QPushButton* ExitButton = nullptr;

  QLabel* CrawlerLabel = nullptr;
  QComboBox* DomainBox = nullptr;  // "全部站点" first, then every domain; item data: its id
  QChartView* CrawlerChart = nullptr;
  QLabel* MostLabel = nullptr;
  QTableWidget* MostTable = nullptr;
  QLabel* LeastLabel = nullptr;
  QTableWidget* LeastTable = nullptr;
  // Per host and engine: last send, addresses sent today, last error.
  QLabel* PushLabel = nullptr;
  QTableWidget* PushTable = nullptr;
  // The HTTPS certificates of the map's hosts: valid, failing, none,
  // imported, expiring within kExpiringDays.
  QLabel* CertificatesLabel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // Closing the window by its frame brings the console back, as "退出" does.
  void closeEvent(QCloseEvent* event) override;

 private:
  std::string Today() const;
  void FillPushTable();
  void FillCertificates();

  Forms& forms_;
};

}  // namespace manager
