// robots.txt, the sitemaps, the canonical-host redirect, the `canonical` key
// and the counting of crawler visits, through the real server on a loopback
// port: rows in a fresh database, the domain map filled by a refresh scan.
// Sitemaps are checked against the sitemap 0.9 schema with xmllint.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/net/testing/raw_client.h"
#include "kernel/cache/change_watch.h"
#include "kernel/cache/page_cache.h"
#include "kernel/core/crawler_visits.h"
#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"
#include "kernel/http/page_server.h"
#include "kernel/http/static_files.h"
#include "kernel/pages/robots_sitemap.h"
#include "kernel/pages/routes.h"
#include "kernel/template/template_set.h"
#include "quillon/source_dir.h"
#include "support/test_db.h"

namespace quillon {
namespace {

// A crawler is claimed through the User-Agent alone. The visit count below expects this text to be
// filed as "googlebot", so changing the bot's token here also changes the row that
// CountsEveryPageAnswerToACrawler looks for.
constexpr const char* kGooglebot = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

using net::testing::Gunzip;

// Counts occurrences that do not overlap, since the search resumes past the whole match. `what`
// must not be empty: the step would be 0 and the loop would not end. Searching "<url>" with its
// closing bracket keeps "<urlset" out of the count.
size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// xmllint's verdict on `xml` against the shipped schema: "" when valid.
std::string SchemaErrors(const std::string& xml) {
  // An array rather than a pointer to a literal, because mkstemp writes the chosen name over the
  // X's in place.
  char path[] = "/tmp/quillon_sitemap_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  // Just the unique name is wanted; the stream reopens the file by path.
  close(fd);
  // The stream is a temporary, destroyed at the end of this statement, so the document is flushed
  // and closed before xmllint opens it.
  std::ofstream(path, std::ios::binary) << xml;
  // xmllint reports problems on stderr while popen reads stdout, so the shell joins the two;
  // --noout keeps the document itself out of the text returned.
  const std::string cmd =
      std::string("xmllint --noout --schema ") + QUILLON_SOURCE_DIR + "/tests/sitemap/sitemap.xsd " + path + " 2>&1";
  std::string out;
  // The pipe is drained to its end before pclose. Closing earlier could break off a child still
  // writing, and waiting without reading could leave it blocked on a full pipe.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    unlink(path);
    // Exit status 0 is the verdict, whatever was printed: xmllint also writes a line for a valid
    // file. When the shell cannot find xmllint the status is not 0, and the shell's message
    // becomes the failure text.
    if (rc == 0) return "";
    return out.substr(0, 2000);
  }
  unlink(path);
  return "xmllint did not run";
}

// Runs the real server over a site the tests can change. The handler reads `site_` at request
// time, so a test may plug in a cache, a static folder or a crawler check after SetUp; when that
// object is a local of the test, the pointer has to be cleared before the test returns, because
// the server keeps running until TearDown. Rows put in the database reach the domain map through
// Scan.
class CrawlerRoutesTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    // The templates hold the canonical link and nothing else, so a page's body can be compared
    // whole with the expected address. The file names are the ones AddDomain stores in the
    // domain's row.
    auto set = tmpl::TemplateSet::LoadFiles({{"index12.html", "<link rel=\"canonical\" href=\"{{.canonical}}\">"},
                                             {"list.html", "<link rel=\"canonical\" href=\"{{.canonical}}\">"},
                                             {"content.html", "<link rel=\"canonical\" href=\"{{.canonical}}\">"}});
    ASSERT_TRUE(set.ok()) << set.status().message();
    site_.templates = *set;
    site_.domains = &map_;
    site_.pool = &pool();
    site_.visits = &visits_;
    http::ServerOptions options;
    options.log_requests = false;
    // The lambda keeps `this` and passes `site_` on each request, not a copy taken now.
    server_ = std::make_unique<http::PageServer>([this](const http::Request& r) { return Route(r, site_); }, options);
    // Port 0 lets the system pick a free port, which the helpers then read from server_->port();
    // test runs side by side do not collide.
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  void TearDown() override {
    // The server is stopped and joined before the base fixture is torn down, so no request is
    // still using the pool or the members `site_` points at.
    server_->Stop();
    server_->Join();
    DbTest::TearDown();
  }

