/*
 * Searches domains in memory and applies one column change to many rows. ChangeDomains first has
 * the value checked and turned into a SET clause with bound parameters, then opens a transaction
 * and updates either a whole group by its number or a list of names resolved to ids. All updates
 * share that clause and commit together, so an error part way leaves no domain changed. The search
 * side reads all rows once and filters them through a DomainSearch.
 */
#include "manager/core/admin/domain_bulk.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/domain_name.h"
#include "common/text.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/admin/file_import.h"
#include "manager/core/data_module.h"

namespace manager {
namespace {

// Ids go into an update this many to a statement.
constexpr size_t kIdsPerUpdate = 1000;

// Only `hay` is lower-cased while comparing, so `needle` must arrive in lower case; DomainSearch's
// constructor sees to that.
bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  if (needle.empty()) return true;
  if (hay.size() < needle.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && common::AsciiLower(hay[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

// The SET clause and its bound values for one change.
struct Assignment {
  std::string set;
  db::Params params;
};

// Column names come from fixed text here and the values are bound, so what the user typed never
// becomes part of the statement. ChangeDomains calls this before Begin, so a refused value needs
// no rollback.
common::Result<Assignment> AssignmentFor(TDataModule1& dm, BulkField field, const std::string& value) {
  switch (field) {
    case BulkField::kTemplateSet: {
      int64_t id = 0;
      // ParseTeamBox serves as a general whole number check, which gives template ids the range 0
      // to kMaxTeam; a template's name such as "i1" is refused.
      if (!ParseTeamBox(value, &id)) return common::Status::Invalid("a template set is named by its id: " + value);
      auto rs = dm.Query("SELECT `index_tem`,`list_tem`,`content_tem`,`index_list_model` FROM `templates` WHERE `id`=" +
                         std::to_string(id));
      if (!rs.ok()) return rs.status();
      if (rs->rows.empty()) return common::Status::Invalid("no template set with id " + std::to_string(id));
      const db::Row& r = rs->rows[0];
      return Assignment{"`index_tem`=?,`list_tem`=?,`content_tem`=?,`index_list_model`=?",
                        {r.Text(0), r.Text(1), r.Text(2), common::IntOr(r[3])}};
    }
    case BulkField::kTitle:
      // The limit counts characters, not bytes, so a Chinese character of three bytes counts once.
      if (common::Utf8Length(value) > kMaxTitleChars) {
        return common::Status::Invalid("a title holds at most " + std::to_string(kMaxTitleChars) + " characters");
      }
      return Assignment{"`title`=?", {value}};
    case BulkField::kFooter:
      return Assignment{"`footer`=?", {value}};
    case BulkField::kGroup: {
      int64_t team = 0;
      if (!ParseTeamBox(value, &team)) return common::Status::Invalid("a group is a whole number from 0: " + value);
      return Assignment{"`team`=?", {team}};
    }
  }
  return common::Status::Internal("unknown field");
}

// The ids of the listed names, matched in the stored form; names no domain
// has go to *out.
common::Result<std::vector<int64_t>> IdsOfNames(TDataModule1& dm, const std::vector<std::string>& names,
                                                BulkOutcome* out) {
  // Stored names are normalized as well as the listed ones, so a row kept as "Legacy.Test" is
  // found by "legacy.test". That is why the whole table is read instead of asking for the names in
  // SQL.
  auto rs = dm.Query("SELECT `id`,`domain` FROM `domains`");
  if (!rs.ok()) return rs.status();
  // Two rows can normalize to the same name; a multimap keeps both, and both are then selected.
  std::unordered_multimap<std::string, int64_t> by_name;
  by_name.reserve(rs->rows.size());
  for (const db::Row& row : rs->rows) {
    common::NormalizedDomain d = common::NormalizeDomainName(row.Text(1));
    if (d.ok()) by_name.emplace(std::move(d.name), common::IntOr(row[0]));
  }
  std::vector<int64_t> ids;
  std::unordered_set<std::string> seen;
  for (const std::string& line : names) {
    // Blank lines are dropped here and do not count as unknown names.
    if (common::TrimWhitespace(line).empty()) continue;
    const common::NormalizedDomain d = common::NormalizeDomainName(line);
    // A valid name counts once however often or in whatever form it is listed, so `selected` is
    // not inflated. Lines that do not normalize skip this test, and each one counts as unknown.
    if (d.ok() && !seen.insert(d.name).second) continue;
    const auto [from, to] = d.ok() ? by_name.equal_range(d.name) : std::make_pair(by_name.end(), by_name.end());
    if (from == to) {
      // The count runs on past kListed while the list stops there: with eight unknown names, five
      // are kept and the count is 8.
      if (++out->unknown_count <= BulkOutcome::kListed) out->unknown.push_back(line);
      continue;
    }
    for (auto it = from; it != to; ++it) ids.push_back(it->second);
  }
  return ids;
}

}  // namespace

DomainSearch::DomainSearch(const std::string& text) : needle_(common::TrimWhitespace(text)) {
  for (char& c : needle_) c = common::AsciiLower(c);
}

bool DomainSearch::Matches(const std::string& domain, const std::string& display, const std::string& title) const {
  // The display form is scanned only when it differs from the stored name, which saves a second
  // pass over plain names.
  return ContainsNoCase(domain, needle_) || (display != domain && ContainsNoCase(display, needle_)) ||
         ContainsNoCase(title, needle_);
}

common::Result<std::vector<DomainEntry>> ReadDomainEntries(const Dblink& site) {
  TDataModule1 dm(site);
  auto rs = dm.Query("SELECT `id`,`team`,`domain`,`title` FROM `domains` ORDER BY `team`,`id`");
  if (!rs.ok()) return rs.status();
  std::vector<DomainEntry> out;
  out.reserve(rs->rows.size());
  for (const db::Row& row : rs->rows) {
    DomainEntry e;
    e.id = common::IntOr(row[0]);
    // A NULL team stays unset, so it can be told from group 0.
    if (row[1]) e.team = common::IntOr(row[1]);
    e.domain = row.Text(2);
    e.title = row.Text(3);
    out.push_back(std::move(e));
  }
  return out;
}

common::Result<std::vector<DomainEntry>> FindDomains(const Dblink& site, const std::string& text) {
  auto all = ReadDomainEntries(site);
  if (!all.ok()) return all.status();
  const DomainSearch search(text);
  std::vector<DomainEntry> found;
  for (DomainEntry& e : *all) {
    if (search.Matches(e.domain, common::DomainNameForDisplay(e.domain), e.title)) found.push_back(std::move(e));
  }
  return found;
}

common::Result<BulkOutcome> ChangeDomains(const Dblink& site, const DomainSelection& which, BulkField field,
                                          const std::string& value) {
  TDataModule1 dm(site);
  auto assign = AssignmentFor(dm, field, value);
  if (!assign.ok()) return assign.status();
  BulkOutcome out;
  const std::string update = "UPDATE `domains` SET " + assign->set + " WHERE ";
  if (auto s = dm.Begin(); !s.ok()) return s;
  auto fail = [&dm](common::Status s) {
    (void)dm.Rollback();  // the statement's error is the one to report
    return s;
  };
  // A set `team` wins and `names` is then ignored. With neither given, nothing is updated and both
  // counts stay 0.
  if (which.team) {
    const std::string where = "`team`=" + std::to_string(*which.team);
    // The count must come before the update: a kGroup change moves the rows out of this team, and
    // counting afterwards would miss them.
    auto n = dm.Query("SELECT count(*) FROM `domains` WHERE " + where);
    if (!n.ok()) return fail(n.status());
    out.selected = static_cast<size_t>(common::IntOr(n->rows[0][0]));
    auto r = dm.Execute(update + where, assign->params);
    if (!r.ok()) return fail(r.status());
    out.changed = r->affected_rows;
  } else {
    auto ids = IdsOfNames(dm, which.names, &out);
    if (!ids.ok()) return fail(ids.status());
    out.selected = ids->size();
    // 2500 ids make three statements, of 1000, 1000 and 500. With no ids the loop does not run, so
    // an empty IN list is never sent.
    for (size_t from = 0; from < ids->size(); from += kIdsPerUpdate) {
      std::string in;
      for (size_t i = from; i < std::min(ids->size(), from + kIdsPerUpdate); ++i) {
        in += (i == from ? "" : ",") + std::to_string((*ids)[i]);
      }
      auto r = dm.Execute(update + "`id` IN (" + in + ")", assign->params);
      if (!r.ok()) return fail(r.status());
      out.changed += r->affected_rows;
    }
  }
  if (auto s = dm.Commit(); !s.ok()) return s;
  return out;
}

}  // namespace manager
