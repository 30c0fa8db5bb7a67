// The three pages end to end below the socket: rows in a fresh database,
// the domain map filled by a refresh scan, small templates that print every
// key, and requests through the route table.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/net/testing/raw_client.h"
#include "common/text.h"
#include "kernel/cache/page_cache_service.h"
#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"
#include "kernel/http/page_server.h"
#include "kernel/http/request.h"
#include "kernel/pages/page_cache_layer.h"
#include "kernel/pages/routes.h"
#include "kernel/template/template_set.h"
#include "support/manual_clock.h"
#include "support/test_db.h"

namespace quillon {
namespace {

// Every value is printed as "|key=value", the form Field cuts apart, so a new key needs a name no
// other key of the same template has. F and footer print the same stored footer, once as text and
// once as HTML, which lets a test see the escaping.
constexpr const char* kCommon =
    "{{define \"common\"}}|T={{.header.Title}}|F={{.header.Footer}}|K={{.header.Keywords}}|footer={{.footer}}"
    "|S={{range .thesorts}}{{.Wordid}}:{{.Domainid}}:{{.Sortname}};{{end}}|U={{.Articleurl}}"
    "|A={{.bannerad}}/{{.rightad}}/{{.contentad}}|C={{.footercode}}{{end}}";

// Prints one "[left/right]" per row, each side as name and article count, and nothing for a side
// whose flag is false. "[x:10/]" is thus a row with only its left column filled. The closing bar
// ends the last field.
constexpr const char* kIndex12 =
    "{{template \"common\" .}}|I={{range .indexlist}}{{.ID}},{{end}}"
    "|L={{range .thelists}}[{{if .Left}}{{.Lsortname}}:{{len .Larticles}}{{end}}/"
    "{{if .Right}}{{.Rsortname}}:{{len .Rarticles}}{{end}}]{{end}}|";

// The left column prints its ids as well, so the order of articles and the word and domain ids can
// be checked there; middle and right give only name and count.
constexpr const char* kIndex13 =
    "{{template \"common\" .}}|L={{range .thelists}}[{{if .Left}}{{.Lsortname}}:{{.Lwordid}}:{{.Ldomainid}}:"
    "{{range .Larticles}}{{.ID}},{{end}}{{end}}/{{if .Middle}}{{.Msortname}}:{{len .Marticles}}{{end}}/"
    "{{if .Right}}{{.Rsortname}}:{{len .Rarticles}}{{end}}]{{end}}|";

// The space between the two halves of a pair is printed whether or not they are filled, so "(9 )"
// is a pair with article 9 on the left and none on the right.
constexpr const char* kIndex21 =
    "{{template \"common\" .}}|L={{range .thelists}}[{{.Sortname}}:{{.Wordid}}:{{.Domainid}}:"
    "{{range .Articles}}({{if .Left}}{{.Lefts.ID}}{{end}} {{if "
    ".Right}}{{.Rights.Name}}@{{.Rights.Date}}{{end}}){{end}}]"
    "{{end}}|";

// P reads pages/totalpages/currpage/firstpage/lastpage. In the results below, firstpage is the
// page before the current one, not under 1, and lastpage the page after it, even past the end:
// page 3 of 3 prints "1,2,3,/3/3/2/4".
constexpr const char* kList =
    "{{template \"common\" .}}|N={{.Nowsort}}|w={{.w}}|d={{.d}}|L={{range .thelist}}{{.ID}},{{end}}"
    "|P={{range .paginator.pages}}{{.}},{{end}}/{{.paginator.totalpages}}/{{.paginator.currpage}}/"
    "{{.paginator.firstpage}}/{{.paginator.lastpage}}|CL={{range .conlist}}{{.ID}},{{end}}|";

// X joins thirteen values with slashes, so an empty one shows as two slashes in a row: "/false///"
// is a Pre of false with no Preid and no Pretitle.
constexpr const char* kContent =
    "{{template \"common\" .}}|X={{with .txt}}{{.Title}}/{{.Date}}/{{.Is_reprint}}/{{.Reprint_url}}/{{.Sortname}}/"
    "{{.Wordid}}/{{.Domainid}}/{{.Pre}}/{{.Preid}}/{{.Pretitle}}/{{.Next}}/{{.Nextid}}/{{.Nexttitle}}{{end}}"
    "|B={{.content}}|CL={{range .conlist}}{{.ID}},{{end}}|";

// The value after "|key=" up to the next "|".
std::string Field(const std::string& body, const std::string& key) {
  // The leading bar is part of the marker, so asking for "L" does not stop at "|CL=". A key that
  // is not printed gives "<missing L>" instead of an empty string, which would pass for an empty
  // value.
  const std::string marker = "|" + key + "=";
  const size_t at = body.find(marker);
  if (at == std::string::npos) return "<missing " + key + ">";
  const size_t from = at + marker.size();
  return body.substr(from, body.find('|', from) - from);
}

// Gives each test the database of its base class, a domain map that stays empty until Scan is
// called, and the templates above. Rows are added first, then Scan, then Get; a domain added after
// the last Scan is not served.
class PagesTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The broken template loads without an error, since the assertion below holds, and fails only
    // when rendered: Title is a text and has no field to descend into. That gives the tests a
    // failure in the middle of rendering.
    auto set = tmpl::TemplateSet::LoadFiles({{"common.html", kCommon},
                                             {"index12.html", kIndex12},
                                             {"index13.html", kIndex13},
                                             {"index21.html", kIndex21},
                                             {"list.html", kList},
                                             {"content.html", kContent},
                                             {"broken.html", "{{.header.Title.Nope}}"}});
    ASSERT_TRUE(set.ok()) << set.status().message();
    templates_ = *set;
  }