  int64_t AddDomain(const std::string& name, const std::string& url = "") {
    auto r = pool().Execute(
        "INSERT INTO `domains` (`domain`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,`title`,"
        "`work`) VALUES (?,'index12.html','list.html','content.html',?,12,'t','yes')",
        {name, url.empty() ? "http://www." + name + "/news?id=" : url});
    EXPECT_TRUE(r.ok()) << r.status().message();
    return r.ok() ? static_cast<int64_t>(r->insert_id) : 0;
  }
  void Exec(const std::string& sql) { database().Exec(sql); }
  // Refills `map_` from the database with a fresh KernelState. Call it after changing `domains` or
  // `config`, or the server goes on answering from the old map. The ASSERT leaves this helper
  // alone, so a failed scan marks the test as failed but does not stop it.
  void Scan() {
    KernelState state(&pool());
    ASSERT_TRUE(GetDomainsOnce(state, map_).ok());
  }
  net::testing::RawResponse Get(const std::string& host, const std::string& target, const std::string& extra = "",
                                const std::string& method = "GET") {
    net::testing::RawClient c(server_->port());
    c.Send(method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n");
    // A HEAD answer may announce a Content-Length with no body behind it; the flag tells the
    // client not to wait for one.
    return c.Read(method == "HEAD");
  }
  // The host with the port really in use, for checking that the port is carried into generated
  // addresses.
  std::string HostPort(const std::string& name) { return name + ":" + std::to_string(server_->port()); }

  DomainMap map_;
  CrawlerVisits visits_;
  SiteView site_;
  // Declared last, so it is destroyed first, ahead of the map, the visits and the site its handler
  // uses.
  std::unique_ptr<http::PageServer> server_;
};

TEST_F(CrawlerRoutesTest, RobotsTextWithTheHostsSitemap) {
  AddDomain("a.test");
  Scan();
  auto r = Get("a.test", "/robots.txt");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, "User-agent: *\nDisallow:\n\nSitemap: http://a.test/sitemap.xml\n");
  EXPECT_EQ(Get("www.a.test:8080", "/robots.txt").body,
            "User-agent: *\nDisallow:\n\nSitemap: http://www.a.test:8080/sitemap.xml\n");
  EXPECT_EQ(Get("nowhere.test", "/robots.txt").status, 404);
  EXPECT_EQ(Get("nowhere.test", "/sitemap.xml").status, 404);

  // The operator's text (no line break at its end) and the canonical name,
  // both taken at the next scan.
  Exec("UPDATE `config` SET `robots_text`='User-agent: *\nDisallow: /list', `canonical_host`=1 WHERE `id`=1");
  // Still the old text: the update is in the table but not yet in the map. The www name is used
  // from here on because the new mode redirects the bare one once it is scanned.
  EXPECT_EQ(Get("www.a.test", "/robots.txt").body,
            "User-agent: *\nDisallow:\n\nSitemap: http://www.a.test/sitemap.xml\n");
  Scan();
  // The stored text ends without a line break, yet a blank line still separates it from the
  // Sitemap line; otherwise the two would run together.
  EXPECT_EQ(Get("www.a.test", "/robots.txt").body,
            "User-agent: *\nDisallow: /list\n\nSitemap: http://www.a.test/sitemap.xml\n");
}

