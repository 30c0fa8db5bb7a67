// The home page's category blocks in the three layouts a template set can
// choose (domains.index_list_model): 12 (rows of two), 13 (rows of three)
// and 21 (one block per category, its articles in two columns).
//
// Each category shows its 10 newest articles. They are read for all
// categories of the domain in one statement (ReadCategoryArticles) instead
// of one read per category; the placement below is pure.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/db.h"
#include "common/status.h"
#include "kernel/pages/records.h"

namespace quillon {

inline constexpr int kCategoryArticles = 10;    // per category on the home page
inline constexpr int kHomeNewestArticles = 30;  // indexList: the domain's newest

// A category's newest articles (highest id first), by its keyword id as text.
using ArticlesByWord = std::unordered_map<std::string, std::vector<List>>;

// The 10 newest articles of each of the domain's categories `sorts`: the
// same rows as one "... where word_id=K and domain_id=D order by id desc
// limit 10" per category, in one statement. Every category has an entry,
// empty when it has no article.
common::Result<ArticlesByWord> ReadCategoryArticles(db::Connection& conn, int64_t domain_id,
                                                    const std::vector<sortsa>& sorts);

// ReadCategoryArticles and, in the same statement, the domain's 30 newest
// articles (indexList) into *newest: every article link of a home page.
common::Result<ArticlesByWord> ReadHomeArticles(db::Connection& conn, int64_t domain_id,
                                                const std::vector<sortsa>& sorts, std::vector<List>* newest);

// Category 1 alone, then 2 and 3, 4 and 5, ...
std::vector<List_12> get_list12(const std::vector<sortsa>& sorts, const ArticlesByWord& articles);
// Categories 1 and 2, then 3, 4 and 5; 6, 7 and 8; ...
std::vector<List_13> get_list13(const std::vector<sortsa>& sorts, const ArticlesByWord& articles);
// One block per category; the newer half (rounded up) of its articles runs
// down the left column, the rest down the right.
std::vector<List_21> get_list21(const std::vector<sortsa>& sorts, const ArticlesByWord& articles);

}  // namespace quillon
