/*
 * Builds the settings for one writer pass. GetConfigs first derives the team figures from
 * `domains` and writes them to `config`, then reads the whole row back, so the pass sees the fresh
 * figures. ConfigsFromRow turns that row into numbers and flags and fills in defaults.
 */
#include "kernel/content/writer_settings.h"

#include <algorithm>

#include "common/text.h"

namespace quillon {

configs ConfigsFromRow(const std::vector<std::optional<std::string>>& values, int64_t default_title_num) {
  // A short or empty row reads as NULLs, so the defaults below apply.
  auto at = [&values](size_t i) -> std::optional<std::string> { return i < values.size() ? values[i] : std::nullopt; };
  configs c;
  c.Title_num = common::IntOr(at(0));
  if (c.Title_num < kMinTitleNum) c.Title_num = default_title_num;
  c.Haveteam = common::IsFlagSet(at(1));
  c.Bigteamid = common::IntOr(at(2));
  c.ZZ_pinlv = common::IntOr(at(3));
  c.DifferentTeam = common::IsFlagSet(at(4));
  c.Seomidu = common::IntOr(at(5));
  c.Minjuzi = common::IntOr(at(6));
  if (c.Minjuzi == 0) c.Minjuzi = kDefaultMinjuzi;
  c.Maxjuzi = common::IntOr(at(7));
  if (c.Maxjuzi == 0) c.Maxjuzi = kDefaultMaxjuzi;
  return c;
}

// A NULL team is a group of its own: NULL, 1 and 2 make three groups, so haveteam is true and
// bigteamid is 3. Without groups bigteamid is 1.
TeamSummary SummariseTeams(const std::vector<std::optional<std::string>>& groups) {
  TeamSummary s;
  int64_t largest = 0;
  for (const auto& g : groups) largest = std::max(largest, common::IntOr(g));
  s.haveteam = groups.size() > 2;
  s.bigteamid = largest + 1;
  return s;
}

configs GetConfigs(ContentDb& db, int64_t default_title_num) {
  auto teams = db.Query("select `team` from `domains` group by `team`");
  if (teams.ok()) {
    std::vector<std::optional<std::string>> groups;
    groups.reserve(teams->rows.size());
    for (const db::Row& row : teams->rows) groups.push_back(row[0]);
    const TeamSummary s = SummariseTeams(groups);
    (void)db.Execute(s.haveteam ? "UPDATE `config` SET `haveteam`=1 where `id`=1"
                                : "UPDATE `config` SET `haveteam`=0 where `id`=1");
    (void)db.Execute("UPDATE `config` SET `bigteamid`=? where `id`=1", {s.bigteamid});
  }
  // The column order must match the indexes in ConfigsFromRow.
  auto r = db.Query(
      "select `title_num`,`haveteam`,`bigteamid`,`ZZ_pinlv`,`DifferentTeam`,`Seomidu`,`minjuzi`,`maxjuzi` "
      "from `config` where `id`=1");
  if (!r.ok() || r->rows.empty()) return ConfigsFromRow({}, default_title_num);
  return ConfigsFromRow(r->rows[0].values(), default_title_num);
}

}  // namespace quillon