TEST_F(CrawlerRoutesTest, SmallSitemapListsHomeCategoriesAndArticles) {
  const int64_t a = AddDomain("a.test");
  const int64_t b = AddDomain("b.test", "http://www.b.test/read?x=1&id=");
  // Word 5 is inserted before word 3, so the expected list can tell order of creation from order
  // of `word_id`.
  Exec("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (5," + std::to_string(a) + ",'five'),(3," +
       std::to_string(a) + ",'three')");
  // Each row has a purpose. 10 and 11 give category 5 two dates to choose from. 12 has no date and
  // a `word_id` with no category, yet must still be listed, without `lastmod`. 13 is in word 3 but
  // belongs to the other domain, so it must neither appear here nor lend its date to this domain's
  // category 3.
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`) VALUES (10,'2026-01-02',5," +
       std::to_string(a) + ",'x'),(11,'2026-02-03',5," + std::to_string(a) + ",'y'),(12,NULL,9," + std::to_string(a) +
       ",'z'),(13,'2026-04-05',3," + std::to_string(b) + ",'other')");
  Scan();
  auto r = Get(HostPort("a.test"), "/sitemap.xml");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/xml; charset=utf-8");
  const std::string origin = "http://" + HostPort("a.test");
  const std::string d = std::to_string(a);
  // The home page and category 5 take 2026-02-03, the later of articles 10 and 11. Category 3 has
  // no article in this domain, so its `lastmod` is left out rather than written empty, which the
  // schema would reject.
  EXPECT_EQ(r.body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            "<url><loc>" +
                origin +
                "/</loc><lastmod>2026-02-03</lastmod></url>\n"
                "<url><loc>" +
                origin + "/list?w=5&amp;d=" + d +
                "</loc><lastmod>2026-02-03</lastmod></url>\n"
                "<url><loc>" +
                origin + "/list?w=3&amp;d=" + d +
                "</loc></url>\n"
                "<url><loc>" +
                origin +
                "/news?id=10</loc><lastmod>2026-01-02</lastmod></url>\n"
                "<url><loc>" +
                origin +
                "/news?id=11</loc><lastmod>2026-02-03</lastmod></url>\n"
                "<url><loc>" +
                origin +
                "/news?id=12</loc></url>\n"
                "</urlset>\n");
  EXPECT_EQ(SchemaErrors(r.body), "");
  EXPECT_EQ(Get("a.test", "/sitemap-1.xml").status, 404);  // no index, no parts

  // An article prefix with "&" in it is escaped.
  auto other = Get("www.b.test", "/sitemap.xml");
  // The stored `url` begins with the same origin as this request, so the part that changes is the
  // "&" before "id".
  EXPECT_NE(other.body.find("<loc>http://www.b.test/read?x=1&amp;id=13</loc><lastmod>2026-04-05</lastmod>"),
            std::string::npos)
      << other.body;
  EXPECT_EQ(SchemaErrors(other.body), "");

  // gzip when asked; the same document.
  auto gz = Get(HostPort("a.test"), "/sitemap.xml", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(gz.Header("content-encoding"), "gzip");
  EXPECT_EQ(Gunzip(gz.body), r.body);
}

// Checks both sides of the limit: 50,000 addresses stay in one file, and one more turns
// /sitemap.xml into an index of two parts.
TEST_F(CrawlerRoutesTest, AboveFiftyThousandAddressesTheSitemapBecomesAnIndex) {
  const int64_t a = AddDomain("a.test");
  const std::string d = std::to_string(a);
  // Home + 2 categories + 49,997 articles: exactly 50,000 addresses.
  Exec("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (1," + d + ",'one'),(2," + d + ",'two')");
  // `seq_1_to_49997` is a table of MariaDB's Sequence engine, which spares sending 49,997 rows. 1
  // + seq % 2 spreads them over both categories: seq 1 goes to word 2, seq 2 to word 1.
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`) SELECT seq, '2026-06-07', 1 + seq % 2, " + d +
       ", 't' FROM seq_1_to_49997");
  Scan();
  auto one = Get("a.test", "/sitemap.xml");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(Count(one.body, "<url>"), 50000u);
  EXPECT_EQ(one.body.find("<sitemapindex"), std::string::npos);
  EXPECT_EQ(SchemaErrors(one.body), "");

  // No Scan follows, as articles are read from the table when the sitemap is asked for. Id 60000
  // leaves a gap after 49997: parts are cut by number of addresses, not by id range, so this
  // article is address 50,001 and the sole entry of part 2.
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`) VALUES (60000,'2026-06-08',1," + d +
       ",'last')");
  auto index = Get("a.test", "/sitemap.xml");
  ASSERT_EQ(index.status, 200);
  const std::string index_xml = index.body;
  EXPECT_EQ(index_xml,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<sitemapindex xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n"
            "<sitemap><loc>http://a.test/sitemap-1.xml</loc></sitemap>\n"
            "<sitemap><loc>http://a.test/sitemap-2.xml</loc></sitemap>\n"
            "</sitemapindex>\n");
  EXPECT_EQ(SchemaErrors(index_xml), "");
  auto part1 = Get("a.test", "/sitemap-1.xml", "Accept-Encoding: gzip\r\n");
  ASSERT_EQ(part1.Header("content-encoding"), "gzip");
  part1.body = Gunzip(part1.body);
  EXPECT_EQ(Count(part1.body, "<url>"), 50000u);
  EXPECT_EQ(part1.body.find("id=60000"), std::string::npos);
  EXPECT_EQ(SchemaErrors(part1.body), "");
  auto part2 = Get("a.test", "/sitemap-2.xml");
  EXPECT_EQ(Count(part2.body, "<url>"), 1u);
  EXPECT_NE(part2.body.find("<loc>http://a.test/news?id=60000</loc><lastmod>2026-06-08</lastmod>"), std::string::npos);
  EXPECT_EQ(SchemaErrors(part2.body), "");
  // Part 3 is past the end. The others are not part names at all: numbering starts at 1, a leading
  // zero would give one part two addresses, and "x" is no number.
  for (const char* missing : {"/sitemap-3.xml", "/sitemap-0.xml", "/sitemap-01.xml", "/sitemap-x.xml"}) {
    EXPECT_EQ(Get("a.test", missing).status, 404) << missing;
  }
}

// The 52 bytes are `<url><loc>` and `</loc>` (16), `<lastmod>`, a ten-character date and
// `</lastmod>` (29), then `</url>` and a line break (7). The 110 are the XML declaration (39), the
// opening urlset line (61) and the closing one (10). A change to the written format must change
// these numbers too.
TEST(SitemapLimits, PartsStayWithinFiftyMegabytes) {
  const struct {
    size_t longest_loc;
    int64_t per_part;
  } cases[] = {
      {40, 50000},    // ordinary addresses: the address limit binds
      {1000, 49837},  // (50 MiB - 110 bytes of head and foot) / (1000 + 52 bytes of tags and date)
      {2600, 19769},  // about the longest `url`, escaped
  };
  for (const auto& c : cases) {
    const int64_t n = UrlsPerPart(c.longest_loc);
    EXPECT_EQ(n, c.per_part) << c.longest_loc;
    // Takes the worst case, in which every address is the longest and has a date. For 1000 bytes,
    // 49837 * 1052 + 110 = 52,428,634, which fits in 52,428,800; one more address would not.
    EXPECT_LE(n * static_cast<int64_t>(c.longest_loc + 52) + 110, kMaxSitemapBytes) << c.longest_loc;
  }
  // The three UTF-8 bytes of the Chinese character, the space and the angle brackets may not stand
  // in a URI, so they are percent-encoded. "&" and the apostrophe may, so they survive to the XML
  // step. With the steps swapped, "<" would come out as "&lt;" instead of "%3C".
  EXPECT_EQ(SitemapLoc("http://a.test/新?a=1&b='x y'<>"), "http://a.test/%E6%96%B0?a=1&amp;b=&apos;x%20y&apos;%3C%3E");
}

// Mode 1 moves the bare name to www, mode 2 moves www to the bare name, and the other modes listed
// serve both. Path, query and port must arrive unchanged, including an escape such as "%20", which
// must not be decoded on the way.
TEST_F(CrawlerRoutesTest, CanonicalHostRedirects) {
  AddDomain("a.test");
  Scan();
  const struct {
    int mode;
    const char* method;
    const char* host;
    const char* target;
    int status;
    const char* location;
  } cases[] = {
      {0, "GET", "a.test", "/robots.txt", 200, ""},
      {0, "GET", "www.a.test", "/robots.txt", 200, ""},
      {1, "GET", "a.test", "/list?w=1&d=2&page=3", 301, "http://www.a.test/list?w=1&d=2&page=3"},
      {1, "GET", "a.test:20801", "/news?id=5", 301, "http://www.a.test:20801/news?id=5"},
      {1, "HEAD", "a.test", "/static/x.css", 301, "http://www.a.test/static/x.css"},
      {1, "GET", "www.a.test", "/robots.txt", 200, ""},
      {1, "POST", "a.test", "/", 405, ""},                                        // only GET and HEAD move
      {1, "GET", "other.test", "/robots.txt", 404, ""},                           // not in the map: never redirected
      {1, "GET", "A.TEST.", "/robots.txt", 301, "http://www.a.test/robots.txt"},  // in the stored form, as the map
      {1, "GET", "WWW.A.Test:80", "/robots.txt", 200, ""},
      {2, "GET", "www.a.test", "/?q=%20x", 301, "http://a.test/?q=%20x"},
      {2, "GET", "a.test", "/robots.txt", 200, ""},
      {7, "GET", "a.test", "/robots.txt", 200, ""},  // an unknown mode serves both names
  };
  for (const auto& c : cases) {
    Exec("UPDATE `config` SET `canonical_host`=" + std::to_string(c.mode) + " WHERE `id`=1");
    Scan();
    auto r = Get(c.host, c.target, "", c.method);
    const std::string what = std::to_string(c.mode) + " " + c.method + " " + c.host + c.target;
    EXPECT_EQ(r.status, c.status) << what;
    // An absent header reads as "", so this also checks that answers other than 301 carry no
    // Location.
    EXPECT_EQ(r.Header("location"), c.location) << what;
    if (r.status == 301) {
      // The target is the record's other name, which stays: no loop.
      const std::string loc = r.Header("location");
      const size_t host_start = loc.find("://") + 3;
      const size_t path_start = loc.find('/', host_start);
      EXPECT_NE(Get(loc.substr(host_start, path_start - host_start), "/robots.txt").status, 301) << what;
    }
  }
}

// Several addresses of one page must name a single canonical one: /link, /view and /read all
// become the domain's own article path, unrelated parameters such as `utm` are dropped, and
// "page=1" is dropped because it is the list's first page. In modes 1 and 2 the request goes to
// the preferred name, since the other would get a redirect and no page.
TEST_F(CrawlerRoutesTest, EveryPageKindCarriesItsCanonicalAddress) {
  const int64_t a = AddDomain("a.test");
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`,`txt`) VALUES (7,'2026-01-01',3," +
       std::to_string(a) + ",'t','b')");
  Exec("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (3," + std::to_string(a) + ",'c')");
  const struct {
    int mode;
    const char* host;
    const char* target;
    const char* canonical;
  } cases[] = {
      {0, "a.test", "/index.html", "http://a.test/"},
      {0, "www.a.test", "/", "http://www.a.test/"},
      {0, "a.test", "/list?w=3&d=1&page=2", "http://a.test/list?w=3&amp;d=1&amp;page=2"},
      {0, "a.test", "/list?w=3&d=1&page=1", "http://a.test/list?w=3&amp;d=1"},
      {0, "a.test", "/link?id=7&utm=x", "http://a.test/news?id=7"},  // the domain's own article path
      {0, "www.a.test:8080", "/view?id=7", "http://www.a.test:8080/news?id=7"},
      {1, "www.a.test", "/", "http://www.a.test/"},
      {1, "www.a.test", "/read?id=7", "http://www.a.test/news?id=7"},
      {2, "a.test", "/read?id=7", "http://a.test/news?id=7"},
      {2, "a.test", "/list?w=3&d=1", "http://a.test/list?w=3&amp;d=1"},
  };
  for (const auto& c : cases) {
    Exec("UPDATE `config` SET `canonical_host`=" + std::to_string(c.mode) + " WHERE `id`=1");
    Scan();
    auto r = Get(c.host, c.target);
    EXPECT_EQ(r.status, 200) << c.host << c.target;
    // The whole body is compared, so "&" has to arrive escaped as "&amp;" for the attribute.
    EXPECT_EQ(r.body, std::string("<link rel=\"canonical\" href=\"") + c.canonical + "\">") << c.host << c.target;
  }
}

