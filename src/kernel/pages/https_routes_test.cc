// The routes with HTTPS on: the CA's challenge before any redirect, the 301
// to https:// in mode 2 for hosts holding a certificate, HSTS, and addresses
// (and the page cache's keys) in the scheme served. Requests go straight
// to the route table, marked as having come over TLS or not; the kernel's
// certificates are a stand-in here.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "kernel/cache/change_watch.h"
#include "kernel/cache/page_cache.h"
#include "kernel/core/domain_map.h"
#include "kernel/core/kernel_state.h"
#include "kernel/pages/routes.h"
#include "kernel/template/template_set.h"
#include "support/test_db.h"

namespace quillon {
namespace {

class FakeSecureSites : public SecureSites {
 public:
  std::optional<http::Response> AnswerChallenge(std::string_view path) override {
    if (!path.starts_with("/.well-known/acme-challenge/")) return std::nullopt;
    http::Response r = http::Response::Status(200);
    r.body = "answer for " + std::string(path.substr(path.rfind('/') + 1));
    return r;
  }
  bool HasCertificate(std::string_view host) override { return with_certificate.contains(std::string(host)); }
  std::set<std::string> with_certificate;
};

class HttpsRoutesTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    auto set = tmpl::TemplateSet::LoadFiles({{"index12.html", "canonical={{.canonical}}"},
                                             {"list.html", "canonical={{.canonical}}"},
                                             {"content.html", "canonical={{.canonical}}"}});
    ASSERT_TRUE(set.ok()) << set.status().message();
    watch_ = std::make_unique<ChangeWatch>(&pool(), std::chrono::seconds(3600));
    ASSERT_TRUE(watch_->Poll().ok());
    cache_ = std::make_unique<PageCache>(watch_.get(), 1 << 20);
    site_.templates = *set;
    site_.domains = &map_;
    site_.pool = &pool();
    site_.cache = cache_.get();
    site_.https = &https_;
    site_.https_port = 8443;
    site_.hsts_seconds = 600;
    AddDomain("a.test", "http://www.a.test/news?id=");
    AddDomain("b.test", "https://www.b.test/news?id=");  // the operator's own TLS front
    AddDomain("n.test", "http://n.test/news?id=");
    https_.with_certificate = {"a.test", "www.a.test", "b.test"};
    database().Exec("INSERT INTO `sorts` (`word_id`,`domain_id`,`word`) VALUES (3,1,'c')");
  }
  void AddDomain(const std::string& name, const std::string& url) {
    auto r = pool().Execute(
        "INSERT INTO `domains` (`domain`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,`title`,"
        "`work`) VALUES (?,'index12.html','list.html','content.html',?,12,'t','yes')",
        {name, url});
    ASSERT_TRUE(r.ok()) << r.status().message();
  }
  void SetMode(int mode) {
    database().Exec("UPDATE `config` SET `https`=" + std::to_string(mode) + " WHERE `id`=1");
    KernelState state(&pool());
    ASSERT_TRUE(GetDomainsOnce(state, map_).ok());
  }
  http::Response Get(const std::string& host, const std::string& target, bool secure,
                     const std::string& method = "GET") {
    http::Request r;
    r.method = method;
    r.host = host;
    r.target = target;
    r.secure = secure;
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos) r.raw_query = target.substr(q + 1);
    return Route(r, site_);
  }
  static std::string Header(const http::Response& r, const std::string& name) {
    for (const auto& [k, v] : r.headers) {
      if (k == name) return v;
    }
    return "";
  }

  DomainMap map_;
  FakeSecureSites https_;
  std::unique_ptr<ChangeWatch> watch_;
  std::unique_ptr<PageCache> cache_;
  SiteView site_;
};

TEST_F(HttpsRoutesTest, ChallengesRedirectsHstsAndTheSchemeOfAddressesByMode) {
  const struct {
    int mode;
    bool secure;
    const char* host;
    const char* target;
    int status;
    const char* result;  // the body, or the Location of a 301
    bool hsts;
  } cases[] = {
      // Off: everything as before HTTPS existed; the domain's `url` names
      // the scheme, and no challenge is answered.
      {0, false, "a.test", "/", 200, "canonical=http://a.test/", false},
      {0, false, "b.test", "/", 200, "canonical=https://b.test/", false},
      {0, false, "a.test", "/.well-known/acme-challenge/tok", 404, "404 page not found", false},
      // Beside: both schemes served, each naming itself; the cache keeps
      // the two apart.
      {1, false, "a.test", "/list?w=3&d=1", 200, "canonical=http://a.test/list?w=3&amp;d=1", false},
      {1, true, "a.test", "/list?w=3&d=1", 200, "canonical=https://a.test/list?w=3&amp;d=1", false},
      {1, false, "b.test", "/", 200, "canonical=http://b.test/", false},
      {1, false, "a.test", "/.well-known/acme-challenge/tok", 200, "answer for tok", false},
      {1, true, "a.test", "/robots.txt", 200, "User-agent: *\nDisallow:\n\nSitemap: https://a.test/sitemap.xml\n",
       false},
      // Redirect: plain requests for hosts with a certificate move over;
      // the challenge and hosts without one stay; HSTS only over TLS.
      {2, false, "a.test", "/list?w=3&d=1", 301, "https://a.test/list?w=3&d=1", false},
      {2, false, "www.a.test:8080", "/", 301, "https://www.a.test:8443/", false},
      {2, false, "a.test", "/.well-known/acme-challenge/tok2", 200, "answer for tok2", false},
      {2, false, "n.test", "/", 200, "canonical=http://n.test/", false},
      {2, false, "unknown.test", "/", 404, "", false},
      {2, true, "a.test", "/", 200, "canonical=https://a.test/", true},
      {2, true, "www.a.test", "/news?id=99", 404, "", true},
  };
  for (const auto& c : cases) {
    SetMode(c.mode);
    const http::Response r = Get(c.host, c.target, c.secure);
    const std::string what = std::to_string(c.mode) + (c.secure ? " https " : " http ") + c.host + c.target;
    EXPECT_EQ(r.status, c.status) << what;
    EXPECT_EQ(r.status == 301 ? Header(r, "Location") : r.body, c.result) << what;
    EXPECT_EQ(Header(r, "Strict-Transport-Security"), c.hsts ? "max-age=600" : "") << what;
  }
}

TEST_F(HttpsRoutesTest, WithoutHttpsSetUpTheGroupsModeChangesNothing) {
  site_.https = nullptr;  // a kernel started while HTTPS was off
  SetMode(2);
  const http::Response r = Get("a.test", "/", false);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "canonical=http://a.test/");
  EXPECT_EQ(Get("a.test", "/.well-known/acme-challenge/tok", false).status, 404);
}

}  // namespace
}  // namespace quillon
