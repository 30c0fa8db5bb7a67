// Where the writer queues its new pages for the search engines: one row of
// `push_queue` per new article or repost and per new category list, written
// on the connection (and so in the transaction) that stores the page, so a
// page is queued exactly when it is stored. The lease holder's push loop
// (page_push.h) sends the rows and removes them.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/db.h"
#include "common/status.h"
#include "kernel/content/content_db.h"

namespace quillon {

enum class PushKind : int { kArticle = 1, kList = 2 };

// Queues article `article_id` of domain `domain_id`.
common::Status QueueArticlePush(ContentDb& db, db::Connection& conn, int64_t domain_id, int64_t article_id);

// Queues the lists of the keywords in `word_ids_json` (a JSON array of ids)
// of domain `domain_id`.
common::Status QueueListPushes(ContentDb& db, db::Connection& conn, int64_t domain_id, std::string_view word_ids_json);

}  // namespace quillon