// The deciding factor is the kind of address, not the status: a missing article counts, while an
// unknown path, a static file and an unknown host do not.
TEST_F(CrawlerRoutesTest, CountsEveryPageAnswerToACrawler) {
  const int64_t a = AddDomain("a.test");
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`,`txt`) VALUES (7,'2026-01-01',3," +
       std::to_string(a) + ",'t','b')");
  Scan();
  const std::string crawler = std::string("User-Agent: ") + kGooglebot + "\r\n";
  const struct {
    const char* host;
    const char* target;
    const char* agent;
    uint64_t counted;
  } cases[] = {
      {"a.test", "/", "crawler", 1},
      {"www.a.test", "/news?id=7", "crawler", 1},
      {"a.test", "/news?id=999", "crawler", 1},  // a 404 is still an answer to the crawler
      {"a.test", "/list?w=3&d=1", "crawler", 1},
      {"a.test", "/robots.txt", "crawler", 1},
      {"a.test", "/sitemap.xml", "crawler", 1},
      {"a.test", "/nothing", "crawler", 0},
      {"a.test", "/static/x.css", "crawler", 0},
      {"unknown.test", "/", "crawler", 0},
      {"a.test", "/", "browser", 0},
  };
  for (const auto& c : cases) {
    // Hits pile up over the cases, so each is judged by the difference. The counter is read as
    // soon as the answer is in, which requires the hit to be recorded by then.
    const uint64_t before = visits_.PendingHits();
    const std::string agent = std::string(c.agent) == "crawler" ? crawler : "User-Agent: Mozilla/5.0 Firefox\r\n";
    Get(c.host, c.target, agent);
    EXPECT_EQ(visits_.PendingHits() - before, c.counted) << c.host << c.target << " " << c.agent;
  }
  ASSERT_TRUE(visits_.Flush(pool()).ok());
  EXPECT_EQ(database().Scalar("select concat(`domain_id`,'/',`crawler`,'/',`hits`) from `crawler_visits`"),
            std::to_string(a) + "/googlebot/6");
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// HEAD through the real server: for every kind of answer GET can give, the
// same status and headers (Content-Length the length of GET's body), and no
// body, so the connection stays usable for the next request.
TEST_F(CrawlerRoutesTest, HeadAnswersAsGetWouldWithoutTheBody) {
  const int64_t a = AddDomain("a.test");
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`,`txt`) VALUES (7,'2026-01-01',3," +
       std::to_string(a) + ",'t','b')");
  Exec("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (3," + std::to_string(a) + ",'c')");
  Exec("UPDATE `config` SET `canonical_host`=1 WHERE `id`=1");  // the bare name moves to www.
  Scan();
  // From here to the end of the test `site_` points at locals of this function, which the last
  // lines undo.
  const http::StaticFolder static_folder("/static", std::string(QUILLON_SOURCE_DIR) + "/static");
  site_.static_folder = &static_folder;
  // The watch comes before the cache that holds a pointer to it, so it is also destroyed after it.
  ChangeWatch watch(&pool(), std::chrono::seconds(3600));
  ASSERT_TRUE(watch.Poll().ok());
  PageCache cache(&watch, 1 << 20);
  site_.cache = &cache;
  // A stored page's validators, for a conditional request.
  const auto stored = Get("www.a.test", "/news?id=7");
  ASSERT_EQ(stored.status, 200);
  const std::string etag = stored.Header("etag");
  // With an empty tag the "not modified" case would prove nothing, so the test stops here.
  ASSERT_FALSE(etag.empty());

  const std::string gzip = "Accept-Encoding: gzip\r\n";
  const struct {
    const char* what;
    const char* host;
    std::string target;
    std::string extra;
    int status;
  } cases[] = {
      {"home page", "www.a.test", "/", "", 200},
      {"article from the cache", "www.a.test", "/news?id=7", "", 200},
      {"article from the cache, gzip", "www.a.test", "/news?id=7", gzip, 200},
      {"not modified", "www.a.test", "/news?id=7", "If-None-Match: " + etag + "\r\n", 304},
      {"list", "www.a.test", "/list?w=3&d=" + std::to_string(a), "", 200},
      {"robots.txt", "www.a.test", "/robots.txt", "", 200},
      {"sitemap", "www.a.test", "/sitemap.xml", gzip, 200},
      {"static file", "www.a.test", "/static/quillon.css", "", 200},
      {"static file, gzip", "www.a.test", "/static/quillon.css", gzip, 200},
      {"redirect", "a.test", "/news?id=7", "", 301},
      {"no such article", "www.a.test", "/news?id=8", "", 404},
      {"malformed id", "www.a.test", "/news?id=x", "", 400},
      {"unknown host", "nobody.test", "/", "", 404},
      {"unknown path", "www.a.test", "/nope", "", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One connection carries all three requests of a case. No "Connection: close" is sent, and
    // HTTP/1.1 keeps the connection open by default.
    net::testing::RawClient client(server_->port());
    // The text after the method is shared, so GET and HEAD differ in nothing but the method.
    const std::string head = " " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n" + c.extra + "\r\n";
    ASSERT_TRUE(client.Send("GET" + head));
    const auto get = client.Read();
    ASSERT_TRUE(client.Send("HEAD" + head));
    const auto got_head = client.Read(true);
    EXPECT_EQ(get.status, c.status);
    EXPECT_EQ(got_head.status, c.status);
    // The clock may tick between the two answers, so Date is left out. The map is taken by value:
    // the erase works on a copy.
    auto without_date = [](std::map<std::string, std::string> h) {
      h.erase("date");
      return h;
    };
    EXPECT_EQ(without_date(got_head.headers), without_date(get.headers));
    // A 304 has no body, so the length of what GET returned says nothing about its Content-Length;
    // the header comparison above still covers it.
    if (c.status != 304) {
      EXPECT_EQ(got_head.Header("content-length"), std::to_string(get.body.size()));
    }
    // Had HEAD sent a body, this answer would be read from it.
    ASSERT_TRUE(client.Send("GET /robots.txt HTTP/1.1\r\nHost: www.a.test\r\n\r\n"));
    EXPECT_EQ(client.Read().status, 200);
  }
  // The server runs until TearDown, after these locals are gone, so the pointers are cleared
  // first.
  site_.cache = nullptr;
  site_.static_folder = nullptr;
}

