/*
 * Turns typed boxes into a checked NewDomain, and a NewDomain into a `domains` row with a randomly
 * drawn template set and address prefix. AddOneDomain looks for the name first and then hands over
 * to AddDomain, which draws both and calls InsertDomain; the latter two do no duplicate check of
 * their own. The functions that take a TDataModule1 work on the caller's module and begin no
 * transaction.
 */
#include "manager/core/admin/domain_add.h"

#include "common/article_paths.h"
#include "common/domain_name.h"
#include "common/random.h"
#include "common/random_row.h"
#include "common/text.h"
#include "manager/core/admin/admin_texts.h"
#include "manager/core/data_module.h"
#include "manager/core/func.h"

namespace manager {
namespace {

// The nine placeholders are bound by position, so the column order here and the value list in
// InsertDomain must change together.
constexpr std::string_view kInsertDomainSql =
    "INSERT INTO `domains` (`domain`,`team`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,`title`,"
    "`footer`) VALUES (?,?,?,?,?,?,?,?,?)";

}  // namespace

common::Result<TemplateSet> PickTemplate(TDataModule1& dm) {
  // The point is drawn here, not by RAND() in a subquery: that form is
  // evaluated per row and practically never reaches newer template sets.
  auto row = common::RandomTableRowOrError(dm, common::kRandomTemplateSql);
  if (!row.ok()) return row.status();
  TemplateSet t;
  // The outer result tells whether the query worked, the inner one whether it found a row.
  if (!*row) return t;
  const db::Row& r = **row;
  t.index_tem = r.Text(0);
  t.list_tem = r.Text(1);
  t.content_tem = r.Text(2);
  t.index_list_model = common::IntOr(r[3]);
  return t;
}

std::string_view PickUrlWord() { return UrlWords[static_cast<size_t>(common::RandomBelow(UrlWords.size()))]; }

std::string DomainUrl(std::string_view domain, std::string_view url_word) {
  return common::ArticleUrlPrefix(domain, url_word);
}

common::Status InsertDomain(TDataModule1& dm, const NewDomain& d, const TemplateSet& t, std::string_view url) {
  auto r = dm.Execute(kInsertDomainSql, {d.domain, d.team, t.index_tem, t.list_tem, t.content_tem, url,
                                         t.index_list_model, d.title, d.footer});
  return r.status();
}

common::Status AddDomain(TDataModule1& dm, const NewDomain& d) {
  auto t = PickTemplate(dm);
  if (!t.ok()) return t.status();
  return InsertDomain(dm, d, *t, DomainUrl(d.domain, PickUrlWord()));
}

common::Result<bool> DomainNameTaken(TDataModule1& dm, const std::string& name, int64_t except_id) {
  // Excluding `except_id` lets a domain be saved again under its own name without clashing with
  // itself.
  auto rs = dm.Query("SELECT count(*) FROM `domains` WHERE `domain`=? AND `id`<>" + std::to_string(except_id), {name});
  if (!rs.ok()) return rs.status();
  return !rs->rows.empty() && common::IntOr(rs->rows[0][0]) > 0;
}

common::Status AddOneDomain(TDataModule1& dm, const NewDomain& d) {
  auto taken = DomainNameTaken(dm, d.domain);
  if (!taken.ok()) return taken.status();
  if (*taken) return common::Status::Invalid(kMsgDomainExists);
  return AddDomain(dm, d);
}

const char* CheckDomainBox(const std::string& text, std::string* name) {
  common::NormalizedDomain d = common::NormalizeDomainName(text);
  if (!d.ok()) return kMsgDomainWrong;
  *name = std::move(d.name);
  return nullptr;
}

bool ParseTeamBox(std::string_view text, int64_t* team) {
  const std::string_view digits = common::TrimSpaces(text);
  if (digits.empty()) return false;
  // A sign or an inner blank fails here: "-1" and "1 2" are refused, while " 2 " was trimmed
  // before and gives 2.
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  const auto v = common::ParseDecimal(digits);
  // Digits alone can still be too large: 2147483648 is one above kMaxTeam and is refused.
  if (!v || *v > kMaxTeam) return false;
  *team = *v;
  return true;
}

const char* CheckAddDomainBoxes(const AddDomainBoxes& b, NewDomain* out) {
  if (b.domain.empty()) return kMsgDomainWrong;
  if (b.team.empty()) return kMsgTeamWrong;
  if (b.title.empty()) return kMsgTitleWrong;
  if (b.footer.empty()) return kMsgFooterWrong;
  // Letter case as typed: only the lower-case texts are looked for.
  if (b.domain.find("www") != std::string::npos) return kMsgDomainWrong;
  // This is a plain substring test, so "myhttp.test" is refused as well.
  if (b.domain.find("http") != std::string::npos) return kMsgDomainWrong;
  if (b.domain.find(':') != std::string::npos) return kMsgDomainWrong;
  std::string name;
  if (const char* wrong = CheckDomainBox(b.domain, &name)) return wrong;
  // The hint asks for digits; anything else would leave the team to the
  // server's own conversion rules.
  int64_t team = 0;
  if (!ParseTeamBox(b.team, &team)) return kMsgTeamWrong;
  // *out is written only after the last check, so a refusal leaves the caller's value untouched.
  out->domain = std::move(name);
  out->team = team;
  out->title = b.title;
  out->footer = b.footer;
  return nullptr;
}

}  // namespace manager
