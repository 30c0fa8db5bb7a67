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
#include <memory>
#include <string>

#include "common/net/testing/raw_client.h"
#include "kernel/core/crawler_visits.h"
#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"
#include "kernel/http/http_server.h"
#include "kernel/pages/robots_sitemap.h"
#include "kernel/pages/routes.h"
#include "kernel/template/template_set.h"
#include "quillon/source_dir.h"
#include "support/test_db.h"

namespace quillon {
namespace {

constexpr const char* kGooglebot = "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)";

using net::testing::Gunzip;

size_t Count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

// xmllint's verdict on `xml` against the shipped schema: "" when valid.
std::string SchemaErrors(const std::string& xml) {
  char path[] = "/tmp/quillon_sitemap_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "mkstemp failed";
  close(fd);
  std::ofstream(path, std::ios::binary) << xml;
  const std::string cmd =
      std::string("xmllint --noout --schema ") + QUILLON_SOURCE_DIR + "/tests/sitemap/sitemap.xsd " + path + " 2>&1";
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = pclose(p);
    unlink(path);
    if (rc == 0) return "";
    return out.substr(0, 2000);
  }
  unlink(path);
  return "xmllint did not run";
}

class CrawlerRoutesTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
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
    server_ = std::make_unique<http::HttpServer>([this](const http::Request& r) { return Route(r, site_); }, options);
    ASSERT_TRUE(server_->Listen("127.0.0.1:0").ok());
    server_->Start();
  }
  void TearDown() override {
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
  void Scan() {
    KernelState state(&pool());
    ASSERT_TRUE(GetDomainsOnce(state, map_).ok());
  }
  net::testing::RawResponse Get(const std::string& host, const std::string& target, const std::string& extra = "",
                                const std::string& method = "GET") {
    net::testing::RawClient c(server_->port());
    c.Send(method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "Connection: close\r\n\r\n");
    return c.Read(method == "HEAD");
  }
  std::string HostPort(const std::string& name) { return name + ":" + std::to_string(server_->port()); }

  DomainMap map_;
  CrawlerVisits visits_;
  SiteView site_;
  std::unique_ptr<http::HttpServer> server_;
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
  EXPECT_EQ(Get("www.a.test", "/robots.txt").body,
            "User-agent: *\nDisallow:\n\nSitemap: http://www.a.test/sitemap.xml\n");
  Scan();
  EXPECT_EQ(Get("www.a.test", "/robots.txt").body,
            "User-agent: *\nDisallow: /list\n\nSitemap: http://www.a.test/sitemap.xml\n");
}

TEST_F(CrawlerRoutesTest, SmallSitemapListsHomeCategoriesAndArticles) {
  const int64_t a = AddDomain("a.test");
  const int64_t b = AddDomain("b.test", "http://www.b.test/read?x=1&id=");
  Exec("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (5," + std::to_string(a) + ",'five'),(3," +
       std::to_string(a) + ",'three')");
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`) VALUES (10,'2026-01-02',5," +
       std::to_string(a) + ",'x'),(11,'2026-02-03',5," + std::to_string(a) + ",'y'),(12,NULL,9," + std::to_string(a) +
       ",'z'),(13,'2026-04-05',3," + std::to_string(b) + ",'other')");
  Scan();
  auto r = Get(HostPort("a.test"), "/sitemap.xml");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/xml; charset=utf-8");
  const std::string origin = "http://" + HostPort("a.test");
  const std::string d = std::to_string(a);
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
  EXPECT_NE(other.body.find("<loc>http://www.b.test/read?x=1&amp;id=13</loc><lastmod>2026-04-05</lastmod>"),
            std::string::npos)
      << other.body;
  EXPECT_EQ(SchemaErrors(other.body), "");

  // gzip when asked; the same document.
  auto gz = Get(HostPort("a.test"), "/sitemap.xml", "Accept-Encoding: gzip\r\n");
  EXPECT_EQ(gz.Header("content-encoding"), "gzip");
  EXPECT_EQ(Gunzip(gz.body), r.body);
}

TEST_F(CrawlerRoutesTest, AboveFiftyThousandAddressesTheSitemapBecomesAnIndex) {
  const int64_t a = AddDomain("a.test");
  const std::string d = std::to_string(a);
  // Home + 2 categories + 49,997 articles: exactly 50,000 addresses.
  Exec("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (1," + d + ",'one'),(2," + d + ",'two')");
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`) SELECT seq, '2026-06-07', 1 + seq % 2, " + d +
       ", 't' FROM seq_1_to_49997");
  Scan();
  auto one = Get("a.test", "/sitemap.xml");
  ASSERT_EQ(one.status, 200);
  EXPECT_EQ(Count(one.body, "<url>"), 50000u);
  EXPECT_EQ(one.body.find("<sitemapindex"), std::string::npos);
  EXPECT_EQ(SchemaErrors(one.body), "");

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
  for (const char* missing : {"/sitemap-3.xml", "/sitemap-0.xml", "/sitemap-01.xml", "/sitemap-x.xml"}) {
    EXPECT_EQ(Get("a.test", missing).status, 404) << missing;
  }
}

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
    EXPECT_LE(n * static_cast<int64_t>(c.longest_loc + 52) + 110, kMaxSitemapBytes) << c.longest_loc;
  }
  EXPECT_EQ(SitemapLoc("http://a.test/新?a=1&b='x y'<>"), "http://a.test/%E6%96%B0?a=1&amp;b=&apos;x%20y&apos;%3C%3E");
}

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
      {1, "POST", "a.test", "/", 404, ""},                                        // only GET and HEAD move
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

TEST_F(CrawlerRoutesTest, EveryPageKindCarriesItsCanonicalAddress) {
  const int64_t a = AddDomain("a.test");
  Exec("INSERT INTO `article` (`id`,`date`,`word_id`,`domain_id`,`title`,`txt`) VALUES (7,'2026-01-01',3," +
       std::to_string(a) + ",'t','b')");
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
    EXPECT_EQ(r.body, std::string("<link rel=\"canonical\" href=\"") + c.canonical + "\">") << c.host << c.target;
  }
}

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
      {"a.test", "/news?id=999", "crawler", 1},  // a 500 is still an answer to the crawler
      {"a.test", "/list?w=3&d=1", "crawler", 1},
      {"a.test", "/robots.txt", "crawler", 1},
      {"a.test", "/sitemap.xml", "crawler", 1},
      {"a.test", "/nothing", "crawler", 0},
      {"a.test", "/static/x.css", "crawler", 0},
      {"unknown.test", "/", "crawler", 0},
      {"a.test", "/", "browser", 0},
  };
  for (const auto& c : cases) {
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