  int64_t AddDomain(const std::string& name, int model, const std::string& index_tem = "",
                    const std::string& content_tem = "content.html") {
    // Without a name given, model 13 picks "index13.html". The tests that pass a name do so to
    // pair a layout with a template that does not belong to it or was not loaded.
    const std::string tem = index_tem.empty() ? "index" + std::to_string(model) + ".html" : index_tem;
    auto r = pool().Execute(
        "INSERT INTO `domains` (`domain`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,`title`,"
        "`footer`,`work`) VALUES (?,?,?,?,?,?,?,?,'yes')",
        {name, tem, "list.html", content_tem, "http://www." + name + "/news?id=", model, "站点" + name,
         "<i>foot " + name + "</i>"});
    EXPECT_TRUE(r.ok()) << r.status().message();
    // A failed insert returns 0 after the expectation has been recorded, so the test runs on and
    // fails with the database's message.
    return r.ok() ? static_cast<int64_t>(r->insert_id) : 0;
  }
  void AddSort(int64_t domain, int64_t word, const std::string& name) {
    auto r = pool().Execute("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (?,?,?)", {word, domain, name});
    ASSERT_TRUE(r.ok()) << r.status().message();
  }
  int64_t AddArticle(int64_t domain, int64_t word, const std::string& title, bool repost = false) {
    // The day is the same for every article, so expected strings can spell it out, and the tests'
    // newest-first order has to come from the ids. Both arms of the last choice are written as
    // db::Param because a text and a null have no common type of their own.
    auto r = pool().Execute(
        "INSERT INTO `article` (`date`,`word_id`,`domain_id`,`is_reprint`,`title`,`txt`,`reprint_url`) "
        "VALUES ('2026-03-04',?,?,?,?,?,?)",
        {word, domain, repost ? 1 : 0, title, "<p>body of " + title + "</p>",
         repost ? db::Param("http://www.src.test/news?id=9&x=1") : db::Param(nullptr)});
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? static_cast<int64_t>(r->insert_id) : 0;
  }
  // Fills the domain map the way the refresh loop does.
  void Scan() {
    // The kernel state lasts for this one scan, but map_ is the fixture's, so a second Scan
    // updates the same map and can drop domains that have gone.
    KernelState state(&pool());
    ASSERT_TRUE(GetDomainsOnce(state, map_).ok());
  }
  // Built anew for each request, so a test that changes cache_ or rows_ sees the change with its
  // next Get.
  SiteView Site() {
    SiteView v;
    v.domains = &map_;
    v.pool = &pool();
    v.templates = templates_;
    v.cache = cache_;
    v.rows = rows_;
    return v;
  }
  static http::Request MakeRequest(const std::string& host, const std::string& target,
                                   const std::string& method = "GET") {
    http::Request r;
    r.method = method;
    r.host = host;
    // Without a question mark the search gives npos, and substr(0, npos) is the whole target. The
    // path is decoded here but the query is kept as sent, so a bad escape such as "%zz" reaches
    // the code under test. The decoded path is dereferenced unchecked: a test's path must be
    // decodable.
    const size_t q = target.find('?');
    r.path = *http::PercentDecode(target.substr(0, q), false);
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    return r;
  }
  http::Response Get(const std::string& host, const std::string& target, const std::string& method = "GET") {
    return Route(MakeRequest(host, target, method), Site());
  }

  DomainMap map_;
  std::shared_ptr<const tmpl::TemplateSet> templates_;
  PageCache* cache_ = nullptr;  // none: every page from the database
  SharedRows* rows_ = nullptr;
};

TEST_F(PagesTest, HomePageLayoutTwelveAndCommonKeys) {
  const int64_t a = AddDomain("a.test", 12);
  const int64_t other = AddDomain("b.test", 12);
  AddSort(a, 11, "甲");
  AddSort(a, 12, "乙");
  AddSort(a, 13, "丙");
  AddSort(other, 11, "other");
  // Collected in insertion order, so reading it backwards gives the newest first. The other
  // domain's article is left out on purpose: it must not show up in this host's list.
  std::vector<int64_t> ids;
  // Twelve articles in one category, two more than its column shows: the column is expected to
  // print 10, while the list of newest articles still has all of them.
  for (int i = 0; i < 12; ++i) ids.push_back(AddArticle(a, 11, "a" + std::to_string(i)));
  ids.push_back(AddArticle(a, 12, "b0"));
  AddArticle(other, 11, "other domain");
  ids.push_back(AddArticle(a, 99, "not a category"));
  // Two ad rows are stored, and the page has to show the later one; "old" in the output would mean
  // the wrong row was picked.
  ASSERT_TRUE(pool().Execute("INSERT INTO `ad` (`bannerad`,`rightad`,`contentad`) VALUES ('old','old','old')").ok());
  ASSERT_TRUE(pool()
                  .Execute("INSERT INTO `ad` (`bannerad`,`rightad`,`contentad`) VALUES "
                           "('<b>ban</b>','<b>right</b>','<b>in</b>')")
                  .ok());
  ASSERT_TRUE(pool().Execute("UPDATE `footers` SET `footercode`='<script>stat()</script>' WHERE `id`=1").ok());
  Scan();

  testing::internal::CaptureStdout();
  const http::Response r = Get("a.test", "/");
  // The host line is printed as the request is taken, before the server's
  // log line for it.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a.test\n");
  EXPECT_EQ(r.console_note, "");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(Field(r.body, "T"), "站点a.test");
  EXPECT_EQ(Field(r.body, "F"), "&lt;i&gt;foot a.test&lt;/i&gt;");  // plain text: escaped
  EXPECT_EQ(Field(r.body, "footer"), "<i>foot a.test</i>");         // HTML: as stored
  // The keywords run against the order of the categories: stored as 11, 12, 13, they print as 13,
  // 12, 11.
  EXPECT_EQ(Field(r.body, "K"), "丙,乙,甲");
  EXPECT_EQ(Field(r.body, "S"),
            "11:" + std::to_string(a) + ":甲;12:" + std::to_string(a) + ":乙;13:" + std::to_string(a) + ":丙;");
  EXPECT_EQ(Field(r.body, "U"), "http://www.a.test/news?id=");
  EXPECT_EQ(Field(r.body, "A"), "<b>ban</b>/<b>right</b>/<b>in</b>");
  EXPECT_EQ(Field(r.body, "C"), "<script>stat()</script>");
  std::string newest;
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) newest += std::to_string(*it) + ",";
  EXPECT_EQ(Field(r.body, "I"), newest);
  // Three categories make two rows. The odd one stands alone in the first row, on the left, and
  // the other two share the second; the last has no articles but is still a filled column, so it
  // prints a 0 rather than nothing.
  EXPECT_EQ(Field(r.body, "L"), "[甲:10/][乙:1/丙:0]");

  EXPECT_EQ(Get("a.test", "/index.html").body, r.body);
}

// Three categories again, in the two other layouts. In layout 13 they do not fill one row: the
// first row holds two and leaves its right side open, and the third starts a row of its own. In
// layout 21 each category is a block with its articles in pairs.
TEST_F(PagesTest, HomePageLayoutsThirteenAndTwentyOne) {
  const int64_t d13 = AddDomain("c.test", 13);
  const int64_t d21 = AddDomain("d.test", 21);
  for (int64_t d : {d13, d21}) {
    AddSort(d, 1, "one");
    AddSort(d, 2, "two");
    AddSort(d, 3, "three");
  }
  std::vector<int64_t> c13, c21;
  for (int i = 0; i < 3; ++i) c13.push_back(AddArticle(d13, 1, "x"));
  // Seven articles split into four on the left and three on the right, read downwards. Pair i
  // joins the i-th and the (i+4)-th newest: n6 with n2, n5 with n1, n4 with n0, and n3 with
  // nothing.
  for (int i = 0; i < 7; ++i) c21.push_back(AddArticle(d21, 1, "n" + std::to_string(i)));
  AddArticle(d21, 3, "three's");
  Scan();

  const std::string ds13 = std::to_string(d13);
  EXPECT_EQ(Field(Get("c.test", "/").body, "L"), "[one:1:" + ds13 + ":" + std::to_string(c13[2]) + "," +
                                                     std::to_string(c13[1]) + "," + std::to_string(c13[0]) +
                                                     ",/two:0/][three:3:" + ds13 + "://]");

  // Seven articles: newest four down the left, the other three on the right.
  const std::string ds21 = std::to_string(d21);
  auto id = [&](int i) { return std::to_string(c21[i]); };
  // The id of the article in category three is not kept; it was inserted straight after the seven,
  // so it is the last of them plus one.
  EXPECT_EQ(Field(Get("d.test", "/").body, "L"), "[one:1:" + ds21 + ":(" + id(6) + " n2@2026-03-04)(" + id(5) +
                                                     " n1@2026-03-04)(" + id(4) + " n0@2026-03-04)(" + id(3) +
                                                     " )][two:2:" + ds21 + ":][three:3:" + ds21 + ":(" +
                                                     std::to_string(c21.back() + 1) + " )]");
}

