// The article writer: one new page per domain and pass, usually a new
// article (a least-used collected title over a random run of sentences with
// random keywords worked in, paragraph tags and now and then a
// recommended-reading link from the cloud pool), by chance a repost of
// another domain's article (reposts.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kernel/content/content_db.h"
#include "kernel/content/writer_settings.h"

namespace quillon {

// One domain as the writer sees it in one pass; handed by value to the
// new-article and repost steps.
struct domains {
  std::string TeamId;        // `team` as read, "" for NULL
  std::string Id;            // `id`
  std::string ArticleUrl;    // `url`: prefix of the domain's article addresses
  std::string TargetSortId;  // the category drawn for this pass; "" when it has none
  std::string TargetSortName;
  std::string TargetWordId;             // what everything stored for it this pass is filed under
  std::vector<std::string> SeoWords;    // keywords for a new article, in the order drawn
  std::string WaitForReprintId = "no";  // its repost candidate, "no" without one
  std::string WaitForName = "no";
  std::string WaitForTxt;
};

// The domains of each team number, each list in ascending domain id. Only
// numbers that have a domain have a list; the number of team slots is
// configs::Bigteamid.
using TeamLists = std::map<int64_t, std::vector<domains>>;

// A domain's team number: NULL, empty or not a number is team 0.
int64_t TeamNumber(const domains& d);

// The keyword count as the writer uses it: Seomidu 0 counts as 5 (below 0:
// none). The repost chance follows common::RepostOdds.
inline constexpr int64_t kDefaultSeomidu = 5;

// Builds every domain's record (category, keywords and repost candidate
// drawn) and stores at most one new article or repost per domain. Turns a
// ZZ_pinlv of 0 or below into 3 in `settings`. Stops between domains when the
// kernel stops. A domain whose team number has no
// slot (negative, or not below Bigteamid because domains changed during the
// pass) is decided like the others after all team lists, with no team mates.
void MakeArticle(ContentDb& db, configs& settings);

// Stores at most one new article for `nows`. A domain without a category
// (only while `words` is empty) gets nothing and takes nothing from the
// pools: there is no category to file the article under.
void MakeNewArticle(ContentDb& db, const configs& settings, const domains& nows);

}  // namespace quillon
