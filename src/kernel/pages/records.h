// The records the pages hand to templates, under the field names operators'
// templates address them by (exact and case-sensitive, hence the capitals).
// All texts are database values as text; flags tell which columns of a
// layout row are filled.
#pragma once

#include <string>
#include <vector>

namespace quillon {

// One article link.
struct List {
  std::string Name;  // the article's title
  std::string ID;
  std::string Date;
  bool operator==(const List&) const = default;
};

// One category of a domain.
struct sortsa {
  std::string Wordid;
  std::string Domainid;
  std::string Sortname;
  bool operator==(const sortsa&) const = default;
};

struct infos {
  std::string Title;
  std::string Footer;    // the domain's footer, as plain text
  std::string Keywords;  // category names, newest first, joined with ","
};

struct ads {
  std::string Bannerad;
  std::string Rightad;
  std::string Contentad;
};

// One article with its neighbours in the same category of the host's domain.
struct txt {
  std::string Title;
  std::string Date;
  std::string Txt;
  bool Is_reprint = false;
  std::string Reprint_url;
  std::string Sortname;
  std::string Wordid;
  std::string Domainid;
  bool Pre = false;
  std::string Pretitle;
  std::string Preid;
  bool Next = false;
  std::string Nexttitle;
  std::string Nextid;
};

// One column of a home-page row in layouts 12 and 13: a category and its
// newest articles. Templates see a column as five keys named after it:
// its flag (Left, Middle, Right) and, behind its initial, the category's
// name, keyword id, domain id and articles (Lsortname, Lwordid, Ldomainid,
// Larticles). A column whose flag is clear is empty.
struct CategoryColumn {
  bool filled = false;
  std::string sortname, wordid, domainid;
  std::vector<List> articles;
};

// Home-page layout 12: a row of up to two categories.
struct List_12 {
  CategoryColumn left, right;
};

// Home-page layout 13: a row of up to three categories.
struct List_13 {
  CategoryColumn left, middle, right;
};

// Home-page layout 21: one row of a category block, two articles side by
// side. A column whose flag is clear holds an empty List.
struct List_21a {
  bool Left = false;
  List Lefts;
  bool Right = false;
  List Rights;
};

// Home-page layout 21: one block per category.
struct List_21 {
  std::string Sortname;
  std::string Wordid;
  std::string Domainid;
  std::vector<List_21a> Articles;
};

}  // namespace quillon
