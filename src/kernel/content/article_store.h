// Where every page the writer makes is stored: one INSERT into `article`,
// under the writer lease when the writer works under one.
//
// Under the lease (ContentDb::fence set) the INSERT runs in one transaction
// with a change of the lease row that succeeds only while the row still
// names this holder with the holding's fencing number and a term not yet
// over. A kernel that lost the lease while its write was on the way (paused
// past its term, cut off from the database and back) therefore stores
// nothing, and on a Galera cluster a takeover on another node and this
// write cannot both commit: both change the lease row, and certification
// lets only one through. A refused page ends the writer's pass
// (ContentDb::FencedOut).
//
// A stored page is counted and recorded in the writer history
// (writer_history.h) after its commit.
#pragma once

#include <cstdint>
#include <string>

#include "kernel/content/content_db.h"

namespace quillon {

struct NewArticle {
  std::string date;
  std::string word_id;
  std::string domain_id;
  bool reprint = false;
  std::string title;
  std::string txt;
  std::string reprint_url;  // reposts only
};

// The new article's id, 0 when nothing was stored (a failed statement, or
// the lease no longer held).
int64_t StoreArticle(ContentDb& db, const NewArticle& article);

}  // namespace quillon
