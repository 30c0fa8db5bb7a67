#include "kernel/pages/layouts.h"

#include <algorithm>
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
  std::vector<List_12> rows;
  for (size_t i = 0; i < sorts.size(); ++i) {
    const size_t number = i + 1;
    const sortsa& s = sorts[i];
    if (number == 1 || number % 2 == 0) {
      List_12 row;
      row.Left = true;
      row.Lsortname = s.Sortname;
      row.Lwordid = s.Wordid;
      row.Ldomainid = s.Domainid;
      rows.push_back(std::move(row));
    } else if (!rows.back().Right) {
      List_12& row = rows.back();
      row.Right = true;
      row.Rsortname = s.Sortname;
      row.Rwordid = s.Wordid;
      row.Rdomainid = s.Domainid;
    }
  }
  for (List_12& row : rows) {
    if (row.Left) row.Larticles = ArticlesOf(articles, row.Lwordid);
    if (row.Right) row.Rarticles = ArticlesOf(articles, row.Rwordid);
  }
  return rows;
}

std::vector<List_13> get_list13(const std::vector<sortsa>& sorts, const ArticlesByWord& articles) {
  std::vector<List_13> rows;
  for (size_t i = 0; i < sorts.size(); ++i) {
    const size_t number = i + 1;
    const sortsa& s = sorts[i];
    if (number == 1 || number % 3 == 0) {
      List_13 row;
      row.Left = true;
      row.Lsortname = s.Sortname;
      row.Lwordid = s.Wordid;
      row.Ldomainid = s.Domainid;
      rows.push_back(std::move(row));
    } else if (!rows.back().Middle) {
      List_13& row = rows.back();
      row.Middle = true;
      row.Msortname = s.Sortname;
      row.Mwordid = s.Wordid;
      row.Mdomainid = s.Domainid;
    } else if (!rows.back().Right) {
      List_13& row = rows.back();
      row.Right = true;
      row.Rsortname = s.Sortname;
      row.Rwordid = s.Wordid;
      row.Rdomainid = s.Domainid;
    }
  }
  for (List_13& row : rows) {
    if (row.Left) row.Larticles = ArticlesOf(articles, row.Lwordid);
    if (row.Middle) row.Marticles = ArticlesOf(articles, row.Mwordid);
    if (row.Right) row.Rarticles = ArticlesOf(articles, row.Rwordid);
  }
  return rows;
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
