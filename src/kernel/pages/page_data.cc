/*
 * Builds the value map for each of the three pages, from rows read over the given connection or
 * taken from the shared rows. Each page function collects the common part and the host's
 * categories, adds the rows of its own, and packs everything under string keys; a failed read ends
 * it at once with that read's status, so no half-filled map gets out. The ToValue overloads turn
 * one record into named fields, and ListOf applies them across a vector. Category lists from the
 * shared rows are copied before the host's domain id is written into them, so other pages are not
 * affected.
 */
#include "kernel/pages/page_data.h"

#include <memory>
#include <utility>

#include "common/text.h"
#include "kernel/pages/fenye.h"
#include "kernel/pages/layouts.h"
#include "kernel/pages/site_data.h"

namespace quillon {

using tmpl::Value;

namespace {
// An empty vector gives an empty list rather than a missing key, so a template can range over it.
// The overload for the item's type is picked when the template is instantiated, so it may be
// defined further down.
template <typename T>
Value ListOf(const std::vector<T>& items) {
  std::vector<Value> out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(ToValue(item));
  return Value::List(std::move(out));
}

// A column's five keys: its flag under `name`, then its category and
// articles under the keys that start with `initial`.
void AddColumn(const CategoryColumn& c, const char* name, char initial, std::vector<Value::Field>* fields) {
  // With the initial 'M', "sortname" becomes "Msortname"; this is how the two or three columns of
  // one row keep their keys apart in a single record.
  auto key = [initial](const char* rest) { return std::string(1, initial) + rest; };
  // The other four keys are pushed even when the flag is false, so every column has all five; the
  // flag is what tells a gap in the row from a category without articles.
  fields->push_back({name, Value(c.filled)});
  fields->push_back({key("sortname"), Value(c.sortname)});
  fields->push_back({key("wordid"), Value(c.wordid)});
  fields->push_back({key("domainid"), Value(c.domainid)});
  fields->push_back({key("articles"), ListOf(c.articles)});
}
}  // namespace

Value ToValue(const List& l) { return Value::Record({{"Name", l.Name}, {"ID", l.ID}, {"Date", l.Date}}); }

Value ToValue(const std::vector<List>& list) { return ListOf(list); }

Value ToValue(const sortsa& s) {
  return Value::Record({{"Wordid", s.Wordid}, {"Domainid", s.Domainid}, {"Sortname", s.Sortname}});
}

Value ToValue(const infos& i) {
  return Value::Record({{"Title", i.Title}, {"Footer", i.Footer}, {"Keywords", i.Keywords}});
}

Value ToValue(const txt& t) {
  return Value::Record({
      {"Title", t.Title},
      {"Date", t.Date},
      {"Txt", t.Txt},
      {"Is_reprint", t.Is_reprint},
      {"Reprint_url", t.Reprint_url},
      {"Sortname", t.Sortname},
      {"Wordid", t.Wordid},
      {"Domainid", t.Domainid},
      {"Pre", t.Pre},
      {"Pretitle", t.Pretitle},
      {"Preid", t.Preid},
      {"Next", t.Next},
      {"Nexttitle", t.Nexttitle},
      {"Nextid", t.Nextid},
  });
}

Value ToValue(const List_12& r) {
  std::vector<Value::Field> fields;
  AddColumn(r.left, "Left", 'L', &fields);
  AddColumn(r.right, "Right", 'R', &fields);
  return Value::Record(std::move(fields));
}

Value ToValue(const List_13& r) {
  std::vector<Value::Field> fields;
  AddColumn(r.left, "Left", 'L', &fields);
  AddColumn(r.middle, "Middle", 'M', &fields);
  AddColumn(r.right, "Right", 'R', &fields);
  return Value::Record(std::move(fields));
}

// Left and Right say whether that side of the pair holds an article. Lefts and Rights are present
// either way, so a template tests the flag before it prints them.
Value ToValue(const List_21a& r) {
  return Value::Record(
      {{"Left", r.Left}, {"Lefts", ToValue(r.Lefts)}, {"Right", r.Right}, {"Rights", ToValue(r.Rights)}});
}

Value ToValue(const List_21& b) {
  return Value::Record(
      {{"Sortname", b.Sortname}, {"Wordid", b.Wordid}, {"Domainid", b.Domainid}, {"Articles", ListOf(b.Articles)}});
}

namespace {

// The keys every page has: header, footer, thesorts, Articleurl, the ads and
// footercode.
void AddCommon(const domainConfig& domain, const PageCommon& c, const std::vector<sortsa>& sorts,
               std::vector<Value::Field>* out) {
  // The site footer goes out twice: inside header as text, which the engine escapes, and under
  // footer as HTML, printed as stored. The keywords are built from the same list as thesorts, so
  // both follow whichever categories the caller passes.
  out->emplace_back("header", ToValue(infos{c.title, c.footer, KeywordsOf(sorts)}));
  out->emplace_back("footer", Value::Html(c.footer));
  out->emplace_back("thesorts", ListOf(sorts));
  out->emplace_back("Articleurl", Value::Html(domain.url));
  out->emplace_back("bannerad", Value::Html(c.ad.Bannerad));
  out->emplace_back("rightad", Value::Html(c.ad.Rightad));
  out->emplace_back("contentad", Value::Html(c.ad.Contentad));
  out->emplace_back("footercode", Value::Html(c.footercode));
}

int64_t DomainId(const domainConfig& domain) { return common::IntOr(std::string_view(domain.id)); }

// The common part and the host's categories, from `rows` or read here.
common::Status ReadCommon(db::Connection& conn, const domainConfig& domain, SharedRows* rows, PageCommon* c,
                          std::vector<sortsa>* sorts, std::vector<List>* newest = nullptr) {
  const int64_t id = DomainId(domain);
  // After an error the out parameters may be partly filled; the callers return the status and drop
  // them.
  if (rows) {
    auto g = rows->GetGroup(conn);
    if (!g.ok()) return g.status();
    auto d = rows->GetDomain(conn, id);
    if (!d.ok()) return d.status();
    c->title = (*d)->title;
    c->footer = (*d)->footer;
    c->footercode = (*g)->footercode;
    c->ad = (*g)->ad;
    *sorts = (*d)->sorts;
    // The list is a copy by now, so writing this host's id text into it leaves the shared rows as
    // they were.
    for (sortsa& s : *sorts) s.Domainid = domain.id;
    if (newest) {
      auto n = rows->GetNewest(conn, id);
      if (!n.ok()) return n.status();
      *newest = **n;
    }
    return common::Status::Ok();
  }
  auto common_part = ReadPageCommon(conn, id);
  if (!common_part.ok()) return common_part.status();
  *c = std::move(common_part).value();
  auto read = get_sorts(conn, id, domain.id);
  if (!read.ok()) return read.status();
  *sorts = std::move(read).value();
  // Only the article page asks for these. The list page shows the newest of the domain it names,
  // which may be another one, and the home page gets them together with its links.
  if (newest) {
    auto n = NewestArticles(conn, id, kContentListSize);
    if (!n.ok()) return n.status();
    *newest = std::move(n).value();
  }
  return common::Status::Ok();
}

}  // namespace

common::Result<Value> HomeData(db::Connection& conn, const domainConfig& domain, SharedRows* rows) {
  const int64_t layout = domain.index_list_model;
  if (layout != 12 && layout != 13 && layout != 21) {
    // Refused before anything is read that would be thrown away.
    return common::Status::Invalid("home page: layout " + std::to_string(layout));
  }
  const int64_t id = DomainId(domain);
  PageCommon common_part;
  std::vector<sortsa> sorts;
  if (auto s = ReadCommon(conn, domain, rows, &common_part, &sorts); !s.ok()) return s;
  // Every article link of the page: kept with the shared rows, or read in
  // one statement.
  std::shared_ptr<const SharedRows::Home> kept;
  ArticlesByWord read_by_word;
  std::vector<List> read_newest;
  if (rows) {
    auto home = rows->GetHome(conn, id);
    if (!home.ok()) return home.status();
    // Holding the shared pointer keeps this object alive until the map is built; by_word and
    // indexlist below are references into it.
    kept = *std::move(home);
    // The links were read for these categories; ReadCommon's copy may be a
    // later one, so the page shows the categories the links belong to.
    sorts = kept->from->sorts;
    for (sortsa& s : sorts) s.Domainid = domain.id;
  } else {
    // One call fills both halves: the articles by category as its result, the newest ones through
    // the pointer.
    auto read = ReadHomeArticles(conn, id, sorts, &read_newest);
    if (!read.ok()) return read.status();
    read_by_word = std::move(read).value();
  }
  const ArticlesByWord& by_word = kept ? kept->by_word : read_by_word;
  const std::vector<List>& indexlist = kept ? kept->newest : read_newest;
  Value thelists;
  switch (domain.index_list_model) {
    case 12:
      thelists = ListOf(get_list12(sorts, by_word));
      break;
    case 13:
      thelists = ListOf(get_list13(sorts, by_word));
      break;
    case 21:
      thelists = ListOf(get_list21(sorts, by_word));
      break;
    default:
      return common::Status::Invalid("home page: layout " + std::to_string(domain.index_list_model));
  }
  std::vector<Value::Field> fields;
  // Has to come after the exchange of sorts above, so that thesorts and the keywords name the same
  // categories thelists was laid out from.
  AddCommon(domain, common_part, sorts, &fields);
  fields.emplace_back("indexlist", ListOf(indexlist));
  fields.emplace_back("thelists", std::move(thelists));
  return Value::Map(std::move(fields));
}

common::Result<Value> ListData(db::Connection& conn, const domainConfig& domain, const ListQuery& q, SharedRows* rows) {
  const int64_t id = DomainId(domain);
  PageCommon common_part;
  std::vector<sortsa> sorts;
  std::vector<List> conlist;
  if (rows) {
    if (auto s = ReadCommon(conn, domain, rows, &common_part, &sorts); !s.ok()) return s;
    auto total = rows->CategoryTotal(conn, q.w, q.d);
    if (!total.ok()) return total.status();
    common_part.total = *total;
    auto other = rows->GetDomain(conn, q.d);
    if (!other.ok()) return other.status();
    // The name comes from domain d, which need not be the host's, so `sorts` cannot answer this.
    // Wordid is text and is compared as a number; the first match wins, and without one the page
    // ends in NotFound below.
    for (const sortsa& s : (*other)->sorts) {
      if (common::IntOr(std::string_view(s.Wordid)) == q.w) {
        common_part.nowsort = s.Sortname;
        common_part.category_exists = true;
        break;
      }
    }
    auto newest = rows->GetNewest(conn, q.d);
    if (!newest.ok()) return newest.status();
    conlist = **newest;
  } else {
    // This one call brings the common part, the total, the category's name and whether it exists;
    // the other branch gathers the same fields one by one.
    auto read = ReadListCommon(conn, id, q.w, q.d);
    if (!read.ok()) return read.status();
    common_part = std::move(read).value();
    auto s = get_sorts(conn, id, domain.id);
    if (!s.ok()) return s.status();
    sorts = std::move(s).value();
    auto n = NewestArticles(conn, q.d, kContentListSize);
    if (!n.ok()) return n.status();
    conlist = std::move(n).value();
  }
  // Decided before the articles are read. A total of 0 is no reason to refuse: an existing
  // category without articles still gives a page with an empty thelist.
  if (!common_part.category_exists) {
    return common::Status::NotFound("list: no category " + std::to_string(q.w) + " of domain " + std::to_string(q.d));
  }
  auto thelist = rows ? rows->CategoryPage(conn, q.page, q.w, q.d) : sortlist(conn, q.page, q.w, q.d);
  if (!thelist.ok()) return thelist.status();
  std::vector<Value::Field> fields;
  AddCommon(domain, common_part, sorts, &fields);
  fields.emplace_back("thelist", ListOf(*thelist));
  // The total counts the whole category, not this page: 65 articles at 30 a page make 3 pages,
  // whichever page was asked for.
  fields.emplace_back("paginator", PaginatorValue(Paginator(q.page, kPerPage, common_part.total)));
  fields.emplace_back("Nowsort", common_part.nowsort);
  fields.emplace_back("w", q.w_text);
  fields.emplace_back("d", q.d_text);
  fields.emplace_back("conlist", ListOf(conlist));
  return Value::Map(std::move(fields));
}

common::Result<Value> ArticleData(db::Connection& conn, const domainConfig& domain, int64_t article_id,
                                  int64_t* article_domain, SharedRows* rows) {
  const int64_t id = DomainId(domain);
  // Read first, so an unknown id costs no further reads. A failed query is an error of the result,
  // while an id without a row is an empty optional inside a good result and becomes NotFound. The
  // host's id is passed because category and neighbours are looked up in the host's domain, not
  // the article's own.
  auto article = get_txt(conn, article_id, id, domain.id, article_domain);
  if (!article.ok()) return article.status();
  if (!article->has_value()) return common::Status::NotFound("article " + std::to_string(article_id));
  PageCommon common_part;
  std::vector<sortsa> sorts;
  std::vector<List> conlist;
  if (auto s = ReadCommon(conn, domain, rows, &common_part, &sorts, &conlist); !s.ok()) return s;
  const txt& t = **article;
  std::vector<Value::Field> fields;
  AddCommon(domain, common_part, sorts, &fields);
  fields.emplace_back("txt", ToValue(t));
  // The body is there twice: as Txt inside the txt record, where it is plain text and gets
  // escaped, and here as HTML, which prints as markup.
  fields.emplace_back("content", Value::Html(t.Txt));
  fields.emplace_back("conlist", ListOf(conlist));
  return Value::Map(std::move(fields));
}

}  // namespace quillon
