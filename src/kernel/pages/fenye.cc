/*
 * Turns a requested page, a page size and an article count into a window of page numbers with
 * previous and next pages, then packs the result into a map for templates.
 */
#include "kernel/pages/fenye.h"

#include <algorithm>

namespace quillon {

Pagination Paginator(int64_t page, int64_t per_page, int64_t total) {
  if (per_page < 1) per_page = 1;
  if (total < 0) total = 0;
  Pagination p;
  // Rounds up without first adding per_page - 1, which could overflow for a huge total: 45 at 30
  // per page gives 1 + 1 = 2.
  p.totalpages = total / per_page + (total % per_page != 0 ? 1 : 0);
  // The lower bound is applied last, so zero pages still yields current page 1.
  p.currpage = std::max<int64_t>(std::min(page, p.totalpages), 1);
  int64_t from = 1;
  int64_t to = 0;
  if (p.currpage >= p.totalpages - 5 && p.totalpages > 5) {
    from = p.totalpages - 4;
    to = p.totalpages;
    p.firstpage = p.currpage - 1;
    p.lastpage = std::min(p.totalpages, p.currpage + 1);
  } else if (p.currpage >= 3 && p.totalpages > 5) {
    from = p.currpage - 2;
    to = p.currpage + 2;
    p.firstpage = p.currpage - 1;
    p.lastpage = p.currpage + 1;
  } else {
    // With no pages, `to` is 0 and the loop below adds nothing.
    to = std::min<int64_t>(5, p.totalpages);
    p.firstpage = std::max<int64_t>(1, p.currpage - 1);
    p.lastpage = p.currpage + 1;
  }
  for (int64_t n = from; n <= to; ++n) p.pages.push_back(n);
  return p;
}

tmpl::Value PaginatorValue(const Pagination& p) {
  std::vector<tmpl::Value> pages;
  pages.reserve(p.pages.size());
  for (int64_t n : p.pages) pages.emplace_back(n);
  return tmpl::Value::Map({
      {"pages", tmpl::Value::List(std::move(pages))},
      {"totalpages", p.totalpages},
      {"firstpage", p.firstpage},
      {"lastpage", p.lastpage},
      {"currpage", p.currpage},
  });
}

}  // namespace quillon