TEST_F(PagesTest, HomePageEdgeCases) {
  // Both name a template that is loaded, so the layout number is the only thing wrong with them.
  // HomeData refuses 0 and 22, and the answer is expected to be an empty page with 200, not an
  // error status.
  AddDomain("zero.test", 0, "index12.html");
  AddDomain("bad.test", 22, "index12.html");
  // A domain without categories, whose one article names a category that does not exist. The page
  // must still render, with the lists empty and the ad slots blank.
  const int64_t empty = AddDomain("empty.test", 12);
  AddArticle(empty, 5, "uncategorised");
  Scan();

  for (const char* host : {"zero.test", "bad.test"}) {
    SCOPED_TRACE(host);
    const http::Response r = Get(host, "/");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "");
  }
  const http::Response r = Get("empty.test", "/");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Field(r.body, "S"), "");
  EXPECT_EQ(Field(r.body, "K"), "");
  EXPECT_EQ(Field(r.body, "L"), "");
  EXPECT_EQ(Field(r.body, "A"), "//");  // no ad row
  EXPECT_EQ(Field(r.body, "C"), "");
}

// The Host header in the stored form: lower case, no port, no trailing dot;
// an internationalised name by its ASCII form (or, sent raw, converted).
TEST_F(PagesTest, HostsAreMatchedInTheStoredForm) {
  AddDomain("site.test", 12);
  AddDomain("xn--fsqu00a.xn--fiqs8s", 12);
  Scan();
  struct Case {
    const char* host;
    int status;
  };
  const Case cases[] = {
      {"site.test", 200},
      {"www.site.test", 200},
      {"site.test:8080", 200},
      {"www.site.test:80", 200},
      {"Site.TEST", 200},
      {"site.test.", 200},
      {"WWW.Site.Test.:8080", 200},
      {"xn--fsqu00a.xn--fiqs8s", 200},
      {"www.XN--FSQU00A.xn--fiqs8s:80", 200},
      {"例子.中国", 200},
      {"m.site.test", 404},
      {"www.www.site.test", 404},
      {"", 404},
      {"site.test..", 404},
      {"site..test", 404},
      {"other.test", 404},
      {"site.test:", 200},
      {"[::1]:8080", 404},
      {"x_y.test", 404},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.host);
    const http::Response r = Get(tc.host, "/");
    EXPECT_EQ(r.status, tc.status);
    if (tc.status != 200) {
      EXPECT_EQ(r.body, "");
    }
  }
}

// A Host header that is no host name is the client's fault: 400 on every
// route, never 500, and nothing is looked up with it.
TEST_F(PagesTest, MalformedHostHeadersAnswer400) {
  AddDomain("site.test", 12);
  Scan();
  // Each step adds the two bytes of one combining mark, so 2048 of them make the 4096 bytes. It is
  // valid UTF-8 and still no host name.
  std::string combining;
  while (combining.size() < 4096) combining += "\xcc\x81";  // U+0301, 4 KiB of it
  // The entry with the zero byte is built with an explicit length of 10, as the nine letters of
  // the name would otherwise be all that is left of it. One byte over kMaxHostBytes is refused
  // here; the last line of the test shows that exactly kMaxHostBytes still counts as a name.
  const std::string cases[] = {
      combining,
      "a" + combining,
      std::string(kMaxHostBytes + 1, 'a'),
      "site.test:80x",
      "site.test:123456",
      "site.test:80:80",
      "site test",
      "site.test/x",
      "user@site.test",
      std::string("site.test\0", 10),
      "site.test\r",
      "\xff\xfe.test",
      "[::1",
      "[::1]x",
      "[zz::1]",
      "[]",
  };
  for (const std::string& host : cases) {
    SCOPED_TRACE(testing::PrintToString(host.substr(0, 40)));
    // A page, a generated text, an article and a static file: the host has to be judged before the
    // route is chosen, or these would answer differently.
    for (const char* target : {"/", "/robots.txt", "/news?id=1", "/static/x.css"}) {
      const http::Response r = Get(host, target);
      EXPECT_EQ(r.status, 400) << target;
      EXPECT_EQ(r.body, "");
    }
  }
  EXPECT_EQ(Get(std::string(kMaxHostBytes, 'a'), "/").status, 404);  // long, but a name
}

// Until the first scan no host is known yet: "come back", not "gone".
TEST_F(PagesTest, BeforeTheFirstScanEveryPageIs503) {
  // The row is already in the database, but the map is still empty. An empty map must give 503
  // with Retry-After; once a scan has filled it, the same unknown host is a plain 404.
  AddDomain("site.test", 12);
  for (const char* target : {"/", "/list?w=1&d=1", "/news?id=1"}) {
    const http::Response r = Get("site.test", target);
    EXPECT_EQ(r.status, 503) << target;
    ASSERT_EQ(r.headers.size(), 1u);
    EXPECT_EQ(r.headers[0].first, "Retry-After");
  }
  Scan();
  EXPECT_EQ(Get("site.test", "/").status, 200);
  EXPECT_EQ(Get("other.test", "/").status, 404);
}

// 65 articles make two full pages of 30 and a last one of 5. Each is followed by one of another
// category, so the ids on a page have gaps and a query that forgot the category would be noticed.
TEST_F(PagesTest, ListPagePagesThroughACategory) {
  const int64_t a = AddDomain("a.test", 12);
  AddSort(a, 7, "七");
  std::vector<int64_t> ids;
  for (int i = 0; i < 65; ++i) {
    ids.push_back(AddArticle(a, 7, "t"));
    AddArticle(a, 8, "another category");
  }
  Scan();
  const std::string base = "/list?w=7&d=" + std::to_string(a);
  // Counts back from the newest: page_ids(60, 5) takes the indexes 4, 3, 2, 1 and 0, the five
  // oldest, which are what is left for page 3.
  auto page_ids = [&](int from, int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += std::to_string(ids[ids.size() - 1 - from - i]) + ",";
    return s;
  };

  const http::Response first = Get("a.test", base);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(Field(first.body, "L"), page_ids(0, 30));
  EXPECT_EQ(Field(first.body, "N"), "七");
  EXPECT_EQ(Field(first.body, "w"), "7");
  EXPECT_EQ(Field(first.body, "d"), std::to_string(a));
  EXPECT_EQ(Field(first.body, "P"), "1,2,3,/3/1/1/2");
  EXPECT_EQ(Field(first.body, "T"), "站点a.test");

  struct Case {
    const char* page;
    std::string ids;
    const char* paginator;
  };
  // Pages below 1 show the first page. A page past the end gives an empty list, while the
  // paginator stays on the last one, 3. The largest 64-bit number is there for the offset:
  // multiplied by 30 it does not fit, and the answer must be the same as for page 4.
  const Case cases[] = {
      {"&page=2", page_ids(30, 30), "1,2,3,/3/2/1/3"},     {"&page=3", page_ids(60, 5), "1,2,3,/3/3/2/4"},
      {"&page=", page_ids(0, 30), "1,2,3,/3/1/1/2"},       {"&page=0", page_ids(0, 30), "1,2,3,/3/1/1/2"},
      {"&page=-4", page_ids(0, 30), "1,2,3,/3/1/1/2"},     {"&page=4", "", "1,2,3,/3/3/2/4"},
      {"&page=9223372036854775807", "", "1,2,3,/3/3/2/4"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.page);
    const http::Response r = Get("a.test", base + tc.page);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(Field(r.body, "L"), tc.ids);
    EXPECT_EQ(Field(r.body, "P"), tc.paginator);
  }
}

