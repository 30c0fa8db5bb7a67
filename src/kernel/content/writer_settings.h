// The writer's settings: `configs`, its view of the `config` row, loaded
// afresh at the start of every writer pass by GetConfigs, which first
// rewrites `haveteam` and `bigteamid` from the domains' team numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kernel/content/content_db.h"

namespace quillon {

// Owned by the writer thread; MakeArticle changes ZZ_pinlv in it.
struct configs {
  int64_t Title_num = 0;       // categories per domain; below 3 → the kernel's Title_num (10)
  bool Haveteam = false;       // the domains form several teams
  int64_t Bigteamid = 0;       // number of team slots: highest team number + 1
  int64_t ZZ_pinlv = 0;        // one repost chance in ZZ_pinlv; the writer turns 0 into 3
  bool DifferentTeam = false;  // reposts only between teams
  int64_t Seomidu = 0;         // keywords per article; the writer turns 0 into 5
  int64_t Minjuzi = 0;         // sentence-count bounds; 0 → 15 and 40
  int64_t Maxjuzi = 0;
  // The writer loop's pause in minutes: a domain whose turn came within it
  // is skipped (domain_turn.h); 0 or less skips none.
  int64_t PassMinutes = 0;
};

inline constexpr int64_t kMinTitleNum = 3;
inline constexpr int64_t kDefaultMinjuzi = 15;
inline constexpr int64_t kDefaultMaxjuzi = 40;

// The record from the `config` columns title_num, haveteam, bigteamid,
// ZZ_pinlv, DifferentTeam, Seomidu, minjuzi, maxjuzi (in that order; nullopt
// for a missing row), with the fallbacks applied.
configs ConfigsFromRow(const std::vector<std::optional<std::string>>& values, int64_t default_title_num);

// The team summary of the values of "select `team` ... group by `team`":
// whether there are more than two groups, and the largest team number + 1.
struct TeamSummary {
  bool haveteam = false;
  int64_t bigteamid = 1;
};
TeamSummary SummariseTeams(const std::vector<std::optional<std::string>>& groups);

// Writes `haveteam` and `bigteamid`, then loads the record. A failed read
// gives the record of an all-NULL row (every fallback).
configs GetConfigs(ContentDb& db, int64_t default_title_num);

}  // namespace quillon
