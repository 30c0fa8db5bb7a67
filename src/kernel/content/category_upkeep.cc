#include "kernel/content/category_upkeep.h"

#include <algorithm>
#include <string>
#include <utility>

#include "common/text.h"
#include "kernel/content/push_queue.h"

namespace quillon {

namespace {

// Runs `body` on one connection inside a transaction and commits when it
// returns true; otherwise everything it did is rolled back.
template <typename Body>
void InTransaction(ContentDb& db, Body body) {
  (void)db.Transact([&body](db::Connection& conn) {
    return body(conn) ? common::Status::Ok() : common::Status::Internal("rolled back");
  });
}

// Lists of keys travel as one JSON text of integers, so one statement text
// serves any number of rows.
std::string JsonIds(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out + "]";
}

std::string JsonPairs(const std::vector<std::pair<int64_t, int64_t>>& pairs) {
  std::string out = "[";
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (i) out += ',';
    out += "[" + std::to_string(pairs[i].first) + "," + std::to_string(pairs[i].second) + "]";
  }
  return out + "]";
}

constexpr const char* kInsertSortsSql =
    "INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) SELECT w.`id`,?,w.`word` FROM "
    "JSON_TABLE(?, '$[*]' COLUMNS (`n` FOR ORDINALITY, `id` INT PATH '$')) j "
    "JOIN `words` w ON w.`id`=j.`id` ORDER BY j.`n`";
constexpr const char* kDeleteSortsSql =
    "DELETE s FROM `sorts` s JOIN JSON_TABLE(?, '$[*]' COLUMNS (`id` INT PATH '$')) j ON s.`id`=j.`id`";
constexpr const char* kReadCountersSql =
    "SELECT w.`id`,w.`num` FROM JSON_TABLE(?, '$[*]' COLUMNS (`id` INT PATH '$')) j "
    "JOIN `words` w ON w.`id`=j.`id` GROUP BY w.`id`,w.`num`";
// Counters are written as plain numbers computed here from the values read.
constexpr const char* kWriteCountersSql =
    "UPDATE `words` w JOIN JSON_TABLE(?, '$[*]' COLUMNS (`id` INT PATH '$[0]', `num` INT PATH '$[1]')) j "
    "ON w.`id`=j.`id` SET w.`num`=j.`num`";

}  // namespace

void CountDomainSort(ContentDb& db) {
  // One statement for what is a count and an update per domain: same effect,
  // a thousand round trips fewer on a large group. The counts come from one
  // pass over the `sorts` index; a correlated COUNT per domain was seen
  // planned as a full scan per domain when the table statistics were stale.
  (void)db.Execute(
      "UPDATE `domains` d LEFT JOIN (SELECT `domain_id`,COUNT(*) AS `c` FROM `sorts` GROUP BY `domain_id`) s "
      "ON s.`domain_id`=d.`id` SET d.`title_num`=COALESCE(s.`c`,0)");
}

void CheckNewDomain(ContentDb& db, const configs& settings) {
  auto r = db.Query("SELECT `id` FROM `domains` WHERE `work` IS NULL");
  if (!r.ok()) return;
  for (const db::Row& row : r->rows) {
    if (db.stopping()) return;
    const int64_t id = common::IntOr(row[0]);
    AddSort(db, id, settings.Title_num);
    (void)db.Execute("UPDATE `domains` SET `work`='yes' WHERE `id`=?", {id});
  }
}

void CheckSortsNum(ContentDb& db, const configs& settings) {
  auto r = db.Query("SELECT `id`,`title_num` FROM `domains` WHERE `title_num`<>?", {settings.Title_num});
  if (!r.ok()) return;
  for (const db::Row& row : r->rows) {
    if (db.stopping()) return;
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
                                 "SELECT `id`,`num` FROM `words` WHERE `id` NOT IN "
                                 "(SELECT `word_id` FROM `sorts` WHERE `domain_id`=? AND `word_id` IS NOT NULL) "
                                 "ORDER BY `num`,`word_len` LIMIT ?",
                                 {id, num})
                      : db.Query(conn, "SELECT `id`,`num` FROM `words` ORDER BY `num` LIMIT ?", {num});
    if (!chosen.ok()) return false;
    if (chosen->rows.empty()) return true;
    std::vector<int64_t> ids;
    std::vector<std::pair<int64_t, int64_t>> counters;
    for (const db::Row& w : chosen->rows) {
      ids.push_back(common::IntOr(w[0]));
      counters.emplace_back(ids.back(), common::IntOr(w[1]) + 1);
    }
    // One statement each for the new categories (in the order chosen, so
    // their ids follow it; the keyword text copied from the same snapshot
    // the choice read) and for the counters, however many there are.
    return db.Execute(conn, kInsertSortsSql, {id, JsonIds(ids)}).ok() &&
           db.Execute(conn, kWriteCountersSql, {JsonPairs(counters)}).ok() &&
           QueueListPushes(db, conn, id, JsonIds(ids)).ok();
  });
}

void SubSort(ContentDb& db, int64_t id, int64_t num) {
  if (num <= 0) return;
  InTransaction(db, [&](db::Connection& conn) {
    auto newest = db.Query(conn, "SELECT `id`,`word_id` FROM `sorts` WHERE `domain_id`=? ORDER BY `id` DESC LIMIT ?",
                           {id, num + 1});
    if (!newest.ok()) return false;
    std::vector<int64_t> sort_ids;
    std::vector<int64_t> removed;  // keyword ids, in order
    std::optional<int64_t> kept;
    for (const db::Row& row : newest->rows) {
      if (static_cast<int64_t>(sort_ids.size()) == num) {
        if (row[1]) kept = common::IntOr(row[1]);
        break;
      }
      sort_ids.push_back(common::IntOr(row[0]));
      if (row[1]) removed.push_back(common::IntOr(row[1]));
    }
    if (sort_ids.empty()) return true;
    if (!db.Execute(conn, kDeleteSortsSql, {JsonIds(sort_ids)}).ok()) return false;
    if (kept) {
      // One keyword at a time: each update goes straight to its rows through
      // the (`domain_id`, `word_id`) index.
      for (int64_t word_id : removed) {
        if (!db.Execute(conn, "UPDATE `article` SET `word_id`=? WHERE `word_id`=? AND `domain_id`=?",
                        {*kept, word_id, id})
                 .ok()) {
          return false;
        }
      }
    }
    if (removed.empty()) return true;
    auto read = db.Query(conn, kReadCountersSql, {JsonIds(removed)});
    if (!read.ok()) return false;
    std::vector<std::pair<int64_t, int64_t>> counters;
    for (const db::Row& row : read->rows) {
      const int64_t word_id = common::IntOr(row[0]);
      // A keyword that was a category twice loses 1 for each.
      const int64_t times = std::count(removed.begin(), removed.end(), word_id);
      counters.emplace_back(word_id, common::IntOr(row[1]) - times);
    }
    if (counters.empty()) return true;  // the keywords themselves were deleted meanwhile
    return db.Execute(conn, kWriteCountersSql, {JsonPairs(counters)}).ok();
  });
}

}  // namespace quillon