// The page is asked of one host about another domain's category. Title and keywords must be the
// host's, while the category name, its articles and the newest list belong to the domain named by
// d.
TEST_F(PagesTest, ListPageShowsTheNamedCategoryUnderTheHostsHeader) {
  const int64_t a = AddDomain("a.test", 12);
  const int64_t b = AddDomain("b.test", 12);
  AddSort(a, 1, "mine");
  AddSort(b, 2, "theirs");
  const int64_t theirs = AddArticle(b, 2, "their article");
  // Its category is not in the other domain's list of categories, yet it belongs in that domain's
  // newest articles; being the later one, it comes first in CL but not at all in L.
  const int64_t other = AddArticle(b, 3, "their other article");
  AddArticle(a, 1, "my article");
  Scan();
  const http::Response r = Get("a.test", "/list?w=2&d=" + std::to_string(b));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Field(r.body, "T"), "站点a.test");
  EXPECT_EQ(Field(r.body, "K"), "mine");
  EXPECT_EQ(Field(r.body, "N"), "theirs");
  EXPECT_EQ(Field(r.body, "L"), std::to_string(theirs) + ",");
  EXPECT_EQ(Field(r.body, "CL"), std::to_string(other) + "," + std::to_string(theirs) + ",");

  // A category with no articles yet is a page; a category its domain does
  // not have is none.
  AddSort(a, 9, "empty");
  const http::Response empty = Get("a.test", "/list?w=9&d=" + std::to_string(a));
  ASSERT_EQ(empty.status, 200);
  EXPECT_EQ(Field(empty.body, "N"), "empty");
  EXPECT_EQ(Field(empty.body, "L"), "");
  EXPECT_EQ(Field(empty.body, "P"), "/0/1/1/2");
  EXPECT_EQ(Get("a.test", "/list?w=555&d=" + std::to_string(a)).status, 404);
  EXPECT_EQ(Get("a.test", "/list?w=2&d=" + std::to_string(a)).status, 404);  // b's category, named as a's
}

// Values that are not numbers are the client's fault (400); numbers that
// name nothing are gone for good (404). Neither touches the database's rows.
TEST_F(PagesTest, BadRequestValuesAnswer400AndMissingRows404) {
  const int64_t a = AddDomain("a.test", 12);
  AddSort(a, 1, "k");
  const int64_t id = AddArticle(a, 1, "t");
  Scan();
  // The same host, category and article have to work first; otherwise a 404 or 400 below could
  // come from the setup and not from the value under test.
  ASSERT_EQ(Get("a.test", "/list?w=1&d=" + std::to_string(a)).status, 200);
  ASSERT_EQ(Get("a.test", "/news?id=" + std::to_string(id)).status, 200);
  const std::string list = "/list?w=1&d=" + std::to_string(a);
  struct Case {
    std::string target;
    int status;
  };
  // The line runs between form and meaning. A number with twenty digits does not fit 64 bits and
  // is 400 like any text, while -1 is a proper number that names no row and is 404. "%27" and
  // "%20" stand for a quote and a space, so once decoded those values are no numbers either.
  const Case cases[] = {
      {"/list", 400},
      {"/list?w=1", 400},
      {"/list?d=1", 400},
      {"/list?w=&d=1", 400},
      {"/list?w=x&d=1", 400},
      {"/list?w=1&d=1.0", 400},
      {"/list?w=1%27&d=1", 400},
      {"/list?w=1%20OR%201=1&d=1", 400},
      {"/list?w=1&d=99999999999999999999", 400},
      {list + "&page=abc", 400},
      {list + "&page=1.5", 400},
      {list + "&page=99999999999999999999", 400},
      {"/list?w=1&d=999", 404},
      {"/list?w=-1&d=" + std::to_string(a), 404},
      {"/news", 400},
      {"/news?id=", 400},
      {"/news?id=abc", 400},
      {"/news?id=1;DROP", 400},
      {"/news?id=99999999999999999999", 400},
      {"/news?id=%zz", 400},
      {"/news?id=-1", 404},
      {"/news?id=987654", 404},
      {"/link?id=987654", 404},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.target);
    const http::Response r = Get("a.test", tc.target);
    EXPECT_EQ(r.status, tc.status);
    EXPECT_EQ(r.body, "");
  }
  // The article is still there after the requests that carried SQL in their values.
  EXPECT_EQ(pool().Query("SELECT COUNT(*) FROM `article`")->rows[0].Text(0), "1");
}

// An article of one domain is asked for under another host. The page has to take the category's
// name, the domain id and both neighbours from the host's domain, matching on the category number
// 40 that both domains use; only the article's own text comes from elsewhere.
TEST_F(PagesTest, ArticlePageWithNeighboursFromTheHostsDomain) {
  const int64_t d2 = AddDomain("two.test", 12);
  const int64_t d5 = AddDomain("five.test", 12);
  AddSort(d5, 40, "四十");
  AddSort(d2, 40, "domain two's name");
  const int64_t p = AddArticle(d5, 40, "previous <one>");
  const int64_t o = AddArticle(d5, 41, "other category");
  AddArticle(d2, 40, "same category, other domain");
  // Its place in the insertion order matters: the host's own article of category 40 before it is
  // the expected previous one and the one after it the expected next. The neighbours by id are
  // from the wrong domain on both sides and have to be passed over.
  const int64_t shown = AddArticle(d2, 40, "from domain two");
  AddArticle(d2, 40, "same category, other domain, later");
  const int64_t n = AddArticle(d5, 40, "next one");
  Scan();

  const std::string target = "/news?id=" + std::to_string(shown);
  const http::Response r = Get("five.test", target);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(Field(r.body, "X"), "from domain two/2026-03-04/false//四十/40/" + std::to_string(d5) + "/true/" +
                                    std::to_string(p) + "/previous &lt;one&gt;/true/" + std::to_string(n) +
                                    "/next one");
  EXPECT_EQ(Field(r.body, "B"), "<p>body of from domain two</p>");
  EXPECT_EQ(Field(r.body, "T"), "站点five.test");
  EXPECT_EQ(Field(r.body, "CL"), std::to_string(n) + "," + std::to_string(o) + "," + std::to_string(p) + ",");

  // The ten article paths are one page.
  for (const char* path : {"/info", "/read", "/thread", "/topic", "/view", "/book", "/tid", "/link", "/articles"}) {
    // Cuts the five characters of "/news" and keeps "?id=..." for the other paths.
    EXPECT_EQ(Get("five.test", path + target.substr(5)).body, r.body) << path;
  }

  // The newest of its category has no next, the oldest no previous.
  EXPECT_EQ(Field(Get("five.test", "/news?id=" + std::to_string(n)).body, "X"),
            "next one/2026-03-04/false//四十/40/" + std::to_string(d5) + "/true/" + std::to_string(p) +
                "/previous &lt;one&gt;/false//");
  EXPECT_EQ(Field(Get("five.test", "/news?id=" + std::to_string(p)).body, "X"),
            "previous &lt;one&gt;/2026-03-04/false//四十/40/" + std::to_string(d5) + "/false///true/" +
                std::to_string(n) + "/next one");
}

