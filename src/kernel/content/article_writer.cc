#include "kernel/content/article_writer.h"

#include <algorithm>

#include "common/console.h"
#include "common/random.h"
#include "common/random_row.h"
#include "common/repost_odds.h"
#include "common/text.h"
#include "kernel/content/article_body.h"
#include "kernel/content/article_store.h"
#include "kernel/content/domain_turn.h"
#include "kernel/content/reposts.h"
#include "kernel/content/writer_text.h"
#include "kernel/core/kernel_counters.h"

namespace quillon {

namespace {

// One new article in kLinkChance takes a pool entry for its link block.
constexpr int64_t kLinkChance = 5;

domains ReadDomain(ContentDb& db, const configs& settings, const db::Row& row) {
  domains d;
  d.Id = row.Text(0);
  d.TeamId = row.Text(1);
  d.ArticleUrl = row.Text(2);
  const int64_t id = common::IntOr(row[0]);
  if (auto sort = common::RandomDomainRow(db, common::kRandomSortSql, id)) {
    d.TargetSortId = sort->Text(0);
    d.TargetWordId = sort->Text(1);
    d.TargetSortName = sort->Text(2);
  }
  // No more keywords than an article can hold sentences: the rest would be
  // drawn only to be dropped.
  const int64_t draws = std::min(settings.Seomidu == 0 ? kDefaultSeomidu : settings.Seomidu, kMaxSentenceCount);
  for (auto& word : common::RandomColumnValues(db, common::RandomColumn::kWord, draws)) {
    d.SeoWords.push_back(word ? std::move(*word) : std::string());  // an empty `words` adds nothing
  }
  if (auto own = common::RandomDomainRow(db, common::kRandomOwnArticleSql, id)) {
    d.WaitForReprintId = own->Text(0);
    d.WaitForName = own->Text(1);
    d.WaitForTxt = own->Text(2);
  }
  return d;
}

// A new article or a repost for one domain.
void Decide(ContentDb& db, configs& settings, const domains& d, const TeamLists& teams,
            const std::vector<domains>& own_team) {
  settings.ZZ_pinlv = common::RepostOdds(settings.ZZ_pinlv);
  if (common::RandomBelow(settings.ZZ_pinlv) != 0) {
    MakeNewArticle(db, settings, d);
    return;
  }
  if (settings.DifferentTeam) {
    if (settings.Haveteam) ZhuanZaiBTZ(db, settings, d, teams, TeamNumber(d));
    return;  // reposts only between teams, and there is one team: nothing this pass
  }
  if (common::RandomBelow(2) == 0) {
    ZhuanZaiBTZ(db, settings, d, teams, TeamNumber(d));
  } else {
    ZhuanZaiXTZ(db, settings, d, own_team);
  }
}

}  // namespace

int64_t TeamNumber(const domains& d) { return common::IntOr(std::string_view(d.TeamId)); }

void MakeArticle(ContentDb& db, configs& settings) {
  TeamLists teams;
  std::vector<domains> strays;  // team number without a slot
  auto r = db.Query("SELECT `id`,`team`,`url` FROM `domains` ORDER BY `id`");
  if (!r.ok()) return;
  for (const db::Row& row : r->rows) {
    if (db.stopping()) return;
    common::PrintConsoleLine(kWriterModule, "书写中");
    domains d = ReadDomain(db, settings, row);
    const int64_t team = TeamNumber(d);
    if (team >= 0 && team < settings.Bigteamid) {
      teams[team].push_back(std::move(d));
    } else {
      strays.push_back(std::move(d));
    }
  }
  auto my_turn = [&](const domains& d) {
    return ClaimDomainTurn(db, common::IntOr(std::string_view(d.Id)), settings.PassMinutes);
  };
  for (const auto& [team, list] : teams) {
    for (const domains& d : list) {
      if (db.stopping()) return;
      if (my_turn(d)) Decide(db, settings, d, teams, list);
    }
  }
  for (const domains& d : strays) {
    if (db.stopping()) return;
    if (my_turn(d)) Decide(db, settings, d, teams, {d});
  }
}

void MakeNewArticle(ContentDb& db, const configs& settings, const domains& nows) {
  if (nows.TargetWordId.empty()) return;

  std::string link_title, link_url;
  if (common::RandomBelow(kLinkChance) == 1) {
    if (auto entry = common::RandomTableRow(db, common::kRandomSeaSql)) {
      // The entry is used up whether or not an article follows. The counter
      // is raised in place: the manager sets it back to 0 after reporting,
      // and a read-add-write here could undo that reset or lose an entry.
      (void)db.Execute("DELETE FROM `sea` WHERE `id`=?", {common::IntOr((*entry)[0])});
      (void)db.Execute("UPDATE `config` SET `info`=COALESCE(`info`,0)+1 WHERE `id`=1");
      link_title = entry->Text(1);
      link_url = entry->Text(2);
    }
  }

  const int64_t count = DrawSentenceCount(settings.Minjuzi, settings.Maxjuzi);
  std::vector<std::string> sentences;
  sentences.reserve(static_cast<size_t>(count - 1));
  for (auto& juzi : common::RandomColumnValues(db, common::RandomColumn::kJuzi, count - 1)) {
    // Only an empty sentence base (or a failed read) leaves a pick empty.
    if (juzi) sentences.push_back(std::move(*juzi));
  }
  if (sentences.empty()) return;

  WorkInKeywords(&sentences, nows.SeoWords);
  const std::vector<int64_t> breaks = DrawBreaks(static_cast<int64_t>(sentences.size()));
  std::string body = MarkParagraphs(sentences, breaks);
  body += LinkBlock(link_title, link_url);

  std::string title;
  auto t = db.Query("select `id`,`title`,`num` from `titles` order by `num` asc limit 1");
  if (t.ok() && !t->rows.empty()) {
    const db::Row& row = t->rows[0];
    title = row.Text(1);
    (void)db.Execute("UPDATE `titles` SET `num`=? WHERE `id`=?", {common::IntOr(row[2]) + 1, common::IntOr(row[0])});
  }

  NewArticle article;
  article.date = common::LocalDate();
  article.word_id = nows.TargetWordId;
  article.domain_id = nows.Id;
  article.title = std::move(title);
  article.txt = std::move(body);
  if (StoreArticle(db, article) != 0) Counters().articles_written.Add();
}

}  // namespace quillon
