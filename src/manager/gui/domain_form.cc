/*
 * Lets an operator browse domains by team, edit or delete one, and run bulk changes on them.
 * FillTree reads the database into tree nodes that carry the id, stored name, title and team as
 * item data, and the click handlers get their target from the selected node through
 * SelectedDomainId or SelectedTeam. Typing in the search box restarts a timer, and ApplySearch
 * then hides rows without another read. Showing the window fills the tree and hiding it empties
 * it, so node pointers must not be kept across either. Database work goes through the link in
 * Forms, and its failures end in message boxes.
 */
#include "manager/gui/domain_form.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QHideEvent>
#include <QShowEvent>
#include <QTimer>
#include <QTreeWidget>
#include <chrono>

#include "common/domain_name.h"
#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/auto_title.h"
#include "manager/core/admin/certificates.h"
#include "manager/core/admin/domain_bulk.h"
#include "manager/core/admin/domain_records.h"
#include "manager/core/admin/file_import.h"
#include "manager/core/message_box.h"
#include "manager/core/site_folder.h"
#include "manager/gui/add_web_form.h"
#include "manager/gui/admin_widgets.h"
#include "manager/gui/forms.h"
#include "manager/gui/pl_footer_form.h"
#include "manager/gui/sites_form.h"

namespace manager {

using admin_ui::Q;
using admin_ui::S;

namespace {

// The domain's row id, set on column 0 of domain nodes alone; SelectedDomainId reads it back.
constexpr int kTagRole = Qt::UserRole;
// A domain node's stored name and title, for the search; a group node's team.
constexpr int kDomainRole = Qt::UserRole + 1;
constexpr int kTitleRole = Qt::UserRole + 2;
// Left unset for a NULL team, which is how SelectedTeam tells that node from team 0.
constexpr int kTeamRole = Qt::UserRole + 3;

// The group-change panel's choices, in the box's order.
constexpr BulkField kGroupFields[] = {BulkField::kTemplateSet, BulkField::kTitle, BulkField::kFooter,
                                      BulkField::kGroup};

QString TeamNodeText(const std::optional<int64_t>& team) {
  // The manager never writes a NULL team; such rows get a node of their own
  // rather than joining team 0.
  return team ? QString("分组%1").arg(*team) : QString("分组(空)");
}

}  // namespace

TdomainForm::TdomainForm(Forms& forms) : forms_(forms) {
  admin_ui::SetUpToolWindow(this, "domainForm", "Velmora-域名管理", kWidth, kHeight);

  Label1 = admin_ui::Label(this, "Label1", "域名列表:", 16, 12, admin_ui::kBlue, 17);
  TreeView1 = new QTreeWidget(this);
  TreeView1->setObjectName("TreeView1");
  TreeView1->setGeometry(16, 44, 460, 480);
  TreeView1->setColumnCount(2);
  TreeView1->setHeaderLabels({"域名", "HTTPS证书"});
  TreeView1->setColumnWidth(0, 200);
  // Equal rows let the view lay out ten thousand domains without measuring
  // each one.
  TreeView1->setUniformRowHeights(true);
  TreeView1->setStyleSheet(QString("QTreeView::item { height: %1px; }").arg(kTreeRowHeight));
  // The clicked item and column are dropped: the handler asks the tree for its current item, so
  // code can call it directly after setting one.
  connect(TreeView1, &QTreeWidget::itemClicked, this, [this] { TreeView1Click(); });

  constexpr int kLabelX = 496, kBoxX = 584, kBoxW = 312;
  Label2 = admin_ui::Label(this, "Label2", "域名:", kLabelX, 48);
  Edit1 = admin_ui::Edit(this, "Edit1", kBoxX, 44, kBoxW);
  Label3 = admin_ui::Label(this, "Label3", "分组:", kLabelX, 84);
  Edit2 = admin_ui::Edit(this, "Edit2", kBoxX, 80, 120);
  Label4 = admin_ui::Label(this, "Label4", "栏目数量:", kLabelX, 120);
  Edit3 = admin_ui::Edit(this, "Edit3", kBoxX, 116, 120);
  Edit3->setReadOnly(true);
  Label5 = admin_ui::Label(this, "Label5", "网站标题:", kLabelX, 156);
  Memo1 = admin_ui::Memo(this, "Memo1", kBoxX, 152, kBoxW, 72);
  Label6 = admin_ui::Label(this, "Label6", "网站Footer:", kLabelX, 236);
  Memo2 = admin_ui::Memo(this, "Memo2", kBoxX, 232, kBoxW, 120);

  Button1 = admin_ui::Button(this, "Button1", "修改", kBoxX, 364);
  Button4 = admin_ui::Button(this, "Button4", "删除本域名", kBoxX + 96, 364, 104);
  Button2 = admin_ui::Button(this, "Button2", "退出", kBoxX + kBoxW - 80, 364);

  Button3 = admin_ui::Button(this, "Button3", "添加域名", kLabelX, 428, 128);
  Button5 = admin_ui::Button(this, "Button5", "批量添加", kLabelX + 140, 428, 128);
  Button8 = admin_ui::Button(this, "Button8", "批量Footer", kLabelX + 280, 428, 120);
  // A single "&" in a button's text would mark the next letter as its shortcut; doubled, it is
  // drawn as one.
  Button6 = admin_ui::Button(this, "Button6", "自动分配title&&footer", kLabelX, 472, 268);
  Button7 = admin_ui::Button(this, "Button7", "自有词导入", kLabelX + 280, 472, 120);

  SearchBox = admin_ui::Edit(this, "SearchBox", 110, 10, 366, "搜索域名或标题");
  SearchBox->setClearButtonEnabled(true);
  searchTimer_ = new QTimer(this);
  searchTimer_->setSingleShot(true);
  searchTimer_->setInterval(kSearchPauseMs);
  connect(searchTimer_, &QTimer::timeout, this, [this] { ApplySearch(); });
  // Each change restarts the running timer, so keys at 0, 100 and 200 ms give one filter pass at
  // 350 ms. The overload without arguments is chosen so that the new text is not taken for an
  // interval.
  connect(SearchBox, &QLineEdit::textChanged, searchTimer_, qOverload<>(&QTimer::start));

  admin_ui::Label(this, "GroupChangeLabel", "本组批量修改:", kLabelX, 524);
  GroupFieldBox = new QComboBox(this);
  GroupFieldBox->setObjectName("GroupFieldBox");
  // The order must match kGroupFields, since GroupChangeClick uses the box's index to pick the
  // field: index 1 is the title in both.
  GroupFieldBox->addItems({"模板组ID", "网站标题", "网站Footer", "分组"});
  GroupFieldBox->setGeometry(kBoxX, 520, 100, 26);
  GroupValueEdit = admin_ui::Edit(this, "GroupValueEdit", kBoxX + 106, 520, 126);
  GroupChangeButton = admin_ui::Button(this, "GroupChangeButton", "应用到本组", kBoxX + 238, 518, 74);
  SitesButton = admin_ui::Button(this, "SitesButton", "站点表", kLabelX, 556, 128);
  connect(GroupChangeButton, &QPushButton::clicked, this, [this] { GroupChangeClick(); });
  connect(SitesButton, &QPushButton::clicked, this, [this] { SitesClick(); });

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(Button4, &QPushButton::clicked, this, [this] { Button4Click(); });
  connect(Button5, &QPushButton::clicked, this, [this] { Button5Click(); });
  connect(Button6, &QPushButton::clicked, this, [this] { Button6Click(); });
  connect(Button7, &QPushButton::clicked, this, [this] { Button7Click(); });
  connect(Button8, &QPushButton::clicked, this, [this] { Button8Click(); });
}

std::string TdomainForm::DomainFolder() const { return JoinPath(forms_.site_folder(), kDomainFolder); }
std::string TdomainForm::WordFolder() const { return JoinPath(forms_.site_folder(), kWordFolder); }

void TdomainForm::FillTree() {
  // Cleared before the read, so after a failed read the tree is empty rather than stale. The
  // selection and the unfolded groups are lost as well.
  TreeView1->clear();
  auto tree = ReadDomainTree(forms_.link());
  if (!tree.ok()) {
    Messages().ShowError(tree.status().message());
    return;
  }
  // One moment in Unix seconds serves every row, so no two certificates are judged against
  // different times.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  auto certificates = CertificateColumn::Read(forms_.link(), now);
  // The domains are still shown when their certificates cannot be read.
  if (!certificates.ok()) Messages().ShowError(certificates.status().message());
  // Nodes are built outside the tree and handed over in two bulk calls, so the view is told of
  // them once and not row by row.
  QList<QTreeWidgetItem*> teams;
  teams.reserve(static_cast<qsizetype>(tree->size()));
  for (const TreeTeam& t : *tree) {
    auto* node = new QTreeWidgetItem(QStringList{TeamNodeText(t.team)});
    if (t.team) node->setData(0, kTeamRole, QVariant::fromValue<qlonglong>(*t.team));
    QList<QTreeWidgetItem*> children;
    children.reserve(static_cast<qsizetype>(t.domains.size()));
    for (const TreeDomain& d : t.domains) {
      const QString certificate = certificates.ok() ? Q(certificates->TextFor(d.domain)) : QString();
      auto* child = new QTreeWidgetItem(QStringList{Q(common::DomainNameForDisplay(d.domain)), certificate});
      child->setToolTip(1, certificate);
      child->setData(0, kTagRole, QVariant::fromValue<qlonglong>(d.id));
      // Column 0 shows the Unicode form, so the stored form is kept beside it:
      // "xn--fsqu00a.xn--fiqs8s" is shown as "例子.中国", and the search can match either.
      child->setData(0, kDomainRole, Q(d.domain));
      child->setData(0, kTitleRole, Q(d.title));
      children.append(child);
    }
    node->addChildren(children);
    teams.append(node);
  }
  TreeView1->addTopLevelItems(teams);
  // New nodes start out visible, so a text still in the search box has to be applied again.
  if (!SearchBox->text().isEmpty()) ApplySearch();
}

void TdomainForm::ApplySearch() {
  // A direct call makes a pending timeout needless; without the stop the same pass would run
  // twice.
  searchTimer_->stop();
  const DomainSearch search(S(SearchBox->text()));
  // One layout for the whole pass, not one per hidden row.
  TreeView1->setUpdatesEnabled(false);
  for (int i = 0; i < TreeView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* team = TreeView1->topLevelItem(i);
    bool any = false;
    for (int k = 0; k < team->childCount(); ++k) {
      QTreeWidgetItem* d = team->child(k);
      // The three texts are the stored name, the shown name and the title. An empty search matches
      // everything before any of them is fetched.
      const bool shown = search.empty() || search.Matches(S(d->data(0, kDomainRole).toString()), S(d->text(0)),
                                                          S(d->data(0, kTitleRole).toString()));
      // isHidden() equal to shown means the row is in the wrong state; only then is it touched. A
      // hidden row that now matches gives true == true and is shown again.
      if (d->isHidden() == shown) d->setHidden(!shown);
      any = any || shown;
    }
    // With no search text a group is shown whatever its children are.
    const bool team_shown = any || search.empty();
    if (team->isHidden() == team_shown) team->setHidden(!team_shown);
    // A match is of no use folded away.
    if (!search.empty() && any && !team->isExpanded()) team->setExpanded(true);
  }
  // Must be reached on every path, or the tree stays frozen; an early return added above would
  // have to restore it.
  TreeView1->setUpdatesEnabled(true);
}

std::optional<int64_t> TdomainForm::SelectedTeam() const {
  QTreeWidgetItem* item = TreeView1->currentItem();
  // An item can stay current after it was deselected, so both are checked before a bulk change
  // relies on it.
  if (!item || !item->isSelected()) return std::nullopt;
  // The tree has two levels, so a domain's parent is its group node.
  if (item->parent()) item = item->parent();
  const QVariant team = item->data(0, kTeamRole);
  if (!team.isValid()) return std::nullopt;
  return team.toLongLong();
}

void TdomainForm::GroupChangeClick() {
  const auto team = SelectedTeam();
  if (!team) {
    Messages().ShowMessage("请先在域名列表中选择一个分组！");
    return;
  }
  const int choice = GroupFieldBox->currentIndex();
  // The index is -1 when the box has no choice, which would otherwise read before the start of
  // kGroupFields.
  if (choice < 0 || choice >= static_cast<int>(std::size(kGroupFields))) return;
  const std::string question = "将把分组" + std::to_string(*team) + "的全部域名的“" + S(GroupFieldBox->currentText()) +
                               "”改为“" + S(GroupValueEdit->text()) + "”,确定？";
  if (!Messages().AskYesNo(question)) return;
  // Declared outside the block so that the busy cursor is gone before any of the message boxes
  // below appears.
  common::Result<BulkOutcome> out = BulkOutcome{};
  {
    admin_ui::BusyCursor busy;
    DomainSelection which;
    // The team alone selects the domains, so rows hidden by the search are changed too.
    which.team = *team;
    out = ChangeDomains(forms_.link(), which, kGroupFields[choice], S(GroupValueEdit->text()));
  }
  if (!out.ok()) {
    // A value that was turned down is told as a plain message; other failures are shown as errors.
    if (out.status().code() == common::StatusCode::kInvalidArgument) {
      Messages().ShowMessage(out.status().message());
    } else {
      Messages().ShowError(out.status().message());
    }
    return;
  }
  Messages().ShowMessage("已修改 " + std::to_string(out->changed) + " 个域名(本组共 " + std::to_string(out->selected) +
                         " 个)。");
  // Only a new group moves domains between nodes. The other three fields leave the tree standing,
  // so the selection stays and the same group can be changed again.
  if (kGroupFields[choice] == BulkField::kGroup) FillTree();
}

void TdomainForm::SitesClick() {
  // Made once and then kept; Reload runs on every click, so a window opened again shows current
  // rows.
  if (!sitesForm) sitesForm = new SitesForm(forms_.link(), this);
  sitesForm->Reload();
  sitesForm->show();
  sitesForm->raise();
}

std::optional<int64_t> TdomainForm::SelectedDomainId() const {
  QTreeWidgetItem* item = TreeView1->currentItem();
  // Group nodes have no parent and give no id, which makes the edit and delete buttons do nothing
  // on them.
  if (!item || !item->parent() || !item->isSelected()) return std::nullopt;
  return item->data(0, kTagRole).toLongLong();
}

void TdomainForm::TreeView1Click() {
  const auto id = SelectedDomainId();
  if (!id) return;
  // Read afresh from the database rather than from the node, so edits made since the tree was
  // built are seen. After an error, or when the row is gone, the boxes keep what they had.
  auto d = ReadDomain(forms_.link(), *id);
  if (!d.ok()) {
    Messages().ShowError(d.status().message());
    return;
  }
  if (!*d) return;  // deleted meanwhile
  Edit1->setText(Q(common::DomainNameForDisplay((*d)->domain)));
  Edit2->setText(Q((*d)->team));
  Edit3->setText(Q((*d)->title_num));
  Memo1->setPlainText(Q((*d)->title));
  Memo2->setPlainText(Q((*d)->footer));
}

void TdomainForm::Button1Click() {
  const auto id = SelectedDomainId();
  if (!id) return;
  std::string stored;
  // The group and the column count are not passed on, so text typed into Edit2 changes nothing in
  // the database. SaveDomain returns through stored the name it wrote.
  auto s = SaveDomain(forms_.link(), *id, S(Edit1->text()), S(Memo1->toPlainText()), S(Memo2->toPlainText()), &stored);
  if (!s.ok()) {
    // A refused name is the operator's to mend, not an error.
    if (s.code() == common::StatusCode::kInvalidArgument) {
      Messages().ShowMessage(s.message());
    } else {
      Messages().ShowError(s.message());
    }
    return;
  }
  // Shows the name as it was stored: " A2.com. " typed comes back as "a2.com". The tree's row
  // keeps its old text until the next FillTree.
  Edit1->setText(Q(common::DomainNameForDisplay(stored)));
  Messages().ShowMessage(kMsgDomainSaved);
}

void TdomainForm::Button2Click() { close(); }

void TdomainForm::Button3Click() {
  TaddwebForm* add = forms_.addwebForm;
  if (!add) return;
  // Modal over this window; the tree is rebuilt once it is closed.
  connect(
      add, &TaddwebForm::Closed, this, [this] { FillTree(); }, Qt::SingleShotConnection);
  // Set before show(), because Qt does not apply a changed modality to a window that is already
  // visible.
  add->setWindowModality(Qt::ApplicationModal);
  add->show();
  add->raise();
  add->activateWindow();
}

void TdomainForm::Button4Click() {
  const auto id = SelectedDomainId();
  if (!id) return;
  if (!Messages().AskYesNo(kMsgAskDeleteDomain)) return;
  // The row is deleted before the tree or the boxes change, so a refused delete leaves the
  // selection and the texts in place for another try.
  if (auto s = DeleteDomain(forms_.link(), *id); !s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  FillTree();
  // Otherwise the deleted domain's title and footer would stay in the memos and go into the next
  // batch add.
  ClearBoxes();
}

void TdomainForm::Button5Click() {
  common::Status s;
  ImportOutcome outcome;
  {
    // The progress display lives only in this block, so it is gone before the result is shown. Its
    // Run() is handed to the import, which reports and can be cancelled through it.
    admin_ui::ImportProgressDisplay progress(this, "批量添加");
    s = BatchAddDomains(forms_.link(), DomainFolder(), S(Memo1->toPlainText()), S(Memo2->toPlainText()), progress.Run(),
                        &outcome);
  }
  if (!s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  // The tree is not rebuilt here; the added domains appear when the window is next shown.
  Messages().ShowMessage(admin_ui::ImportDoneText(kMsgDone, outcome, 0) + "\n" + DescribeDomainImport(outcome));
}

void TdomainForm::Button6Click() {
  common::Status s;
  {
    admin_ui::BusyCursor busy;
    // Runs without a progress display, so the window does not respond until it returns.
    s = AssignAutoTitles(forms_.link());
  }
  if (!s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  Messages().ShowMessage(kMsgAutoTitleDone);
}

void TdomainForm::Button7Click() {
  common::Status s;
  ImportOutcome outcome;
  {
    admin_ui::ImportProgressDisplay progress(this, "自有词导入");
    s = ImportOwnWords(forms_.link(), WordFolder(), progress.Run(), &outcome);
  }
  if (!s.ok()) {
    Messages().ShowError(s.message());
    return;
  }
  Messages().ShowMessage(admin_ui::ImportDoneText(kMsgDone, outcome, kMaxWordChars));
}

void TdomainForm::Button8Click() {
  // The footer window is given this form so that it can bring it back.
  if (forms_.PLfooter) forms_.PLfooter->ShowFrom(this);
  // Hidden, not closed: closeEvent would bring up the main form. hideEvent still empties the tree,
  // and the next show fills it.
  hide();
}

void TdomainForm::ClearBoxes() {
  Edit1->clear();
  Edit2->clear();
  Edit3->clear();
  Memo1->clear();
  Memo2->clear();
}

void TdomainForm::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Spontaneous events come from the window system, as when a minimised window is restored; the
  // tree was kept then and needs no new read.
  if (!event->spontaneous()) FillTree();
}

void TdomainForm::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A minimised window keeps its tree.
  if (!event->spontaneous()) TreeView1->clear();
}

void TdomainForm::closeEvent(QCloseEvent* event) {
  QWidget::closeEvent(event);
  // Leaving by the window frame or by Button2 both pass through here, so the main form always
  // comes back on a close.
  forms_.ShowMainForm();
  TreeView1->clear();
}

}  // namespace manager