// Neither category number has a name in the domain, so Sortname prints empty and the page is still
// made. With no second article in the category, both neighbour flags are false and their ids and
// titles blank.
TEST_F(PagesTest, ArticlePageAloneInItsCategoryAndReposts) {
  const int64_t a = AddDomain("a.test", 12);
  const int64_t single = AddArticle(a, 3, "alone");
  const int64_t repost = AddArticle(a, 4, "reposted", /*repost=*/true);
  Scan();
  EXPECT_EQ(Field(Get("a.test", "/news?id=" + std::to_string(single)).body, "X"),
            "alone/2026-03-04/false///3/" + std::to_string(a) + "/false///false//");
  // Reprint_url is plain text: escaped where it lands.
  EXPECT_EQ(
      Field(Get("a.test", "/news?id=" + std::to_string(repost)).body, "X"),
      "reposted/2026-03-04/true/http://www.src.test/news?id=9&amp;x=1//4/" + std::to_string(a) + "/false///false//");
}

TEST_F(PagesTest, RenderFailuresAnswer500AndAnUnreachableDatabase503) {
  // The domain's index template was never loaded and its article template breaks while rendering,
  // but the list template is sound. The 200 for the list shows that one page's failure does not
  // take the host's other pages down.
  const int64_t a = AddDomain("a.test", 12, "no-such-template.html", "broken.html");
  const int64_t id = AddArticle(a, 1, "t");
  AddSort(a, 1, "k");
  Scan();
  EXPECT_EQ(Get("a.test", "/").status, 500);                               // template not loaded
  EXPECT_EQ(Get("a.test", "/news?id=" + std::to_string(id)).status, 500);  // fails while rendering
  EXPECT_EQ(Get("a.test", "/list?w=1&d=" + std::to_string(a)).status, 200);

  // A database that cannot be reached: every page 503 with Retry-After, the
  // next request too.
  common::ConnectionParams down = database().params();
  // Port 1 on the local machine is expected to refuse connections, so the pool fails quickly. The
  // domain map was filled before, so the host is known and the 503 comes from the rows that cannot
  // be read.
  down.host = "127.0.0.1";
  down.port = "1";
  db::Pool dead(down);
  SiteView v = Site();
  v.pool = &dead;
  for (const char* target : {"/", "/list?w=1&d=1", "/news?id=1"}) {
    http::Request req;
    req.method = "GET";
    req.host = "a.test";
    const std::string t = target;
    req.path = t.substr(0, t.find('?'));
    if (t.find('?') != std::string::npos) req.raw_query = t.substr(t.find('?') + 1);
    const http::Response r = Route(req, v);
    EXPECT_EQ(r.status, 503) << target;
    ASSERT_EQ(r.headers.size(), 1u) << target;
    EXPECT_EQ(r.headers[0].first, "Retry-After");
    EXPECT_EQ(r.headers[0].second, std::to_string(kRetryAfterSeconds));
  }
}

// Each host answers its own IndexNow key, under both of its names, and no
// other key (another host's, or one of the right form).
TEST_F(PagesTest, EachHostServesItsOwnIndexNowKey) {
  const int64_t a = AddDomain("a.test", 12);
  const int64_t b = AddDomain("b.test", 12);
  // One key per domain, of the same shape and length, so a refusal cannot come from the form of
  // the key. The table is filled before the scan.
  database().Exec("INSERT INTO `push_hosts` (`domain_id`,`indexnow_key`) VALUES (" + std::to_string(a) +
                  ",'aaaaKey-0001')," + "(" + std::to_string(b) + ",'bbbbKey-0002')");
  Scan();
  struct Case {
    const char* host;
    const char* target;
    int status;
  };
  const Case cases[] = {
      {"a.test", "/aaaaKey-0001.txt", 200},       {"www.a.test", "/aaaaKey-0001.txt", 200},
      {"a.test", "/bbbbKey-0002.txt", 404},       {"b.test", "/bbbbKey-0002.txt", 200},
      {"a.test", "/aaaaKey-0002.txt", 404},       {"a.test", "/aaaaKey-0001.txt.txt", 404},
      {"unknown.test", "/aaaaKey-0001.txt", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host) + c.target);
    const http::Response r = Get(c.host, c.target);
    EXPECT_EQ(r.status, c.status);
    if (c.status == 200) {
      // Drops the slash and the ".txt": the twelve characters between them are the key, and they
      // are the whole body.
      EXPECT_EQ(r.body, std::string(c.target).substr(1, 12));
      EXPECT_EQ(r.content_type, "text/plain; charset=utf-8");
    }
  }
}

TEST_F(PagesTest, MethodsAndPathsByRoute) {
  const int64_t a = AddDomain("a.test", 12);
  AddSort(a, 1, "k");
  const int64_t id = AddArticle(a, 1, "t");
  Scan();
  const std::string article = "/news?id=" + std::to_string(id);
  struct Case {
    const char* method;
    std::string target;
    int status;
  };
  // Three answers in a set order: a method the server does not know is 501 on any path, an unknown
  // path is 404 for any method it does know, and only a known path with the wrong method is 405.
  const Case cases[] = {
      {"GET", "/nope", 404},
      {"GET", "/news/1", 404},
      {"GET", "/index.htm", 404},
      {"GET", "/config.txt", 404},
      {"GET", "/static/x.css", 404},  // no folder in this view
      {"HEAD", "/", 200},
      {"HEAD", article, 200},
      {"HEAD", "/news?id=987654", 404},
      {"HEAD", "/nope", 404},
      {"POST", "/", 405},
      {"POST", "/list?w=1&d=1", 405},
      {"PUT", article, 405},
      {"DELETE", "/robots.txt", 405},
      {"OPTIONS", "/sitemap.xml", 405},
      {"PATCH", "/index.html", 405},
      {"POST", "/nope", 404},
      {"POST", "/static/x.css", 404},  // no folder in this view
      {"BREW", "/", 501},
      {"PROPFIND", "/nope", 501},
      {"get", "/", 501},  // methods are case-sensitive
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(std::string(tc.method) + " " + tc.target);
    const http::Response r = Get("a.test", tc.target, tc.method);
    EXPECT_EQ(r.status, tc.status);
    // The Allow header is looked for in last place, and it must come with 405 and with no other
    // status.
    const bool allow = !r.headers.empty() && r.headers.back().first == "Allow";
    EXPECT_EQ(allow, tc.status == 405);
    if (allow) {
      EXPECT_EQ(r.headers.back().second, "GET, HEAD");
    }
  }
  // HEAD makes the same answer as GET: the server drops the body.
  const http::Response get = Get("a.test", article);
  const http::Response head = Get("a.test", article, "HEAD");
  EXPECT_EQ(head.body, get.body);
  EXPECT_EQ(head.content_type, get.content_type);
}

