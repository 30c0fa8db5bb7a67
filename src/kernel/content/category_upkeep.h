// Category upkeep: every domain gets, and keeps, the configured number of
// keyword categories (`sorts` rows). New categories take the least-used
// keywords, so the keyword list spreads evenly over the domains; the usage
// counter `words`.`num` says of how many domains a keyword is a category.
//
// Runs in the writer thread once per pass, in this order: CountDomainSort,
// CheckNewDomain, CheckSortsNum, Checkteam. A domain that a pass has just set
// up still shows its old count (0) to CheckSortsNum and gets a second batch;
// the next pass trims it back. Each AddSort and SubSort call is one
// transaction, so a category and its keyword counter change together.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kernel/content/content_db.h"
#include "kernel/content/writer_settings.h"

namespace quillon {

// Stores each domain's number of categories in `domains`.`title_num`.
void CountDomainSort(ContentDb& db);

// Gives every domain with `work` NULL its first Title_num categories and
// sets `work` to "yes".
void CheckNewDomain(ContentDb& db, const configs& settings);

// Tops up or trims every domain whose stored count differs from Title_num.
void CheckSortsNum(ContentDb& db, const configs& settings);

// Writes `config`.`haveteam` by the rule of SeveralTeams.
void Checkteam(ContentDb& db);

// The team rule of Checkteam over the non-NULL team numbers in the order
// read: the first non-zero value is the reference, and any later value that
// differs from it (a 0 included) means several teams.
bool SeveralTeams(const std::vector<int64_t>& teams);

// Adds up to `num` categories to domain `id`: the least-used keywords it
// does not have yet (shorter first among equal counters once it has some),
// each keyword's counter raised by 1.
void AddSort(ContentDb& db, int64_t id, int64_t num);

// Removes the `num` newest categories of domain `id`, re-files their
// articles under the newest category that remains and lowers each removed
// keyword's counter by 1. When no category remains, the articles keep their
// keyword (there is none to move them to).
void SubSort(ContentDb& db, int64_t id, int64_t num);

}  // namespace quillon