// Other methods are answered from the head, before any body is read: a form
// sent to a page learns it takes GET and HEAD only (rather than 413), and a
// method HTTP does not define gets 501.
TEST_F(CrawlerRoutesTest, OtherMethodsAnsweredFromTheHead) {
  AddDomain("a.test");
  Scan();
  // The path is judged before the method is refused: POST to /nope is 404, not 405. An undefined
  // method gets 501 even on a path that exists. The chunked case has no Content-Length, so the
  // server has to read the chunks to find where the next request starts.
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: a.test\r\nContent-Type: application/x-www-form-urlencoded\r\n"
       "Content-Length: 7\r\n\r\nq=hello",
       405},
      {"POST /news?id=1 HTTP/1.1\r\nHost: a.test\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nq=1\r\n0\r\n\r\n", 405},
      {"PUT /robots.txt HTTP/1.1\r\nHost: a.test\r\nContent-Length: 0\r\n\r\n", 405},
      {"DELETE /list HTTP/1.1\r\nHost: a.test\r\n\r\n", 405},
      {"POST /nope HTTP/1.1\r\nHost: a.test\r\nContent-Length: 3\r\n\r\nx=1", 404},
      {"BREW / HTTP/1.1\r\nHost: a.test\r\nContent-Length: 3\r\n\r\nx=1", 501},
      {"GET / HTTP/1.1\r\nHost: a.test\r\nContent-Length: 3\r\n\r\nx=1", 413},  // GET takes no body
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, c.request.find("\r\n")));
    net::testing::RawClient client(server_->port());
    ASSERT_TRUE(client.Send(c.request));
    const auto r = client.Read();
    EXPECT_EQ(r.status, c.status);
    // Allow belongs to 405 alone; for the other statuses it must be absent, which reads as "".
    EXPECT_EQ(r.Header("allow"), c.status == 405 ? "GET, HEAD" : "");
    if (c.status != 413) {
      // The small body was read and dropped: the connection goes on.
      ASSERT_TRUE(client.Send("GET /robots.txt HTTP/1.1\r\nHost: a.test\r\n\r\n"));
      EXPECT_EQ(client.Read().status, 200);
    }
  }
  // A larger body is not waited for: the answer comes at once, then the
  // connection closes.
  net::testing::RawClient big(server_->port());
  // A million bytes are announced and none sent. A server that waited for them would not answer,
  // and one that kept the connection open would take late body bytes for the next request.
  ASSERT_TRUE(big.Send("POST / HTTP/1.1\r\nHost: a.test\r\nContent-Length: 1000000\r\n\r\n"));
  EXPECT_EQ(big.Read().status, 405);
  EXPECT_TRUE(big.ClosedByPeer());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Verdicts by address, and what was asked.
