// Reposts: a domain copies another domain's own article (that domain's
// repost candidate of the pass), stored with `is_reprint` 1, a repost marker
// on its title and the source's address in `reprint_url`. Both variants
// write a new article instead when they find nothing to repost.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kernel/content/article_writer.h"
#include "kernel/content/content_db.h"
#include "kernel/content/writer_settings.h"

namespace quillon {

// The other-team search gives up after this many draws.
inline constexpr int64_t kTeamSearchDraws = 50000;

// Reposts from a domain of another team: team slots are drawn below
// Bigteamid until one differs from `nownum` and has a domain (a slot
// without a domain counts as a failed draw, so the search goes on), then a
// source is drawn from that team's list. A search that cannot succeed (no
// other team has a domain) gives up at once; otherwise it gives up after
// kTeamSearchDraws draws, the last one made but not used.
void ZhuanZaiBTZ(ContentDb& db, const configs& settings, const domains& nows, const TeamLists& domains01,
                 int64_t nownum);

// Reposts from another domain of the same team `nowf`.
void ZhuanZaiXTZ(ContentDb& db, const configs& settings, const domains& nows, const std::vector<domains>& nowf);

// `title` with a repost marker: a draw below 2; 1 appends one of eight
// suffixes, 0 puts one of ten prefixes before it (each chosen by a draw).
std::string rand_from(std::string_view title);

// Whether `source` has a repost candidate this pass.
bool HasRepostCandidate(const domains& source);

}  // namespace quillon