// The same pages through the page cache: the change watch is polled by
// hand, so each test decides when a change has been seen.
class CachedPagesTest : public PagesTest {
 protected:
  void SetUp() override {
    PagesTest::SetUp();
    // An hour is far longer than a test runs, so it is Poll, called by the test, that brings a
    // change into view. The first poll takes the counters as they stand before the test adds its
    // rows.
    watch_ = std::make_unique<ChangeWatch>(&pool(), std::chrono::seconds(3600));
    ASSERT_TRUE(watch_->Poll().ok());
    page_cache_ = std::make_unique<PageCache>(watch_.get(), 1 << 20);
    cache_ = page_cache_.get();
    shared_rows_ = std::make_unique<SharedRows>(watch_.get());
    rows_ = shared_rows_.get();
  }
  // The page as it is without the cache and the shared rows.
  http::Response Uncached(const http::Request& r) {
    // Route the same request with both memories taken out, which gives the page as the database
    // has it now; the tests hold the stored answer against this.
    SiteView v = Site();
    v.cache = nullptr;
    v.rows = nullptr;
    return Route(r, v);
  }
  void Poll() { ASSERT_TRUE(watch_->Poll().ok()); }

  // The cache and the shared rows point to the watch, so it is declared first: members are
  // destroyed in reverse order, and the watch has to outlive both.
  std::unique_ptr<ChangeWatch> watch_;
  std::unique_ptr<PageCache> page_cache_;
  std::unique_ptr<SharedRows> shared_rows_;
};

TEST_F(CachedPagesTest, SameBytesAsWithoutTheCacheAndOneRenderPerPage) {
  const int64_t a = AddDomain("a.test", 21);
  AddSort(a, 3, "三");
  const int64_t id = AddArticle(a, 3, "t");
  AddArticle(a, 3, "u");
  Scan();
  const std::string list = "/list?w=3&d=" + std::to_string(a);
  const std::string article = "?id=" + std::to_string(id);
  // Requests in groups that must share one stored page. With both names
  // served, a page names the host it was asked by as its canonical address,
  // so each name (with its port) has pages of its own.
  const std::vector<std::vector<std::pair<std::string, std::string>>> groups = {
      {{"a.test", "/"}, {"a.test", "/index.html"}, {"a.test", "/?utm_source=x"}, {"A.Test", "/"}, {"a.test.", "/"}},
      {{"www.a.test:8080", "/index.html"}, {"www.a.test:8080", "/"}},
      {{"a.test", list}, {"a.test", list + "&page=1&from=feed"}, {"a.test", list + "&page=0"}},
      {{"www.a.test", list + "&page=1&from=feed"}, {"www.a.test", list}},
      {{"a.test", list + "&page=2"}},
      {{"a.test", "/news" + article}, {"a.test", "/link" + article + "&ref=1"}, {"a.test", "/tid" + article}},
      {{"www.a.test", "/link" + article + "&ref=1"}},
  };
  uint64_t pages = 0;
  for (const auto& group : groups) {
    ++pages;
    for (const auto& [host, target] : group) {
      SCOPED_TRACE(host + target);
      const http::Request req = MakeRequest(host, target);
      // The uncached answer is made with every request anew, so it is compared with the spelling
      // actually sent and not only with the group's first.
      const http::Response plain = Uncached(req);
      const http::Response cached = Route(req, Site());
      ASSERT_EQ(cached.status, 200);
      EXPECT_EQ(cached.body, plain.body);
      EXPECT_EQ(cached.content_type, plain.content_type);
      EXPECT_EQ(cached.console_note, plain.console_note);
      EXPECT_TRUE(plain.headers.empty()) << "without the cache, no validators";
      ASSERT_EQ(cached.headers.size(), 2u);
      EXPECT_EQ(cached.headers[0].first, "ETag");
      EXPECT_EQ(cached.headers[1].first, "Last-Modified");
      // Equal to the number of groups begun so far. One too many means that two spellings of a
      // page got separate keys; one too few means that two different pages share a key.
      EXPECT_EQ(page_cache_->stats().renders, pages);
    }
  }
  // Errors pass through and are not stored.
  EXPECT_EQ(Get("a.test", "/news?id=999999").status, 404);
  EXPECT_EQ(Get("a.test", "/list?w=x&d=1").status, 400);
  EXPECT_EQ(Get("a.test", "/list?w=77&d=" + std::to_string(a)).status, 404);
  EXPECT_EQ(Get("nobody.test", "/").status, 404);
  EXPECT_EQ(page_cache_->stats().pages, pages);
}

// Hits answered on the server's I/O thread from prepared bytes are the
// answers the handler gives for the same pages, byte for byte but the Date:
// plain and gzip, GET and HEAD, 200 and 304. What is not a fresh hit (the
// first request of a page, other routes, errors) goes to the handler.
TEST_F(CachedPagesTest, HitsAnsweredInlineMatchTheHandlersAnswers) {
  // Has to be set before the first page is stored, since a page is answered inline only from
  // prepared heads.
  page_cache_->SetPrepare(PreparePageHeads);
  const int64_t a = AddDomain("a.test", 21);
  AddSort(a, 3, "三");
  // Long enough for a gzip form (the home and list pages here are not).
  const int64_t id = AddArticle(a, 3, std::string(200, 'x') + "标题");
  AddArticle(a, 3, "u");
  Scan();
  // Counted where the server runs its inline handler and read by the test, two different threads,
  // so it has to be atomic.
  std::atomic<int> inline_answers{0};
  auto serve = [this](const http::Request& r) { return Route(r, Site()); };
  http::ServerOptions with_inline;
  with_inline.log_requests = false;
  with_inline.inline_handler = [&](const http::Request& r) {
    auto answer = AnswerInline(r, Site());
    if (answer) ++inline_answers;
    return answer;
  };
  http::ServerOptions without_inline;
  without_inline.log_requests = false;
  // Both servers route through the same cache, so the pages and their tags are the same on either
  // port. They differ only in the inline handler, and a difference between their answers can only
  // come from there.
  http::PageServer fast(serve, with_inline);
  http::PageServer plain(serve, without_inline);
  ASSERT_TRUE(fast.Listen("127.0.0.1:0").ok());
  ASSERT_TRUE(plain.Listen("127.0.0.1:0").ok());
  fast.Start();
  plain.Start();

  struct Answer {
    net::testing::RawResponse response;
    bool closed = false;
  };
  auto ask = [](uint16_t port, const std::string& method, const std::string& target, const std::string& headers) {
    net::testing::RawClient c(port);
    c.Send(method + " " + target + " HTTP/1.1\r\nHost: a.test\r\n" + headers + "\r\n");
    // The client has to know that the request was HEAD, because the headers describe a body that
    // will not follow. The date is removed as the two answers may fall into different seconds.
    Answer a{c.Read(method == "HEAD")};
    a.response.headers.erase("date");
    return a;
  };
  const std::vector<std::string> targets = {"/", "/list?w=3&d=" + std::to_string(a), "/news?id=" + std::to_string(id)};
  for (const auto& target : targets) {
    // The first request renders the page (the handler's work).
    EXPECT_EQ(ask(fast.port(), "GET", target, "").response.status, 200);
    // Taken after the request that rendered the page, which is not an inline answer, so that only
    // the hits below are counted.
    const int before = inline_answers.load();
    for (const std::string gzip : {"", "Accept-Encoding: gzip\r\n"}) {
      // Asked for each form separately, as the gzip form has a tag of its own and the plain one
      // would not match it.
      const std::string etag = ask(plain.port(), "GET", target, gzip).response.Header("etag");
      ASSERT_FALSE(etag.empty());
      for (const std::string& validator : {std::string(), "If-None-Match: " + etag + "\r\n"}) {
        for (const std::string method : {"GET", "HEAD"}) {
          SCOPED_TRACE(method + " " + target + " " + gzip + validator);
          const Answer made_ahead = ask(fast.port(), method, target, gzip + validator);
          const Answer handled = ask(plain.port(), method, target, gzip + validator);
          EXPECT_EQ(made_ahead.response.status, validator.empty() ? 200 : 304);
          EXPECT_EQ(made_ahead.response.status, handled.response.status);
          EXPECT_EQ(made_ahead.response.headers, handled.response.headers);
          EXPECT_EQ(made_ahead.response.body, handled.response.body);
          if (target.starts_with("/news") && !gzip.empty() && validator.empty()) {
            EXPECT_EQ(made_ahead.response.Header("content-encoding"), "gzip");
          }
        }
      }
    }
    // Two encodings times two validators times two methods make 8 requests to the server with the
    // inline handler. The ones to the other server are not counted, nor are those that fetch the
    // tags.
    EXPECT_EQ(inline_answers.load() - before, 8) << target;
  }
  const int before = inline_answers.load();
  EXPECT_EQ(ask(fast.port(), "GET", "/robots.txt", "").response.status, 200);
  EXPECT_EQ(ask(fast.port(), "GET", "/news?id=999999", "").response.status, 404);
  // The helper already sends a Host header, so this request carries two, which is an error even
  // though the page itself is stored.
  EXPECT_EQ(ask(fast.port(), "GET", "/news?id=" + std::to_string(id), "Host: b.test\r\n").response.status, 400)
      << "two Host headers";
  EXPECT_EQ(ask(fast.port(), "POST", "/", "").response.status, 405);
  EXPECT_EQ(inline_answers.load(), before);
  fast.Stop();
  plain.Stop();
}

