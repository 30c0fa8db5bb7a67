#include "kernel/pages/site_data.h"

#include <algorithm>
#include <limits>

#include "common/text.h"

namespace quillon {

namespace {

// One row whatever exists: each value is a scalar subquery, NULL (read as
// empty) when its row is missing, and each is a lookup by key, so the
// statement needs no temporary table. "The last ad row returned" by a plain
// read of `ad` is the one with the highest id, InnoDB returning rows in key
// order.
constexpr std::string_view kPageCommonSql =
    "SELECT (SELECT `title` FROM `domains` WHERE `id`=?), (SELECT `footer` FROM `domains` WHERE `id`=?), "
    "(SELECT `footercode` FROM `footers` WHERE `id`=1), "
    "(SELECT `bannerad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT `rightad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT `contentad` FROM `ad` ORDER BY `id` DESC LIMIT 1)";

constexpr std::string_view kListCommonSql =
    "SELECT (SELECT `title` FROM `domains` WHERE `id`=?), (SELECT `footer` FROM `domains` WHERE `id`=?), "
    "(SELECT `footercode` FROM `footers` WHERE `id`=1), "
    "(SELECT `bannerad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT `rightad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT `contentad` FROM `ad` ORDER BY `id` DESC LIMIT 1), "
    "(SELECT COUNT(*) FROM `article` WHERE `domain_id`=? AND `word_id`=?), "
    "(SELECT COALESCE(`word`,'') FROM `sorts` WHERE `domain_id`=? AND `word_id`=? ORDER BY `id` LIMIT 1)";

constexpr std::string_view kSortsSql = "SELECT `word_id`,`word` FROM `sorts` WHERE `domain_id`=? ORDER BY `id` ASC";

constexpr std::string_view kNewestSql =
    "SELECT `id`,`date`,`title` FROM `article` WHERE `domain_id`=? ORDER BY `id` DESC LIMIT ?";

constexpr std::string_view kSortListSql =
    "SELECT `id`,`date`,`title` FROM `article` WHERE `domain_id`=? AND `word_id`=? ORDER BY `id` DESC LIMIT ?, ?";

// The same page from an anchor: rows at or below the anchor's id, newest
// first, skipping fewer than K of them. The index is named: left to itself
// the optimizer may take `domain_word` as a lookup on (domain_id, word_id)
// alone and walk down from the newest row to the anchor, every row above it
// again, instead of starting the range at the anchor.
constexpr std::string_view kSortListFromSql =
    "SELECT `id`,`date`,`title` FROM `article` FORCE INDEX (`domain_word_list`) "
    "WHERE `domain_id`=? AND `word_id`=? AND `id`<=? ORDER BY `id` DESC LIMIT ?, ?";
// The category's newest id (anchor 0), and the id K rows below an anchor.
constexpr std::string_view kTopIdSql =
    "SELECT `id` FROM `article` WHERE `domain_id`=? AND `word_id`=? ORDER BY `id` DESC LIMIT 1";
// The ids from an anchor down, K per anchor to come: the next anchors are
// every K-th of them. One statement makes up to kAnchorsPerRead anchors.
constexpr std::string_view kAnchorRunSql =
    "SELECT `id` FROM `article` FORCE INDEX (`domain_word`) "
    "WHERE `domain_id`=? AND `word_id`=? AND `id`<=? ORDER BY `id` DESC LIMIT ?";
constexpr size_t kAnchorsPerRead = 100;

// The article by id, with its neighbours (the nearest ids on either side
// among the host domain's articles of the same keyword) joined by id.
constexpr std::string_view kTxtSql =
    "SELECT a.`date`, a.`word_id`, a.`is_reprint`, a.`title`, a.`txt`, a.`reprint_url`, "
    "(SELECT s.`word` FROM `sorts` s WHERE s.`word_id`=a.`word_id` AND s.`domain_id`=? ORDER BY s.`id` LIMIT 1), "
    "p.`id`, p.`title`, n.`id`, n.`title`, a.`domain_id` "
    "FROM `article` a "
    "LEFT JOIN `article` p ON p.`id`=(SELECT MAX(x.`id`) FROM `article` x "
    "WHERE x.`domain_id`=? AND x.`word_id`=a.`word_id` AND x.`id`<a.`id`) "
    "LEFT JOIN `article` n ON n.`id`=(SELECT MIN(y.`id`) FROM `article` y "
    "WHERE y.`domain_id`=? AND y.`word_id`=a.`word_id` AND y.`id`>a.`id`) "
    "WHERE a.`id`=?";

std::vector<List> ToList(const db::ResultSet& rs) {
  std::vector<List> out;
  out.reserve(rs.rows.size());
  for (const db::Row& row : rs.rows) out.push_back(List{row.Text(2), row.Text(0), row.Text(1)});
  return out;
}

common::Result<PageCommon> FromCommonRow(common::Result<db::ResultSet> rs, bool list) {
  if (!rs.ok()) return rs.status().WithContext("page common");
  PageCommon c;
  if (rs->rows.empty()) return c;
  const db::Row& row = rs->rows.front();
  c.title = row.Text(0);
  c.footer = row.Text(1);
  c.footercode = row.Text(2);
  c.ad = ads{row.Text(3), row.Text(4), row.Text(5)};
  if (list) {
    c.total = common::IntOr(row[6]);
    c.nowsort = row.Text(7);
    c.category_exists = row[7].has_value();
  }
  return c;
}

}  // namespace

common::Result<PageCommon> ReadPageCommon(db::Connection& conn, int64_t domain_id) {
  return FromCommonRow(conn.Query(kPageCommonSql, {domain_id, domain_id}), false);
}

common::Result<PageCommon> ReadListCommon(db::Connection& conn, int64_t domain_id, int64_t w, int64_t d) {
  return FromCommonRow(conn.Query(kListCommonSql, {domain_id, domain_id, d, w, d, w}), true);
}

common::Result<std::vector<sortsa>> get_sorts(db::Connection& conn, int64_t domain_id,
                                              const std::string& domain_id_text) {
  auto rs = conn.Query(kSortsSql, {domain_id});
  if (!rs.ok()) return rs.status().WithContext("sorts");
  std::vector<sortsa> out;
  out.reserve(rs->rows.size());
  for (const db::Row& row : rs->rows) out.push_back(sortsa{row.Text(0), domain_id_text, row.Text(1)});
  return out;
}

std::string KeywordsOf(const std::vector<sortsa>& sorts) {
  std::string out;
  for (auto it = sorts.rbegin(); it != sorts.rend(); ++it) {
    if (!out.empty() || it != sorts.rbegin()) out += ",";
    out += it->Sortname;
  }
  return out;
}

common::Result<std::vector<List>> NewestArticles(db::Connection& conn, int64_t domain_id, int64_t limit) {
  auto rs = conn.Query(kNewestSql, {domain_id, limit});
  if (!rs.ok()) return rs.status().WithContext("newest articles");
  return ToList(*rs);
}

common::Result<std::vector<List>> sortlist(db::Connection& conn, int64_t page, int64_t w, int64_t d) {
  if (page < 1) page = 1;
  if (page - 1 > std::numeric_limits<int64_t>::max() / kPerPage) return std::vector<List>();
  const int64_t offset = (page - 1) * kPerPage;
  auto rs = conn.Query(kSortListSql, {d, w, offset, kPerPage});
  if (!rs.ok()) return rs.status().WithContext("sortlist");
  return ToList(*rs);
}

common::Result<bool> ExtendCategoryAnchors(db::Connection& conn, int64_t w, int64_t d, int64_t every, size_t upto,
                                           std::vector<int64_t>* anchors) {
  if (every < 1) return common::Status::Invalid("category anchors: span below 1");
  if (anchors->empty()) {
    auto rs = conn.Query(kTopIdSql, {d, w});
    if (!rs.ok()) return rs.status().WithContext("category anchors");
    if (rs->rows.empty()) return false;
    anchors->push_back(common::IntOr(rs->rows.front()[0]));
  }
  const auto span = static_cast<size_t>(every);
  while (anchors->size() <= upto) {
    // Rows from the last anchor (position 0) down to the wanted anchors.
    const size_t wanted = std::min(upto + 1 - anchors->size(), kAnchorsPerRead);
    const size_t limit = wanted * span + 1;
    auto rs = conn.Query(kAnchorRunSql, {d, w, anchors->back(), static_cast<int64_t>(limit)});
    if (!rs.ok()) return rs.status().WithContext("category anchors");
    for (size_t i = span; i < rs->rows.size(); i += span) anchors->push_back(common::IntOr(rs->rows[i][0]));
    if (rs->rows.size() < limit) return anchors->size() > upto;  // the category ended
  }
  return true;
}

common::Result<std::vector<List>> sortlist_anchored(db::Connection& conn, int64_t page, int64_t w, int64_t d,
                                                    int64_t every, std::vector<int64_t>* anchors) {
  if (page < 1) page = 1;
  if (every < 1 || page - 1 > std::numeric_limits<int64_t>::max() / kPerPage) return sortlist(conn, page, w, d);
  const int64_t offset = (page - 1) * kPerPage;
  // The first pages need no anchor: their skip is below K already.
  if (offset < every) return sortlist(conn, page, w, d);
  const auto index = static_cast<size_t>(offset / every);
  auto reached = ExtendCategoryAnchors(conn, w, d, every, index, anchors);
  if (!reached.ok()) return reached.status();
  if (!*reached) return std::vector<List>();  // past the end
  return sortlist_from(conn, w, d, (*anchors)[index], offset % every);
}

common::Result<std::vector<List>> sortlist_from(db::Connection& conn, int64_t w, int64_t d, int64_t anchor,
                                                int64_t skip) {
  auto rs = conn.Query(kSortListFromSql, {d, w, anchor, skip, kPerPage});
  if (!rs.ok()) return rs.status().WithContext("sortlist");
  return ToList(*rs);
}

common::Result<std::optional<txt>> get_txt(db::Connection& conn, int64_t id, int64_t domain_id,
                                           const std::string& domain_id_text, int64_t* article_domain) {
  auto rs = conn.Query(kTxtSql, {domain_id, domain_id, domain_id, id});
  if (!rs.ok()) return rs.status().WithContext("get_txt");
  if (rs->rows.empty()) return std::optional<txt>();
  const db::Row& row = rs->rows.front();
  txt t;
  t.Date = row.Text(0);
  t.Wordid = row.Text(1);
  t.Is_reprint = common::IsFlagSet(row[2]);
  t.Title = row.Text(3);
  t.Txt = row.Text(4);
  t.Reprint_url = row.Text(5);
  t.Sortname = row.Text(6);
  t.Domainid = domain_id_text;
  t.Pre = row[7].has_value();
  t.Preid = row.Text(7);
  t.Pretitle = row.Text(8);
  t.Next = row[9].has_value();
  t.Nextid = row.Text(9);
  t.Nexttitle = row.Text(10);
  if (article_domain) *article_domain = common::IntOr(row[11]);
  return std::optional<txt>(std::move(t));
}

}  // namespace quillon
