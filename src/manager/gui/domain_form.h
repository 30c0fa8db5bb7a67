// The domain window (unit `domain`): the domains team by team in a tree, one
// domain's name, title and footer to edit, delete, and the bulk actions —
// add from the domain folder, titles for untitled domains, own keywords from
// the word folder, and the unified footer.
//
// The tree exists only while the window is shown: built at every show,
// emptied at every hide or close. The detail boxes keep the last domain
// shown; the batch add takes its title and footer from them.
//
// The tree's second column says each domain's HTTPS certificate: valid
// until when (and from which wildcard), the last error of a failing order,
// or none; read with the tree.
//
// Beside these: a search box over the tree that hides the domains whose
// name (ASCII or Unicode) or title does not hold the text, as one types (a
// short pause first, so a burst of keys filters once); a change of the
// template set, title, footer or group of every domain of the selected
// group; and the sites table window.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace manager {

class Forms;
class SitesForm;

class TdomainForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 912;
  static constexpr int kHeight = 600;
  static constexpr int kTreeRowHeight = 30;
  // The pause after the last key before the tree is filtered.
  static constexpr int kSearchPauseMs = 150;

  explicit TdomainForm(Forms& forms);

  // Empties the tree and builds it again from the database.
  void FillTree();
  // Shows the selected domain in the boxes (a team node: nothing).
  void TreeView1Click();
  void Button1Click();  // "修改"
  void Button2Click();  // "退出"
  void Button3Click();  // "添加域名"
  void Button4Click();  // "删除本域名"
  void Button5Click();  // "批量添加"
  void Button6Click();  // "自动分配title&footer"
  void Button7Click();  // "自有词导入"
  void Button8Click();  // "批量Footer"

  // The id of the selected domain node, if one is selected.
  std::optional<int64_t> SelectedDomainId() const;

  // Hides the domains the search box's text does not match (and the groups
  // left without a shown domain); an empty box shows everything.
  void ApplySearch();
  // Applies the group-change panel to the selected group (a group node, or
  // the group of the selected domain), after asking.
  void GroupChangeClick();
  // Shows the sites table.
  void SitesClick();
  // The team of the selected group or domain node.
  std::optional<int64_t> SelectedTeam() const;

  // Where the bulk imports read: the domain and word folders of the site.
  std::string DomainFolder() const;
  std::string WordFolder() const;

  QLabel* Label1 = nullptr;
  QTreeWidget* TreeView1 = nullptr;
  QLabel* Label2 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label4 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QLabel* Label5 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QLabel* Label6 = nullptr;
  QPlainTextEdit* Memo2 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button3 = nullptr;
  QPushButton* Button4 = nullptr;
  QPushButton* Button5 = nullptr;
  QPushButton* Button6 = nullptr;
  QPushButton* Button7 = nullptr;
  QPushButton* Button8 = nullptr;

  QLineEdit* SearchBox = nullptr;
  QComboBox* GroupFieldBox = nullptr;  // 模板组 / 网站标题 / 网站Footer / 分组
  QLineEdit* GroupValueEdit = nullptr;
  QPushButton* GroupChangeButton = nullptr;
  QPushButton* SitesButton = nullptr;
  SitesForm* sitesForm = nullptr;  // made on first use

 protected:
  void showEvent(QShowEvent* event) override;    // FormShow
  void hideEvent(QHideEvent* event) override;    // FormHide
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  void ClearBoxes();

  Forms& forms_;
  QTimer* searchTimer_ = nullptr;
};

}  // namespace manager
