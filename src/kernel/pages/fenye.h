// The paginator of the category list page: which page numbers to offer as
// links, given the page asked for, the page size and the article count.
//
// The window of five links jumps to the last five pages as soon as the
// current page reaches totalpages - 5, so page 5 of 10 and page 1 of 6 get a
// window without the current page, and lastpage may pass totalpages outside
// that window. Templates written for this behaviour rely on it, so it stays.
#pragma once

#include <cstdint>
#include <vector>

#include "kernel/template/value.h"

namespace quillon {

struct Pagination {
  std::vector<int64_t> pages;  // ascending
  int64_t totalpages = 0;
  int64_t firstpage = 0;  // the "previous" link's page
  int64_t lastpage = 0;   // the "next" link's page
  int64_t currpage = 0;   // after clamping
  bool operator==(const Pagination&) const = default;
};

// `page` may be anything the request gave (0, negative, huge); `per_page`
// below 1 counts as 1.
Pagination Paginator(int64_t page, int64_t per_page, int64_t total);

// The map handed to templates: pages, totalpages, firstpage, lastpage,
// currpage.
tmpl::Value PaginatorValue(const Pagination& p);

}  // namespace quillon