// A domain deleted since the last scan is no longer served after the next
// one (the refresh loop's or a reload's), and its stored pages go with it.
TEST_F(CachedPagesTest, ADeletedDomainIsDroppedWithItsPages) {
  const int64_t a = AddDomain("a.test", 12);
  AddDomain("b.test", 12);
  // The hook joins map and cache: a scan that finds a domain gone hands its id over, and without
  // this its pages would stay in memory.
  map_.SetDroppedHook([this](const std::vector<int64_t>& ids) { page_cache_->DropDomains(ids); });
  Scan();
  for (const char* host : {"a.test", "www.a.test", "b.test"}) ASSERT_EQ(Get(host, "/").status, 200) << host;
  ASSERT_EQ(page_cache_->stats().pages, 3u);

  ASSERT_TRUE(pool().Execute("DELETE FROM `domains` WHERE `id`=" + std::to_string(a)).ok());
  Scan();
  EXPECT_EQ(page_cache_->stats().pages, 1u);
  for (const char* host : {"a.test", "www.a.test"}) EXPECT_EQ(Get(host, "/").status, 404) << host;
  EXPECT_EQ(Get("b.test", "/").status, 200);
  // The three first requests were misses and the two to the deleted domain end before the cache,
  // so the last request is the only hit.
  EXPECT_EQ(page_cache_->stats().hits, 1u);
}

