// The sites table window: one row per domain with its group, template set,
// articles, newest article, categories and crawler visits of the last
// seven days (core: sites_table.h), sortable by any column with a click on
// its header. Opened from the domain window; read again at every opening.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <vector>

#include "manager/core/admin/sites_table.h"
#include "manager/core/dblink.h"

class QLabel;
class QSortFilterProxyModel;
class QTableView;

namespace manager {

// The rows as a table model; numbers and dates sort as such (SortRole).
class SitesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  static constexpr int kSortRole = Qt::UserRole;

  using QAbstractTableModel::QAbstractTableModel;
  void setRows(std::vector<SiteRow> rows);
  const std::vector<SiteRow>& rows() const { return m_rows; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<SiteRow> m_rows;
};

class SitesForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 860;
  static constexpr int kHeight = 560;

  // `site` outlives the window.
  SitesForm(const Dblink& site, QWidget* parent);

  // Reads the table again (errors in a message box).
  void Reload();

  QTableView* table() const { return m_table; }
  SitesModel* model() const { return m_model; }

 private:
  const Dblink& m_site;
  SitesModel* m_model = nullptr;
  QSortFilterProxyModel* m_sorted = nullptr;
  QTableView* m_table = nullptr;
  QLabel* m_summary = nullptr;
};

}  // namespace manager
