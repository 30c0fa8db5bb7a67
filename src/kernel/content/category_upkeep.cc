#include "kernel/content/category_upkeep.h"

#include <string>

#include "common/text.h"

namespace quillon {

namespace {

// Runs `body` on one connection inside a transaction and commits when it
// returns true; otherwise everything it did is rolled back.
template <typename Body>
void InTransaction(ContentDb& db, Body body) {
  auto lease = db.Acquire();
  if (!lease.ok()) return;
  db::Connection& conn = **lease;
  db::Transaction tx(&conn);
  if (!tx.begin_status().ok()) {
    db.NoteFailure(tx.begin_status());
    return;
  }
  if (body(conn)) db.NoteFailure(tx.Commit());
}

}  // namespace

void CountDomainSort(ContentDb& db) {
  // One statement for what is a count and an update per domain: same effect,
  // a thousand round trips fewer on a large group.
  (void)db.Execute(
      "UPDATE `domains` SET `title_num`="
      "(SELECT COUNT(*) FROM `sorts` WHERE `sorts`.`domain_id`=`domains`.`id`)");
}

void CheckNewDomain(ContentDb& db, const configs& settings) {
  auto r = db.Query("SELECT `id` FROM `domains` WHERE `work` IS NULL");
  if (!r.ok()) return;
  for (const db::Row& row : r->rows) {
    const int64_t id = common::IntOr(row[0]);
    AddSort(db, id, settings.Title_num);
    (void)db.Execute("UPDATE `domains` SET `work`='yes' WHERE `id`=?", {id});
  }
}

void CheckSortsNum(ContentDb& db, const configs& settings) {
  auto r = db.Query("SELECT `id`,`title_num` FROM `domains` WHERE `title_num`<>?", {settings.Title_num});
  if (!r.ok()) return;
  for (const db::Row& row : r->rows) {
    const int64_t id = common::IntOr(row[0]);
    const int64_t have = common::IntOr(row[1]);
    if (have < settings.Title_num) {
      AddSort(db, id, settings.Title_num - have);
    } else if (have > settings.Title_num) {
      SubSort(db, id, have - settings.Title_num);
    }
  }
}

bool SeveralTeams(const std::vector<int64_t>& teams) {
  std::optional<int64_t> reference;
  for (int64_t t : teams) {
    if (!reference) {
      if (t != 0) reference = t;
      continue;
    }
    if (t != *reference) return true;
  }
  return false;
}

void Checkteam(ContentDb& db) {
  auto r = db.Query("SELECT `team` FROM `domains` WHERE `team` IS NOT NULL");
  if (!r.ok()) return;
  std::vector<int64_t> teams;
  teams.reserve(r->rows.size());
  for (const db::Row& row : r->rows) teams.push_back(common::IntOr(row[0]));
  (void)db.Execute(SeveralTeams(teams) ? "UPDATE `config` SET `haveteam`=true WHERE `id`=1"
                                       : "UPDATE `config` SET `haveteam`=false WHERE `id`=1");
}

void AddSort(ContentDb& db, int64_t id, int64_t num) {
  if (num <= 0) return;
  InTransaction(db, [&](db::Connection& conn) {
    auto count = db.Query(conn, "SELECT COUNT(*) FROM `sorts` WHERE `domain_id`=?", {id});
    if (!count.ok() || count->rows.empty()) return false;
    const bool has_categories = common::IntOr(count->rows[0][0]) > 0;
    // Both orders are read off the `num` and `num_len` indexes. The keyword
    // length is `word_len`, a generated CHAR_LENGTH(`word`): characters, not
    // bytes. NULL `word_id`s are left out of the NOT IN, where a single NULL
    // would make it match nothing.
    auto chosen = has_categories
                      ? db.Query(conn,
                                 "SELECT `id`,`word`,`num` FROM `words` WHERE `id` NOT IN "
                                 "(SELECT `word_id` FROM `sorts` WHERE `domain_id`=? AND `word_id` IS NOT NULL) "
                                 "ORDER BY `num`,`word_len` LIMIT ?",
                                 {id, num})
                      : db.Query(conn, "SELECT `id`,`word`,`num` FROM `words` ORDER BY `num` LIMIT ?", {num});
    if (!chosen.ok()) return false;
    for (const db::Row& w : chosen->rows) {
      const int64_t word_id = common::IntOr(w[0]);
      if (!db.Execute(conn, "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (?,?,?)", {word_id, id, w[1]})
               .ok()) {
        return false;
      }
      if (!db.Execute(conn, "UPDATE `words` SET `num`=? WHERE `id`=?", {common::IntOr(w[2]) + 1, word_id}).ok()) {
        return false;
      }
    }
    return true;
  });
}

void SubSort(ContentDb& db, int64_t id, int64_t num) {
  if (num <= 0) return;
  InTransaction(db, [&](db::Connection& conn) {
    auto newest = db.Query(conn, "SELECT `id`,`word_id` FROM `sorts` WHERE `domain_id`=? ORDER BY `id` DESC LIMIT ?",
                           {id, num + 1});
    if (!newest.ok()) return false;
    std::vector<std::optional<std::string>> removed;
    std::optional<std::string> kept;
    for (const db::Row& row : newest->rows) {
      if (static_cast<int64_t>(removed.size()) == num) {
        kept = row[1];
        break;
      }
      if (!db.Execute(conn, "DELETE FROM `sorts` WHERE `id`=?", {common::IntOr(row[0])}).ok()) return false;
      removed.push_back(row[1]);
    }
    for (const auto& word_id : removed) {
      if (kept && !db.Execute(conn, "UPDATE `article` SET `word_id`=? WHERE `word_id`=? AND `domain_id`=?",
                              {*kept, word_id, id})
                       .ok()) {
        return false;
      }
      auto counter = db.Query(conn, "SELECT `num` FROM `words` WHERE `id`=?", {word_id});
      if (!counter.ok()) return false;
      if (counter->rows.empty()) continue;  // the keyword itself was deleted meanwhile
      if (!db.Execute(conn, "UPDATE `words` SET `num`=? WHERE `id`=?",
                      {common::IntOr(counter->rows[0][0]) - 1, word_id})
               .ok()) {
        return false;
      }
    }
    return true;
  });
}

}  // namespace quillon
