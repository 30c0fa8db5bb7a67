// Rows that many pages show, kept between requests under the same freshness
// rule as the page cache: the common footer and the ads of every site; each
// domain's title, footer and categories, its 20 newest articles, every
// article link of its home page, and per category the article count and the
// anchors of its deep pages (site_data.h). A page that misses the page cache
// then reads only what is its own (one page of a category, one article)
// instead of the same rows again and again; a home page whose domain has not
// changed reads nothing.
//
// An entry is stamped with the change watch's epoch before it is read and
// used while the watch is fresh and its domain (or, for the group rows, the
// group scope) has not changed since; otherwise it is read again.
//
// Memory: everything kept for one domain is one record, and the records
// share a byte budget (a part of the page cache's cap, see
// cache/page_cache_service.h). Every read or store makes its domain the most
// recently used; when the kept bytes pass the budget the least recently used
// domains are dropped whole and read again when next asked for. A record
// larger than the whole budget is not kept.
//
// Thread-safe; entries are immutable and shared.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/db.h"
#include "common/status.h"
#include "kernel/cache/change_watch.h"
#include "kernel/pages/layouts.h"
#include "kernel/pages/records.h"

namespace quillon {

// Rows between two anchors of a category's deep pages: the most a deep page
// skips, so a deep page reads at most this many index entries more than
// page 1 does (30). The anchors of a category of 1.5 million articles are
// 15,000 ids (120 KB), read in about 150 statements once after each change.
inline constexpr int64_t kAnchorEvery = 100;
// The budget when none is given (tests, tools).
inline constexpr size_t kDefaultSharedRowsBytes = size_t{64} << 20;
// Per-record bookkeeping (map node, LRU node, stamps) counted beside the rows.
inline constexpr size_t kKeptRecordOverhead = 256;

class SharedRows {
 public:
  struct Group {
    std::string footercode;
    ads ad;  // the row with the highest id
  };
  struct Domain {
    std::string title;
    std::string footer;
    std::vector<sortsa> sorts;  // ascending id; Domainid is the domain's id as text
  };
  // Every article link of the home page, read for the categories of `from`.
  struct Home {
    std::shared_ptr<const Domain> from;
    std::vector<List> newest;  // indexlist: the 30 newest
    ArticlesByWord by_word;    // each category's 10 newest
  };
  struct Stats {
    size_t bytes = 0;
    size_t domains = 0;
    uint64_t evictions = 0;  // domains dropped for the budget
  };

  explicit SharedRows(const ChangeWatch* watch, size_t max_bytes = kDefaultSharedRowsBytes,
                      int64_t anchor_every = kAnchorEvery);
  SharedRows(const SharedRows&) = delete;
  SharedRows& operator=(const SharedRows&) = delete;

  common::Result<std::shared_ptr<const Group>> GetGroup(db::Connection& conn);
  common::Result<std::shared_ptr<const Domain>> GetDomain(db::Connection& conn, int64_t domain_id);
  // The domain's 20 newest articles (contentList).
  common::Result<std::shared_ptr<const std::vector<List>>> GetNewest(db::Connection& conn, int64_t domain_id);
  // The home page's article links for the domain's current categories.
  common::Result<std::shared_ptr<const Home>> GetHome(db::Connection& conn, int64_t domain_id);
  // get_total(w, d): the number of articles of the category.
  common::Result<int64_t> CategoryTotal(db::Connection& conn, int64_t w, int64_t d);
  // sortlist(page, w, d): the same rows, deep pages seeking from the
  // category's kept anchors.
  common::Result<std::vector<List>> CategoryPage(db::Connection& conn, int64_t page, int64_t w, int64_t d);

  // Drops everything.
  void Clear();
  Stats stats() const;
  size_t max_bytes() const { return max_bytes_; }

 private:
  template <typename T>
  struct Stamped {
    uint64_t epoch = 0;
    std::shared_ptr<const T> value;
  };
  struct Category {
    uint64_t total_epoch = 0;
    std::optional<int64_t> total;
    uint64_t anchors_epoch = 0;
    std::shared_ptr<const std::vector<int64_t>> anchors;
    bool anchors_complete = false;  // the last anchor is the category's last
    // One read of the category's count or anchors at a time: many requests
    // for deep pages of a large category that changed wait for one pass
    // over its index instead of each making its own.
    std::shared_ptr<std::mutex> reading = std::make_shared<std::mutex>();
  };
  // Where a deep page starts: its anchor, or none when past the end.
  struct Seek {
    bool known = false;
    std::optional<int64_t> anchor;
  };
  Seek SeekLocked(int64_t w, int64_t d, size_t index);
  struct Kept {
    Stamped<Domain> domain;
    Stamped<std::vector<List>> newest;
    Stamped<Home> home;
    std::unordered_map<int64_t, Category> categories;  // by keyword id
    size_t bytes = 0;
    std::list<int64_t>::iterator lru;
  };

  bool Current(uint64_t epoch, int64_t scope) const;
  // The domain's record, made the most recently used; null when none.
  Kept* FindLocked(int64_t domain_id);
  // The record, made when missing.
  Kept& SlotLocked(int64_t domain_id);
  // Counts the record's bytes again and drops least recently used records
  // (this one last) while the budget is passed.
  void AccountLocked(int64_t domain_id);

  const ChangeWatch* const watch_;
  const size_t max_bytes_;
  const int64_t anchor_every_;
  mutable std::mutex mu_;
  Stamped<Group> group_;                    // guarded by mu_
  size_t group_bytes_ = 0;                  // guarded by mu_
  std::unordered_map<int64_t, Kept> kept_;  // guarded by mu_
  std::list<int64_t> lru_;                  // guarded by mu_: most recently used first
  size_t bytes_ = 0;                        // guarded by mu_: records and group
  uint64_t evictions_ = 0;                  // guarded by mu_
};

}  // namespace quillon
