/*
 * Shows one table row per site in a sortable tool window. Reload() fetches the rows and hands them
 * to SitesModel, whose reset makes the sort proxy between model and view rebuild its order. data()
 * answers two roles for a cell: text for the view to draw and a value for the proxy to compare.
 * The constructor only wires these parts, so the table stays empty until Reload() is called.
 */
#include "manager/gui/sites_form.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>
#include <iterator>

#include "common/domain_name.h"
#include "manager/core/admin/crawler_report.h"
#include "manager/core/message_box.h"
#include "manager/gui/admin_widgets.h"

namespace manager {

using admin_ui::Q;

namespace {

// The columns in table order, as SiteColumns() names them.
const char* const kHeaders[] = {"域名", "分组", "模板组", "文章数", "最新文章", "栏目数", "7日蜘蛛访问"};
// Seven headers give 7. A header added to the array adds a column that stays blank until data()
// has a case for it.
constexpr int kColumns = static_cast<int>(std::size(kHeaders));

}  // namespace

void SitesModel::setRows(std::vector<SiteRow> rows) {
  // The reset pair tells the proxy to drop its mapping of sorted to source rows; without it the
  // proxy would go on using positions from the old vector.
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

int SitesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SitesModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kColumns; }

QVariant SitesModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(m_rows.size())) return {};
  const SiteRow& r = m_rows[static_cast<size_t>(index.row())];
  const bool sort = role == kSortRole;
  if (role != Qt::DisplayRole && !sort) {
    // Columns 3, 5 and 6 hold counts and align right; column 4 is the newest article's text and
    // keeps the default alignment.
    if (role == Qt::TextAlignmentRole && index.column() >= 3 && index.column() != 4) {
      return QVariant(static_cast<int>(Qt::AlignRight | Qt::AlignVCenter));
    }
    return {};
  }
  switch (index.column()) {
    case 0:
      return Q(common::DomainNameForDisplay(r.domain));
    case 1:
      // Sort values are numbers, because as text "10" would come before "9". A site without a
      // group shows an empty cell and sorts as -1, ahead of group 0.
      if (sort) return r.team ? QVariant::fromValue<qlonglong>(*r.team) : QVariant::fromValue<qlonglong>(-1);
      return r.team ? QString::number(*r.team) : QString();
    case 2:
      return Q(r.template_set);
    case 3:
      return sort ? QVariant::fromValue<qlonglong>(r.articles) : QVariant(QString::number(r.articles));
    case 4:
      return Q(r.newest_article);
    case 5:
      return sort ? QVariant::fromValue<qlonglong>(r.categories) : QVariant(QString::number(r.categories));
    case 6:
      return sort ? QVariant::fromValue<qlonglong>(r.crawler_visits) : QVariant(QString::number(r.crawler_visits));
    default:
      return {};
  }
}

QVariant SitesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumns) return {};
  return QString(kHeaders[section]);
}

SitesForm::SitesForm(const Dblink& site, QWidget* parent) : QWidget(parent, Qt::Tool), m_site(site) {
  admin_ui::SetUpToolWindow(this, "sitesForm", "Velmora-站点表", kWidth, kHeight);
  m_model = new SitesModel(this);
  m_sorted = new QSortFilterProxyModel(this);
  m_sorted->setSourceModel(m_model);
  m_sorted->setSortRole(SitesModel::kSortRole);
  m_table = new QTableView(this);
  m_table->setObjectName("SitesTable");
  m_table->setModel(m_sorted);
  m_table->setSortingEnabled(true);
  m_table->sortByColumn(1, Qt::AscendingOrder);
  m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_table->verticalHeader()->setVisible(false);
  // Ten thousand rows: fixed heights spare measuring each one.
  m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  m_table->horizontalHeader()->setStretchLastSection(true);
  m_summary = new QLabel(this);
  m_summary->setObjectName("SitesSummary");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_summary);
  layout->addWidget(m_table);
}

void SitesForm::Reload() {
  common::Result<std::vector<SiteRow>> rows = std::vector<SiteRow>();
  {
    // The inner scope ends the busy cursor before an error box can open.
    admin_ui::BusyCursor busy;
    rows = ReadSitesTable(m_site, LocalToday());
  }
  if (!rows.ok()) {
    Messages().ShowError(rows.status().message());
    // After a failed read the earlier rows and summary stay on screen.
    return;
  }
  // The count is taken before the move below empties the vector.
  const size_t n = rows->size();
  m_model->setRows(std::move(*rows));
  m_summary->setText(QString("共 %1 个站点;蜘蛛访问为最近 %2 天。").arg(n).arg(kSiteVisitDays));
}

}  // namespace manager
