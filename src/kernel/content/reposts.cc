/*
 * Picks a source domain and stores its candidate under the reposting domain, or has a new article
 * written. The two entry functions differ in how they find the source and share the step after it.
 * The candidate is checked only once the source is drawn, so a source without one leads to a new
 * article, not to another draw. The source's WaitFor fields must therefore be filled before either
 * is called.
 */
#include "kernel/content/reposts.h"

#include <array>

#include "common/console.h"
#include "common/random.h"
#include "kernel/content/article_store.h"
#include "kernel/core/kernel_counters.h"

namespace quillon {

namespace {

// The empty entry here and in kSuffixes leaves the title as it is: 1/2 * 1/10 + 1/2 * 1/8, about
// 11% of draws.
constexpr std::array<std::string_view, 10> kPrefixes = {
    "转载:", "[转载]", "", "转载：", "(转载)", "【转载】", "<转载>", "《转载》", "“转载”：", " [转载]",
};
constexpr std::array<std::string_view, 8> kSuffixes = {
    "[转载]", "", "(转载)", "【转载】", "<转载>", "《转载》", "“转载”", " [转载]",
};

void StoreRepost(ContentDb& db, const domains& nows, const domains& source) {
  // Filed under the reposting domain's category; without one (no keywords at
  // all) there is nothing to file it under.
  if (nows.TargetWordId.empty()) return;
  NewArticle article;
  article.date = common::LocalDate();
  article.word_id = nows.TargetWordId;
  article.domain_id = nows.Id;
  article.reprint = true;
  article.title = rand_from(source.WaitForName);
  article.txt = source.WaitForTxt;
  article.reprint_url = source.ArticleUrl + source.WaitForReprintId;
  // A result of 0 is not counted as a written repost.
  if (StoreArticle(db, article) != 0) Counters().reposts_written.Add();
}

void RepostOrWrite(ContentDb& db, const configs& settings, const domains& nows, const domains& source) {
  if (HasRepostCandidate(source)) {
    StoreRepost(db, nows, source);
  } else {
    MakeNewArticle(db, settings, nows);
  }
}

}  // namespace

// "no" in either field marks the candidate as absent.
bool HasRepostCandidate(const domains& source) { return source.WaitForName != "no" && source.WaitForReprintId != "no"; }

std::string rand_from(std::string_view title) {
  if (common::RandomBelow(2) == 1) {
    return std::string(title) + std::string(kSuffixes[common::RandomBelow(kSuffixes.size())]);
  }
  return std::string(kPrefixes[common::RandomBelow(kPrefixes.size())]) + std::string(title);
}

void ZhuanZaiBTZ(ContentDb& db, const configs& settings, const domains& nows, const TeamLists& domains01,
                 int64_t nownum) {
  bool reachable = false;
  // Applies the same conditions as the draws below, so a hopeless search costs no draws.
  for (const auto& [team, list] : domains01) {
    if (team != nownum && team < settings.Bigteamid && !list.empty()) reachable = true;
  }
  const std::vector<domains>* chosen = nullptr;
  if (reachable) {
    for (int64_t i = 0; i < kTeamSearchDraws - 1 && chosen == nullptr; ++i) {
      const int64_t team = common::RandomBelow(settings.Bigteamid);
      if (team == nownum) continue;
      auto it = domains01.find(team);
      if (it != domains01.end() && !it->second.empty()) chosen = &it->second;
    }
    // Brings a failed search to exactly kTeamSearchDraws draws; without it, every later draw of a
    // seeded run would shift.
    if (chosen == nullptr) (void)common::RandomBelow(settings.Bigteamid);  // the last draw, never used
  }
  if (chosen == nullptr) {
    MakeNewArticle(db, settings, nows);
    return;
  }
  const domains& source = (*chosen)[static_cast<size_t>(common::RandomBelow(static_cast<int64_t>(chosen->size())))];
  RepostOrWrite(db, settings, nows, source);
}

void ZhuanZaiXTZ(ContentDb& db, const configs& settings, const domains& nows, const std::vector<domains>& nowf) {
  if (nowf.size() <= 1) {
    MakeNewArticle(db, settings, nows);
    return;
  }
  // Filtering by Id first means one draw is enough, and repeated entries of this domain drop out
  // too. For Ids 4, 7, 9 and own Id 7, `others` is {0, 2}, and a draw of 1 picks Id 9.
  std::vector<size_t> others;
  for (size_t i = 0; i < nowf.size(); ++i) {
    if (nowf[i].Id != nows.Id) others.push_back(i);
  }
  if (others.empty()) {  // every entry is this domain: nobody to repost from
    MakeNewArticle(db, settings, nows);
    return;
  }
  const domains& source = nowf[others[static_cast<size_t>(common::RandomBelow(static_cast<int64_t>(others.size())))]];
  RepostOrWrite(db, settings, nows, source);
}

}  // namespace quillon
