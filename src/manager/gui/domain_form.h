// The domain window (unit `domain`): the domains team by team in a tree, one
// domain's name, title and footer to edit, delete, and the bulk actions —
// add from the domain folder, titles for untitled domains, own keywords from
// the word folder, and the unified footer.
//
// The tree exists only while the window is shown: built at every show,
// emptied at every hide or close. The detail boxes keep the last domain
// shown; the batch add takes its title and footer from them.
#pragma once

#include <QWidget>
#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;

namespace manager {

class Forms;

class TdomainForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 712;
  static constexpr int kHeight = 540;
  static constexpr int kTreeRowHeight = 30;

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

 protected:
  void showEvent(QShowEvent* event) override;    // FormShow
  void hideEvent(QHideEvent* event) override;    // FormHide
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  void ClearBoxes();

  Forms& forms_;
};

}  // namespace manager
