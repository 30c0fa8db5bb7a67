// The data of the three pages, as handed to the templates: one map per page
// under the fixed keys (header, footer, thesorts, Articleurl, ...). Texts
// marked HTML in the site database (footers, ads, article bodies, the
// article-address prefix) are handed over as trusted HTML; every other text
// is escaped by the template engine for the place it lands in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/db.h"
#include "common/status.h"
#include "kernel/core/domain_map.h"
#include "kernel/pages/records.h"
#include "kernel/pages/shared_rows.h"
#include "kernel/template/value.h"

namespace quillon {

// The list page's query, parsed: w and d must be decimal integers; page is
// 1 when absent or empty and 0 when it is not a decimal integer.
struct ListQuery {
  int64_t w = 0;
  int64_t d = 0;
  int64_t page = 1;
  std::string w_text;  // as sent
  std::string d_text;
};

// Each page takes the rows many pages share (the domain's title, footer,
// categories and newest articles, the ads, the common footer, category
// counts) from `rows` when given, and reads them itself otherwise; the data
// is the same either way.
//
// Home page: header, footer, thesorts, footercode, Articleurl, indexlist,
// thelists and the three ad codes. Only for layouts 12, 13 and 21.
common::Result<tmpl::Value> HomeData(db::Connection& conn, const domainConfig& domain, SharedRows* rows = nullptr);
// List page: header, footer, thesorts, Articleurl, thelist, paginator,
// Nowsort, w, d, conlist (of domain d), the ads and footercode. NotFound
// when domain d has no category w.
common::Result<tmpl::Value> ListData(db::Connection& conn, const domainConfig& domain, const ListQuery& q,
                                     SharedRows* rows = nullptr);
// Article page: header, footer, thesorts, Articleurl, txt, content, conlist,
// the ads and footercode. NotFound when no article has this id.
// `article_domain`, when given, receives the article's own domain id.
common::Result<tmpl::Value> ArticleData(db::Connection& conn, const domainConfig& domain, int64_t id,
                                        int64_t* article_domain = nullptr, SharedRows* rows = nullptr);

// Record values, field order as in records.h (a CategoryColumn gives its
// five keys where the row holds it).
tmpl::Value ToValue(const List& l);
tmpl::Value ToValue(const std::vector<List>& list);
tmpl::Value ToValue(const sortsa& s);
tmpl::Value ToValue(const infos& i);
tmpl::Value ToValue(const txt& t);
tmpl::Value ToValue(const List_12& r);
tmpl::Value ToValue(const List_13& r);
tmpl::Value ToValue(const List_21& b);
tmpl::Value ToValue(const List_21a& r);

}  // namespace quillon
