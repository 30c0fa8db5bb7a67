/*
 * Both functions send one INSERT on the caller's connection and hand back only its status, so
 * whether a failure undoes the page is up to the caller.
 */
#include "kernel/content/push_queue.h"

namespace quillon {

common::Status QueueArticlePush(ContentDb& db, db::Connection& conn, int64_t domain_id, int64_t article_id) {
  return db
      .Execute(conn, "INSERT INTO `push_queue` (`domain_id`,`kind`,`ref_id`) VALUES (?,?,?)",
               {domain_id, static_cast<int64_t>(PushKind::kArticle), article_id})
      .status();
}

// The server unpacks the array, so one statement serves a list of any length: [7,3] queues
// `ref_id` 7, then 3, and [] queues nothing without failing.
common::Status QueueListPushes(ContentDb& db, db::Connection& conn, int64_t domain_id, std::string_view word_ids_json) {
  return db
      .Execute(conn,
               "INSERT INTO `push_queue` (`domain_id`,`kind`,`ref_id`) SELECT ?,?,j.`id` FROM "
               "JSON_TABLE(?, '$[*]' COLUMNS (`n` FOR ORDINALITY, `id` BIGINT PATH '$')) j ORDER BY j.`n`",
               {domain_id, static_cast<int64_t>(PushKind::kList), std::string(word_ids_json)})
      .status();
}

}  // namespace quillon
