/*
 * Stores a finished page and its push queue entry in one transaction, so that neither exists
 * without the other. If the database handle carries a fence, the lease row is updated first in
 * that transaction, and an update that hits no row stops it before the INSERT. The lambda reports
 * back through `id` and `refused`; only after the commit is the page counted and written to the
 * history.
 */
#include "kernel/content/article_store.h"

#include <chrono>

#include "common/console.h"
#include "common/text.h"
#include "kernel/content/push_queue.h"
#include "kernel/content/writer_text.h"

namespace quillon {

namespace {

constexpr std::string_view kInsertSql =
    "INSERT INTO `article` (`date`,`word_id`,`domain_id`,`is_reprint`,`title`,`txt`,`reprint_url`) "
    "VALUES (?,?,?,?,?,?,?)";
// Changes the row (so the write is certified against a takeover) only while
// the holding is still ours and its term runs.
constexpr std::string_view kFenceSql =
    "UPDATE `writer_lease` SET `term`=`term`+1 WHERE `id`=1 AND `holder`=? AND `fence`=? AND `expires_ms`>?";

int64_t NowMs(const ContentDb& db) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(db.clock().WallNow().time_since_epoch()).count();
}

}  // namespace

int64_t StoreArticle(ContentDb& db, const NewArticle& a) {
  const db::Params insert = {a.date,
                             a.word_id,
                             a.domain_id,
                             a.reprint ? 1LL : 0LL,
                             a.title,
                             a.txt,
                             a.reprint ? db::Param(a.reprint_url) : db::Param(nullptr)};
  // The page and its place in the push queue are stored together.
  int64_t id = 0;
  bool refused = false;
  const common::Status stored = db.Transact([&](db::Connection& conn) -> common::Status {
    // Both are reset on entry, so a repeated run of the lambda cannot keep the result of an
    // earlier one.
    id = 0;
    refused = false;
    if (const auto& fence = db.fence()) {
      auto f = db.Execute(conn, kFenceSql,
                          {fence->holder, static_cast<long long>(fence->number), static_cast<long long>(NowMs(db))});
      if (!f.ok()) return f.status();
      // The update raises `term`, so a matching row is always a changed row, and any count other
      // than 1 means holder, number or expiry no longer fit.
      if (f->affected_rows != 1) {
        refused = true;
        return common::Status::Unavailable("writer lease: no longer held under number " +
                                           std::to_string(fence->number));
      }
    }
    auto r = db.Execute(conn, kInsertSql, insert);
    if (!r.ok()) return r.status();
    id = static_cast<int64_t>(r->insert_id);
    return QueueArticlePush(db, conn, common::IntOr(std::string_view(a.domain_id)), id);
  });
  // Tested before `stored`, which is not OK in this case either and would return without FencedOut
  // being called.
  if (refused) {
    db.FencedOut();
    common::PrintConsoleLine(kWriterModule, "租约已失, 停止书写");
    return 0;
  }
  if (!stored.ok()) return 0;
  if (id == 0) return 0;
  db.CountPage();
  if (WriterHistory* history = db.history()) {
    const common::Status s =
        history->Record({NowMs(db), id, common::IntOr(std::string_view(a.domain_id)),
                         db.fence() ? db.fence()->number : 0, db.fence() ? std::string_view(db.fence()->holder) : ""});
    // The article is already committed here, so a failed history entry is only printed and the id
    // is still returned.
    if (!s.ok()) common::ConsoleWrite(s.message() + "\n");
  }
  return id;
}

}  // namespace quillon
