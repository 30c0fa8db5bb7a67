/*
 * Backs the domain tree and the edit form: one query per team builds the tree, and single rows are
 * read, saved or deleted by id. Saving uses the same name check and duplicate lookup as adding, so
 * both paths store names in one form. Each function opens its own data module on the given site.
 */
#include "manager/core/admin/domain_records.h"

#include "common/text.h"
#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/data_module.h"

namespace manager {

common::Result<std::vector<TreeTeam>> ReadDomainTree(const Dblink& site) {
  TDataModule1 dm(site);
  // Grouping gives each team once, and rows without a team form one group of their own.
  auto teams = dm.Query("select `team` from `domains` GROUP by `team` order by `team` asc");
  if (!teams.ok()) return teams.status();
  std::vector<TreeTeam> tree;
  tree.reserve(teams->rows.size());
  for (const auto& row : teams->rows) {
    TreeTeam t;
    std::string sql;
    // In SQL a comparison with NULL is never true, so the group without a team needs `is null` in
    // place of `=`.
    if (row[0]) {
      t.team = common::IntOr(row[0]);
      sql = "select `id`,`domain`,`title` from `domains` where `team`=" + std::to_string(*t.team);
    } else {
      sql = "select `id`,`domain`,`title` from `domains` where `team` is null";
    }
    auto domains = dm.Query(sql);
    if (!domains.ok()) return domains.status();
    t.domains.reserve(domains->rows.size());
    for (const auto& d : domains->rows) t.domains.push_back({common::IntOr(d[0]), d.Text(1), d.Text(2)});
    tree.push_back(std::move(t));
  }
  return tree;
}

common::Result<std::optional<DomainDetails>> ReadDomain(const Dblink& site, int64_t id) {
  TDataModule1 dm(site);
  auto rs = dm.Query("select * from `domains` where `id`=" + std::to_string(id));
  if (!rs.ok()) return rs.status();
  // An id without a row is a success holding an empty optional, so callers must test both layers.
  if (rs->rows.empty()) return std::optional<DomainDetails>();
  return std::optional<DomainDetails>(DomainDetails{rs->FirstText("domain"), rs->FirstText("team"),
                                                    rs->FirstText("title_num"), rs->FirstText("title"),
                                                    rs->FirstText("footer")});
}

common::Status SaveDomain(const Dblink& site, int64_t id, const std::string& domain, const std::string& title,
                          const std::string& footer, std::string* stored) {
  std::string name;
  if (const char* wrong = CheckDomainBox(domain, &name)) return common::Status::Invalid(wrong);
  TDataModule1 dm(site);
  auto taken = DomainNameTaken(dm, name, id);
  if (!taken.ok()) return taken.status();
  if (*taken) return common::Status::Invalid(kMsgDomainExists);
  auto s = dm.Execute("update `domains` set `domain`=?,`title`=?,`footer`=? where `id`=" + std::to_string(id),
                      {name, title, footer})
               .status();
  // The stored name can differ from what was typed, so it is handed back, but only after the
  // update succeeded; `stored` may be null.
  if (s.ok() && stored) *stored = std::move(name);
  return s;
}

common::Status DeleteDomain(const Dblink& site, int64_t id) {
  TDataModule1 dm(site);
  // An id that no row has deletes nothing and still returns success.
  return dm.Execute("DELETE FROM `domains` WHERE `id`=" + std::to_string(id)).status();
}

}  // namespace manager
