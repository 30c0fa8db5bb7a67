#include "kernel/pages/layouts.h"

namespace quillon {

namespace {

// Row numbers restart per keyword over the domain's articles, newest first;
// only the index (domain_id, word_id, id) is read for the numbering, and the
// titles and dates of the 10 kept per keyword are fetched by id. Keywords
// that are no category of the domain (left by a removed category) come back
// too and are dropped here: cheaper than a semi-join with `sorts`.
constexpr std::string_view kCategoryArticlesSql =
    "SELECT t.`word_id`, a.`id`, a.`date`, a.`title` FROM ("
    "SELECT `id`, `word_id`, ROW_NUMBER() OVER (PARTITION BY `word_id` ORDER BY `id` DESC) AS `rn` "
    "FROM `article` WHERE `domain_id`=?"
    ") AS t JOIN `article` a ON a.`id`=t.`id` "
    "WHERE t.`rn`<=? ORDER BY t.`word_id`, t.`rn`";

const std::vector<List>& ArticlesOf(const ArticlesByWord& articles, const std::string& word_id) {
  static const std::vector<List> kNone;
  auto it = articles.find(word_id);
  return it == articles.end() ? kNone : it->second;
}

}  // namespace

common::Result<ArticlesByWord> ReadCategoryArticles(db::Connection& conn, int64_t domain_id,
                                                     const std::vector<sortsa>& sorts) {
  auto rows = conn.Query(kCategoryArticlesSql, {domain_id, kCategoryArticles});
  if (!rows.ok()) return rows.status().WithContext("category articles");
  ArticlesByWord out;
  for (const sortsa& s : sorts) out.try_emplace(s.Wordid);
  for (const db::Row& row : rows->rows) {
    auto it = out.find(row.Text(0));
    if (it != out.end()) it->second.push_back(List{row.Text(3), row.Text(1), row.Text(2)});
  }
  return out;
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