// Walks through the tables a page reads from and changes each by hand. Every case loads the page,
// changes a row, expects the old bytes, polls and expects the new ones. No second scan is made, so
// the title and footer of a site have to reach the page through the rows and not through the
// domain map.
TEST_F(CachedPagesTest, EveryHandMadeChangeShowsOnceSeen) {
  const int64_t a = AddDomain("a.test", 12);
  const int64_t b = AddDomain("b.test", 12);
  AddSort(a, 1, "one");
  AddSort(b, 2, "two");
  const int64_t art = AddArticle(a, 1, "first");
  const int64_t theirs = AddArticle(b, 2, "theirs");
  ASSERT_TRUE(pool().Execute("INSERT INTO `ad` (`bannerad`,`rightad`,`contentad`) VALUES ('b','r','c')").ok());
  Scan();
  const std::string ds = std::to_string(a), db_ = std::to_string(b);
  const std::string article = "/news?id=" + std::to_string(art);
  const std::string list_b = "/list?w=2&d=" + db_;  // b's category under a's header
  // The cases run on one database in this order and build on each other: the first still expects
  // the category "one", which a later case renames, and the deletion comes last because others use
  // that article. The new rows get the ids 500 and 600 so that the expected text can be written
  // before they exist.
  struct Case {
    const char* what;
    std::string sql;
    std::string target;
    const char* field;
    std::string after;
  } cases[] = {
      {"article title", "UPDATE `article` SET `title`='renamed' WHERE `id`=" + std::to_string(art), article, "X",
       "renamed/2026-03-04/false//one/1/" + ds + "/false///false//"},
      {"article body", "UPDATE `article` SET `txt`='<p>new body</p>' WHERE `id`=" + std::to_string(art), article, "B",
       "<p>new body</p>"},
      {"new article of the other domain on its list",
       "INSERT INTO `article` (`id`,`word_id`,`domain_id`,`title`) "
       "VALUES (500,2," +
           db_ + ",'x')",
       list_b, "L", "500," + std::to_string(theirs) + ","},
      {"category renamed", "UPDATE `sorts` SET `word`='uno' WHERE `domain_id`=" + ds, "/", "K", "uno"},
      {"category of the other domain renamed", "UPDATE `sorts` SET `word`='dos' WHERE `domain_id`=" + db_, list_b, "N",
       "dos"},
      {"site title", "UPDATE `domains` SET `title`='new title' WHERE `id`=" + ds, article, "T", "new title"},
      {"site footer", "UPDATE `domains` SET `footer`='<b>f</b>' WHERE `id`=" + ds, "/", "footer", "<b>f</b>"},
      {"ads", "UPDATE `ad` SET `rightad`='R2'", list_b, "A", "b/R2/c"},
      {"common footer", "UPDATE `footers` SET `footercode`='<i>stats</i>' WHERE `id`=1", article, "C", "<i>stats</i>"},
      {"new article on the home page",
       "INSERT INTO `article` (`id`,`word_id`,`domain_id`,`title`) VALUES (600,1," + ds + ",'news')", "/", "I",
       "600," + std::to_string(art) + ","},
      {"article deleted", "DELETE FROM `article` WHERE `id`=" + std::to_string(art), article, "X", "<gone>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const http::Response before = Get("a.test", c.target);
    ASSERT_EQ(before.status, 200);
    database().Exec(c.sql);
    // Loading the page before the change puts it into the cache. Had the change shown up here, the
    // page would not have come from memory and the step after the poll would prove nothing.
    EXPECT_EQ(Get("a.test", c.target).body, before.body) << "served from memory until the change is seen";
    Poll();
    const http::Response after = Get("a.test", c.target);
    // A marker and not a field value: the article no longer exists, so there is no page to cut
    // apart, only a 404 that must replace the stored page.
    if (std::string(c.after) == "<gone>") {
      EXPECT_EQ(after.status, 404);
      continue;
    }
    ASSERT_EQ(after.status, 200);
    EXPECT_EQ(Field(after.body, c.field), c.after);
    // The one field may be right while another part is old, so the whole page is compared with a
    // fresh one.
    EXPECT_EQ(after.body, Uncached(MakeRequest("a.test", c.target)).body);
  }
}

// Here the service's own thread does the polling, driven by a clock that moves only when told to.
// Only cache_ is replaced; the shared rows still hang on the fixture's watch, which is not polled
// again. That does no harm, as the article's own row is not among them.
TEST_F(CachedPagesTest, ChangesReachThePagesWithinTheBound) {
  const int64_t a = AddDomain("a.test", 12);
  const int64_t id = AddArticle(a, 1, "before");
  Scan();
  testing_support::ManualClock clock;
  const PageCacheSettings settings{std::chrono::seconds(1), 1 << 20};
  auto service = PageCacheService::Start(&pool(), settings, clock);
  ASSERT_TRUE(service);
  cache_ = service->cache();
  const std::string target = "/news?id=" + std::to_string(id);
  ASSERT_EQ(Field(Get("a.test", target).body, "X").substr(0, 6), "before");
  ASSERT_EQ(service->cache()->stats().pages, 1u);
  database().Exec("UPDATE `article` SET `title`='after' WHERE `id`=" + std::to_string(id));
  // Until the bound passes the stored page may still be served; once it has
  // passed, the polling thread has seen the change.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // The test waited for the thread to be asleep, since time that passes before it sleeps might not
  // wake it. Waiting once more afterwards means that it has gone round and slept again, so its
  // poll is over when the page is asked for.
  clock.Advance(settings.freshness);
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(Field(Get("a.test", target).body, "X").substr(0, 5), "after");
}

// The database stops answering both the watch and the pages: what the cache
// holds is served with its age, a miss is 503, and the first good poll
// brings the pages back to what the database holds.
TEST_F(CachedPagesTest, ThroughADatabaseOutageStoredPagesAreServedWithTheirAge) {
  const int64_t a = AddDomain("a.test", 12);
  const int64_t id = AddArticle(a, 1, "before");
  Scan();
  testing_support::ManualClock clock;
  bool down = false;
  // The counters come through a function of the test, so the watch can be made to fail on its own.
  // The pages read through v.pool, and both have to be switched for an outage.
  ChangeWatch watch(
      [&]() -> common::Result<ChangeWatch::Counters> {
        if (down) return common::Status::Unavailable("connect: refused");
        auto rs = pool().Query("SELECT `domain_id`,`version` FROM `page_changes`");
        if (!rs.ok()) return rs.status();
        ChangeWatch::Counters out;
        for (const db::Row& row : rs->rows) {
          out.emplace_back(common::IntOr(row[0]), static_cast<uint64_t>(common::IntOr(row[1])));
        }
        return out;
      },
      std::chrono::seconds(1), clock);
  ASSERT_TRUE(watch.Poll().ok());
  PageCache cache(&watch, 1 << 20, clock);
  common::ConnectionParams down_params = database().params();
  down_params.host = "127.0.0.1";
  down_params.port = "1";
  db::Pool dead(down_params);
  SiteView v = Site();
  v.cache = &cache;
  // Without the shared rows, the stored page is the only thing that can still answer during the
  // outage.
  v.rows = nullptr;
  const std::string article = "/news?id=" + std::to_string(id);
  const http::Response before = Route(MakeRequest("a.test", article), v);
  ASSERT_EQ(before.status, 200);

  down = true;
  v.pool = &dead;
  // The fixture's own connection still works, so the row can change during the outage; the stale
  // page must go on showing the old title.
  database().Exec("UPDATE `article` SET `title`='after' WHERE `id`=" + std::to_string(id));
  // The last good poll was at the start of the clock, so three seconds later the stored page is
  // three seconds old, which is the Age expected below, and past the one-second bound.
  clock.Advance(std::chrono::seconds(3));
  ASSERT_FALSE(watch.Poll().ok());
  const http::Response stale = Route(MakeRequest("a.test", article), v);
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, before.body);
  ASSERT_FALSE(stale.headers.empty());
  EXPECT_EQ(stale.headers.back(), (std::pair<std::string, std::string>("Age", "3")));
  // The home page was never asked for, so nothing is stored for it and the dead pool is its only
  // source.
  const http::Response miss = Route(MakeRequest("a.test", "/"), v);
  EXPECT_EQ(miss.status, 503);

  down = false;
  v.pool = &pool();
  // One good poll is enough: it sees the counter moved by the update, and the next request renders
  // the page from the database again, without an Age.
  ASSERT_TRUE(watch.Poll().ok());
  const http::Response back = Route(MakeRequest("a.test", article), v);
  ASSERT_EQ(back.status, 200);
  EXPECT_EQ(Field(back.body, "X").substr(0, 5), "after");
  for (const auto& [name, value] : back.headers) EXPECT_NE(name, "Age");
}

TEST_F(CachedPagesTest, ConditionalRequests) {
  const int64_t a = AddDomain("a.test", 12);
  AddSort(a, 1, "one");
  AddArticle(a, 1, "t");
  // A footer long enough to make the page worth compressing.
  database().Exec("UPDATE `domains` SET `footer`=REPEAT('<p>footer</p>', 100)");
  Scan();
  const http::Response first = Get("a.test", "/");
  ASSERT_EQ(first.status, 200);
  // The tag is the first header and the date the second, the order the cached answers keep.
  const std::string etag = first.headers[0].second;
  const std::string modified = first.headers[1].second;
  http::Request gz = MakeRequest("a.test", "/");
  gz.accepts_gzip = true;
  const http::Response zipped = Route(gz, Site());
  ASSERT_EQ(zipped.content_encoding, "gzip");
  const std::string gz_etag = zipped.headers[0].second;
  // The two forms need different tags: with a shared one, a client holding the plain bytes would
  // get 304 for the gzip form.
  EXPECT_NE(gz_etag, etag);

  struct Case {
    const char* what;
    bool gzip;
    std::string inm, ims;
    int status;
  } cases[] = {
      {"its tag", false, etag, "", 304},
      {"its tag among others, weak", false, "\"zz\", W/" + etag, "", 304},
      {"another tag", false, "\"zz\"", "", 200},
      {"the gzip form's tag for the gzip form", true, gz_etag, "", 304},
      {"the plain form's tag for the gzip form", true, etag, "", 200},
      {"its date", false, "", modified, 304},
      {"an earlier date", false, "", "Mon, 01 Jan 2001 00:00:00 GMT", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    http::Request r = MakeRequest("a.test", "/");
    r.accepts_gzip = c.gzip;
    r.if_none_match = c.inm;
    r.if_modified_since = c.ims;
    const http::Response res = Route(r, Site());
    EXPECT_EQ(res.status, c.status);
    if (c.status == 304) {
      EXPECT_EQ(res.body, "");
      EXPECT_EQ(res.headers[0].second, c.gzip ? gz_etag : etag);
    }
  }

  // Once the page changed, the old tag gets the new page.
  AddArticle(a, 1, "newer");
  // Without the poll the stored page would still count as current and the old tag would get its
  // 304.
  Poll();
  http::Request again = MakeRequest("a.test", "/");
  again.if_none_match = etag;
  const http::Response changed = Route(again, Site());
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.headers[0].second, etag);
}

}  // namespace
}  // namespace quillon
