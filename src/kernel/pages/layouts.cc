#include "kernel/pages/layouts.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "common/text.h"

namespace quillon {

namespace {

// One branch per category: each reads its 10 newest articles straight off
// the index (domain_id, word_id, id, ...) backwards, so the statement costs
// about what the separate reads would, less their round trips. (Numbering
// all of the domain's articles with a window function returns the same rows
// but sorts every article of the domain in temporary tables: several times
// the database's CPU per home page.) The home page puts its 30 newest
// articles of the domain in front as one more branch, marked by a NULL
// keyword. The text depends only on the number of categories, so each
// connection prepares it once per count.
constexpr std::string_view kNewestBranch =
    "(SELECT NULL,`id`,`date`,`title` FROM `article` WHERE `domain_id`=? ORDER BY `id` DESC LIMIT 30)";
constexpr std::string_view kCategoryBranch =
    "(SELECT `word_id`,`id`,`date`,`title` FROM `article` WHERE `domain_id`=? AND `word_id`=? "
    "ORDER BY `id` DESC LIMIT 10)";
static_assert(kCategoryArticles == 10, "the limit is written into kCategoryBranch");
static_assert(kHomeNewestArticles == 30, "the limit is written into kNewestBranch");

std::string ArticlesSql(bool newest, size_t categories) {
  std::string sql;
  sql.reserve(kNewestBranch.size() + categories * (kCategoryBranch.size() + 11));
  if (newest) sql += kNewestBranch;
  for (size_t i = 0; i < categories; ++i) {
    if (!sql.empty()) sql += " UNION ALL ";
    sql += kCategoryBranch;
  }
  return sql;
}

// Highest id first, whatever order the union handed the rows over in.
void SortNewestFirst(std::vector<List>* list) {
  std::stable_sort(list->begin(), list->end(), [](const List& a, const List& b) {
    return common::IntOr(std::string_view(a.ID)) > common::IntOr(std::string_view(b.ID));
  });
}

// The reads of ReadCategoryArticles and ReadHomeArticles; `newest` null for
// the categories alone.
common::Result<ArticlesByWord> ReadArticles(db::Connection& conn, int64_t domain_id, const std::vector<sortsa>& sorts,
                                            std::vector<List>* newest) {
  ArticlesByWord out;
  db::Params params;
  if (newest) params.emplace_back(domain_id);
  size_t categories = 0;
  for (const sortsa& s : sorts) {
    // A keyword that is a category twice is read once; both blocks show it.
    if (!out.try_emplace(s.Wordid).second) continue;
    params.emplace_back(domain_id);
    params.emplace_back(common::IntOr(std::string_view(s.Wordid)));
    ++categories;
  }
  if (params.empty()) return out;
  auto rows = conn.Query(ArticlesSql(newest != nullptr, categories), params);
  if (!rows.ok()) return rows.status().WithContext("home page articles");
  for (const db::Row& row : rows->rows) {
    List item{row.Text(3), row.Text(1), row.Text(2)};
    if (!row[0].has_value()) {
      if (newest) newest->push_back(std::move(item));
      continue;
    }
    auto it = out.find(*row[0]);
    if (it != out.end()) it->second.push_back(std::move(item));
  }
  if (newest) SortNewestFirst(newest);
  for (auto& [word, list] : out) SortNewestFirst(&list);
  return out;
}

const std::vector<List>& ArticlesOf(const ArticlesByWord& articles, const std::string& word_id) {
  static const std::vector<List> kNone;
  auto it = articles.find(word_id);
  return it == articles.end() ? kNone : it->second;
}

// Rows of the columns `columns` (left to right), for layouts 12 and 13.
// Category 1 starts a row, and so does every category whose number is a
// multiple of the row's width; any other goes into the first empty column
// of the last row after its left one, or nowhere when the row is full.
// The articles are filled in when all categories are placed.
template <typename Row>
std::vector<Row> PlaceInRows(const std::vector<sortsa>& sorts, const ArticlesByWord& articles,
                             std::initializer_list<CategoryColumn Row::*> columns) {
  const std::vector<CategoryColumn Row::*> cols(columns);
  auto fill = [](CategoryColumn& c, const sortsa& s) {
    c.filled = true;
    c.sortname = s.Sortname;
    c.wordid = s.Wordid;
    c.domainid = s.Domainid;
  };
  std::vector<Row> rows;
  for (size_t i = 0; i < sorts.size(); ++i) {
    const size_t number = i + 1;
    if (number == 1 || number % cols.size() == 0) {
      fill(rows.emplace_back().*cols[0], sorts[i]);
      continue;
    }
    for (size_t k = 1; k < cols.size(); ++k) {
      CategoryColumn& c = rows.back().*cols[k];
      if (!c.filled) {
        fill(c, sorts[i]);
        break;
      }
    }
  }
  for (Row& row : rows) {
    for (CategoryColumn Row::*col : cols) {
      CategoryColumn& c = row.*col;
      if (c.filled) c.articles = ArticlesOf(articles, c.wordid);
    }
  }
  return rows;
}

}  // namespace

common::Result<ArticlesByWord> ReadCategoryArticles(db::Connection& conn, int64_t domain_id,
                                                    const std::vector<sortsa>& sorts) {
  return ReadArticles(conn, domain_id, sorts, nullptr);
}

common::Result<ArticlesByWord> ReadHomeArticles(db::Connection& conn, int64_t domain_id,
                                                const std::vector<sortsa>& sorts, std::vector<List>* newest) {
  newest->clear();
  return ReadArticles(conn, domain_id, sorts, newest);
}

std::vector<List_12> get_list12(const std::vector<sortsa>& sorts, const ArticlesByWord& articles) {
  return PlaceInRows<List_12>(sorts, articles, {&List_12::left, &List_12::right});
}

std::vector<List_13> get_list13(const std::vector<sortsa>& sorts, const ArticlesByWord& articles) {
  return PlaceInRows<List_13>(sorts, articles, {&List_13::left, &List_13::middle, &List_13::right});
}

std::vector<List_21> get_list21(const std::vector<sortsa>& sorts, const ArticlesByWord& articles) {
  std::vector<List_21> blocks;
  blocks.reserve(sorts.size());
  for (const sortsa& s : sorts) {
    List_21 block;
    block.Sortname = s.Sortname;
    block.Wordid = s.Wordid;
    block.Domainid = s.Domainid;
    const std::vector<List>& list = ArticlesOf(articles, s.Wordid);
    const size_t n = list.size();
    const size_t h = (n + 1) / 2;
    block.Articles.resize(h);
    for (size_t r = 0; r < h; ++r) {
      block.Articles[r].Left = true;
      block.Articles[r].Lefts = list[r];
    }
    for (size_t r = 0; h + r < n; ++r) {
      block.Articles[r].Right = true;
      block.Articles[r].Rights = list[h + r];
    }
    blocks.push_back(std::move(block));
  }
  return blocks;
}

}  // namespace quillon