class FixedVerdicts : public CrawlerCheck {
 public:
  // Called from the server's side while the test reads `asked` from its own thread, hence the
  // lock. The address is stored as a string of its own, because the view need not outlive the
  // call.
  CrawlerVerdict Check(size_t, std::string_view address, int64_t, int32_t) override {
    std::lock_guard<std::mutex> lock(mu_);
    asked.emplace_back(address);
    if (address == "127.0.0.2") return CrawlerVerdict::kGenuine;
    if (address == "127.0.0.3") return CrawlerVerdict::kFake;
    return CrawlerVerdict::kPending;
  }
  std::mutex mu_;
  std::vector<std::string> asked;  // guarded by mu_
};

// The verdict is asked about the client address (behind a trusted proxy,
// the one it forwarded), and only with the group's setting does a known fake
// get 403; everything else is served and counted as claimed.
TEST_F(CrawlerRoutesTest, FakeCrawlersAreRefusedOnlyWhenTheGroupSaysSo) {
  AddDomain("a.test");
  FixedVerdicts verdicts;
  const auto proxies = http::TrustedProxies::Parse("127.0.0.1");
  ASSERT_TRUE(proxies.ok());
  site_.verifier = &verdicts;
  // Points into the parsed result, which therefore has to live until the pointer is cleared at the
  // end.
  site_.proxies = &*proxies;
  const std::string crawler = std::string("User-Agent: ") + kGooglebot + "\r\n";
  // `asked` is the address the check should be given, "" when it should not be consulted. With the
  // setting off the check is still asked, but its verdict does not change the answer.
  const struct {
    int setting;
    const char* source;
    const char* forwarded_for;
    const char* agent;
    int status;
    const char* asked;
  } cases[] = {
      {0, "127.0.0.3", "", "crawler", 200, "127.0.0.3"},           // off: a fake is served
      {1, "127.0.0.3", "", "crawler", 403, "127.0.0.3"},           // on: refused
      {1, "127.0.0.2", "", "crawler", 200, "127.0.0.2"},           // genuine
      {1, "127.0.0.4", "", "crawler", 200, "127.0.0.4"},           // not known yet: served
      {1, "127.0.0.1", "127.0.0.3", "crawler", 403, "127.0.0.3"},  // through the trusted proxy
      {1, "127.0.0.2", "127.0.0.3", "crawler", 200, "127.0.0.2"},  // an untrusted peer's header
      {1, "127.0.0.3", "", "browser", 200, ""},                    // no claim, nothing asked
  };
  for (const auto& c : cases) {
    Exec("UPDATE `config` SET `fake_crawler_403`=" + std::to_string(c.setting) + " WHERE `id`=1");
    Scan();
    // Drops the previous case's addresses, so that asked[0] is the one from this request.
    verdicts.asked.clear();
    // The client connects from `source`, which is how the server sees different peers on one
    // machine.
    net::testing::RawClient client(server_->port(), 3000, c.source);
    std::string head = "GET /robots.txt HTTP/1.1\r\nHost: a.test\r\n";
    head += std::string(c.agent) == "crawler" ? crawler : "User-Agent: Mozilla/5.0 Firefox\r\n";
    if (*c.forwarded_for) head += std::string("X-Forwarded-For: ") + c.forwarded_for + "\r\n";
    ASSERT_TRUE(client.Send(head + "\r\n"));
    const std::string what = std::string(c.source) + " " + c.forwarded_for + " " + c.agent;
    EXPECT_EQ(client.Read().status, c.status) << what;
    // Taken after the answer has been read, so the question for this request is already recorded.
    std::lock_guard<std::mutex> lock(verdicts.mu_);
    EXPECT_EQ(verdicts.asked.empty() ? std::string() : verdicts.asked[0], c.asked) << what;
  }
  // `verdicts` and `proxies` end with this function while the server is still up.
  site_.verifier = nullptr;
  site_.proxies = nullptr;
}

}  // namespace
}  // namespace quillon
