// Rows that many pages show, kept between requests under the same freshness
// rule as the page cache: the common footer and the ads of every site; each
// domain's title, footer, categories and 20 newest articles; the article
// count of a category. A page that misses the page cache then reads only
// what is its own (the home page's article blocks, one page of a category,
// one article) instead of the same rows again and again.
//
// An entry is stamped with the change watch's epoch before it is read and
// used while the watch is fresh and its domain (or, for the group rows, the
// group scope) has not changed since; otherwise it is read again. Thread-
// safe; entries are immutable and shared.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/db.h"
#include "common/status.h"
#include "kernel/cache/change_watch.h"
#include "kernel/pages/records.h"

namespace quillon {

// Domains and category counts kept at most (a list page may name any
// domain); beyond it they are all dropped and read again.
inline constexpr size_t kMaxKeptDomains = 100000;
inline constexpr size_t kMaxKeptCounts = 100000;

class SharedRows {
 public:
  struct Group {
    std::string footercode;
    ads ad;  // the row with the highest id
  };
  struct Domain {
    std::string title;
    std::string footer;
    std::vector<sortsa> sorts;   // ascending id; Domainid is the domain's id as text
  };

  explicit SharedRows(const ChangeWatch* watch) : watch_(watch) {}
  SharedRows(const SharedRows&) = delete;
  SharedRows& operator=(const SharedRows&) = delete;

  common::Result<std::shared_ptr<const Group>> GetGroup(db::Connection& conn);
  common::Result<std::shared_ptr<const Domain>> GetDomain(db::Connection& conn, int64_t domain_id);
  // The domain's 20 newest articles (contentList), kept apart: the home page
  // does not show them.
  common::Result<std::shared_ptr<const std::vector<List>>> GetNewest(db::Connection& conn, int64_t domain_id);
  // get_total(w, d): the number of articles of the category.
  common::Result<int64_t> CategoryTotal(db::Connection& conn, int64_t w, int64_t d);

  // Drops everything.
  void Clear();

 private:
  template <typename T>
  struct Stamped {
    uint64_t epoch = 0;
    std::shared_ptr<const T> value;
  };
  struct PairHash {
    size_t operator()(const std::pair<int64_t, int64_t>& p) const {
      return std::hash<int64_t>()(p.first) * 31 + std::hash<int64_t>()(p.second);
    }
  };
  bool Current(uint64_t epoch, int64_t scope) const;

  const ChangeWatch* const watch_;
  std::mutex mu_;
  Stamped<Group> group_;                                         // guarded by mu_
  std::unordered_map<int64_t, Stamped<Domain>> domains_;         // guarded by mu_
  std::unordered_map<int64_t, Stamped<std::vector<List>>> newest_;  // guarded by mu_
  std::unordered_map<std::pair<int64_t, int64_t>, Stamped<int64_t>, PairHash> totals_;  // guarded by mu_
};

}  // namespace quillon
