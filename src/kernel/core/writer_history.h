// The writer's history: one line per page the writer reports as written,
// appended to a file named by QUILLON_WRITER_HISTORY, so that a check run
// afterwards (tests/cluster/partitions) can hold the database to what the
// writer acknowledged: every page in the history must exist exactly once.
//
// A line is written only after the page's transaction committed, and with
// one write(2) to a file opened for appending, so it survives the kernel
// being killed (not the machine losing power). Lines, tab-separated:
//
//   <ms since 1970> <article id> <domain id> <fencing number> <holder>
//
// The fencing number is 0 for a writer not under the lease. Safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/status.h"

namespace quillon {

class WriterHistory {
 public:
  struct Page {
    int64_t at_ms = 0;
    int64_t article_id = 0;
    int64_t domain_id = 0;
    int64_t fence = 0;
    std::string_view holder;
  };

  // Opens (creates, mode 0600) `path` for appending.
  static common::Result<std::unique_ptr<WriterHistory>> Open(const std::string& path);
  ~WriterHistory();
  WriterHistory(const WriterHistory&) = delete;
  WriterHistory& operator=(const WriterHistory&) = delete;

  // Appends the page's line; a failed write is reported by the status.
  common::Status Record(const Page& page);

  static std::string Line(const Page& page);

 private:
  explicit WriterHistory(int fd) : fd_(fd) {}
  const int fd_;
};

}  // namespace quillon
