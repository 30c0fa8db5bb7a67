// HTTPS in the kernel end to end, below the binary: kernels (a domain map,
// the HTTPS service, a page server with its plain and TLS ports) on one
// fresh database, certificates ordered from Pebble whose `http-01`
// validations reach the first kernel's plain port, and real TLS clients
// that verify against Pebble's root. The order and watch loops' passes are
// driven by the test.
#include "kernel/app/https_service.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kernel/app/testing/kernel_process.h"
#include "kernel/http/page_server.h"
#include "kernel/template/template_set.h"
#include "kernel/tls/testing/pebble.h"
#include "support/manual_clock.h"
#include "support/test_db.h"
#include "support/wait_until.h"

namespace quillon {
namespace {

// What a TLS client got: the handshake's verdict and the answer's head and
// body as sent.
struct TlsAnswer {
  bool handshake = false;
  bool resumed = false;
  std::string error;
  std::string text;
};

// GET `target` from 127.0.0.1:`port` over TLS, naming `host` (SNI and
// Host), trusting only `root_pem` and checking the name. With `session`,
// offers the session it holds and leaves the one the answer ends with (the
// caller frees it).
TlsAnswer TlsGet(uint16_t port, const std::string& host, const std::string& target, const std::string& root_pem,
                 SSL_SESSION** session = nullptr) {
  TlsAnswer out;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  BIO* bio = BIO_new_mem_buf(root_pem.data(), static_cast<int>(root_pem.size()));
  while (X509* c = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), c);
    X509_free(c);
  }
  BIO_free(bio);
  ERR_clear_error();
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = SSL_new(ctx);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
    if (session && *session) SSL_set_session(ssl, *session);
    if (SSL_connect(ssl) == 1) {
      out.handshake = true;
      out.resumed = SSL_session_reused(ssl) == 1;
      const std::string request =
          "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, request.data(), static_cast<int>(request.size()));
      char buf[4096];
      for (int n; (n = SSL_read(ssl, buf, sizeof buf)) > 0;) out.text.append(buf, static_cast<size_t>(n));
      if (session) {
        SSL_SESSION_free(*session);
        *session = SSL_get1_session(ssl);
      }
      SSL_shutdown(ssl);  // without a close notify the session would not resume
    } else {
      const long verify = SSL_get_verify_result(ssl);
      out.error =
          verify != X509_V_OK ? X509_verify_cert_error_string(verify) : ERR_error_string(ERR_get_error(), nullptr);
    }
  } else {
    out.error = "connect failed";
  }
  ERR_clear_error();
  SSL_free(ssl);
  close(fd);
  SSL_CTX_free(ctx);
  return out;
}

TEST(HttpsSettingsTest, ValuesFromTheEnvironmentOrTheDefaultWithALine) {
  const struct {
    const char* name;
    const char* value;
    std::string shown;  // the setting as read
    bool problem;
  } cases[] = {
      {"QUILLON_LISTEN_TLS", "", ":443", false},
      {"QUILLON_LISTEN_TLS", "127.0.0.1:8443", "127.0.0.1:8443", false},
      {"QUILLON_TLS_KEY_FILE", "", "site/tls-seal.key", false},
      {"QUILLON_TLS_KEY_FILE", "/etc/quillon/seal.key", "/etc/quillon/seal.key", false},
      {"QUILLON_TLS_CERT_CACHE", "500", "500", false},
      {"QUILLON_TLS_CERT_CACHE", "0", "10000", true},
      {"QUILLON_ACME_MAX_ORDERS", "300", "300", false},
      {"QUILLON_ACME_MAX_ORDERS", "301", "100", true},  // beyond the public CA's limit
      {"QUILLON_ACME_MAX_ORDERS", "ten", "100", true},
      {"QUILLON_HSTS_SECONDS", "31536000", "31536000", false},
      {"QUILLON_HSTS_SECONDS", "-1", "0", true},
  };
  for (const auto& c : cases) {
    if (*c.value) {
      setenv(c.name, c.value, 1);
    } else {
      unsetenv(c.name);
    }
    std::string problems;
    const HttpsSettings s = HttpsSettings::FromEnvironment("site/config.txt", &problems);
    unsetenv(c.name);
    const std::string name = c.name;
    const std::string shown = name == "QUILLON_LISTEN_TLS"        ? s.listen
                              : name == "QUILLON_TLS_KEY_FILE"    ? s.key_file.string()
                              : name == "QUILLON_TLS_CERT_CACHE"  ? std::to_string(s.cert_cache)
                              : name == "QUILLON_ACME_MAX_ORDERS" ? std::to_string(s.max_orders)
                                                                  : std::to_string(s.hsts_seconds);
    EXPECT_EQ(shown, c.shown) << c.name << "=" << c.value;
    EXPECT_EQ(problems.find(c.name) != std::string::npos, c.problem) << c.name << "=" << c.value << ": " << problems;
  }
}

// A kernel of the group, below the binary.
struct Kernel {
  Kernel(db::Pool* pool, const std::shared_ptr<const tmpl::TemplateSet>& templates, const HttpsSettings& settings,
         const tls::SchedulerOptions& scheduler, const tls::AcmeOptions& acme, uint16_t plain_port,
         const common::Clock& clock) {
    auto opened = HttpsService::Open(pool, &domains, settings, clock, scheduler, acme);
    EXPECT_TRUE(opened.ok()) << opened.status().message();
    https = std::move(opened).value();
    site.domains = &domains;
    site.pool = pool;
    site.templates = templates;
    site.https = https.get();
    site.hsts_seconds = settings.hsts_seconds;
    http::ServerOptions options;
    options.log_requests = false;
    https->ServeOn(options);
    server = std::make_unique<http::PageServer>([this](const http::Request& r) { return Route(r, site); }, options);
    EXPECT_TRUE(server->Listen("127.0.0.1:" + std::to_string(plain_port)).ok());
    EXPECT_TRUE(server->ListenTls("127.0.0.1:0").ok());
    site.https_port = server->tls_port();
    server->Start();
  }
  ~Kernel() {
    server->Stop();
    server->Join();
  }
  void Scan(db::Pool* pool) {
    KernelState state(pool);
    ASSERT_TRUE(GetDomainsOnce(state, domains).ok());
  }

  DomainMap domains;
  std::unique_ptr<HttpsService> https;
  SiteView site;
  std::unique_ptr<http::PageServer> server;
};

class HttpsKernelTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    if (!tls::testing::Pebble::Installed())
      GTEST_SKIP() << "pebble is not installed (scripts/install-deps installs it)";
    DbTest::SetUp();
    auto set = tmpl::TemplateSet::LoadFiles({{"index12.html", "canonical={{.canonical}}"}});
    ASSERT_TRUE(set.ok()) << set.status().message();
    templates_ = *set;
    folder_ = std::filesystem::temp_directory_path() / ("quillon_https_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    settings_.key_file = folder_ / "tls-seal.key";
    settings_.hsts_seconds = 300;
    acme_.poll_pause = std::chrono::milliseconds(50);
    acme_.max_polls = 200;
    acme_.max_nonce_retries = 10;
  }
  void TearDown() override {
    kernels_.clear();
    pebble_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    DbTest::TearDown();
  }
  // A kernel with its domain map read and watched; the first one listens on the port
  // Pebble validates against.
  Kernel& AddKernel() {
    const uint16_t port = kernels_.empty() ? first_port_ : 0;
    kernels_.push_back(std::make_unique<Kernel>(&pool(), templates_, settings_, scheduler_, acme_, port, *clock_));
    kernels_.back()->Scan(&pool());
    EXPECT_TRUE(kernels_.back()->https->Watch().ok());  // as its watch loop does
    return *kernels_.back();
  }
  // Pebble, validating against the first kernel's plain port to come; the
  // group set to order from it in mode `mode`.
  void StartPebble(int mode) {
    first_port_ = static_cast<uint16_t>(testing_kernel::FreePort());
    ASSERT_NE(first_port_, 0);
    pebble_ = std::make_unique<tls::testing::Pebble>(first_port_, /*nonce_reject=*/10);
    ASSERT_TRUE(pebble_->error().empty()) << pebble_->error();
    root_ = pebble_->RootPem();
    ASSERT_FALSE(root_.empty());
    settings_.acme_ca_file = pebble_->api_ca_file();
    database().Exec("UPDATE `config` SET `https`=" + std::to_string(mode) + ",`acme_directory`='" +
                    pebble_->directory() + "',`acme_email`='ops@example.com' WHERE `id`=1");
  }
  void AddDomain(const std::string& name) {
    database().Exec(
        "INSERT INTO `domains` (`domain`,`index_tem`,`list_tem`,`content_tem`,`url`,`index_list_model`,`title`,"
        "`work`) VALUES ('" +
        name + "','index12.html','list.html','content.html','http://" + name + "/news?id=',12,'t','yes')");
  }
  // A plain GET's status line and Location.
  static std::pair<int, std::string> PlainGet(uint16_t port, const std::string& host) {
    net::HttpClient client{net::ClientOptions{}};
    auto r = client.Send(net::ClientRequest{
        "GET", "http://127.0.0.1:" + std::to_string(port) + "/", {"Host: " + host + ":" + std::to_string(port)}, {}});
    if (!r.ok()) return {0, r.status().message()};
    for (const auto& [k, v] : r->headers) {
      if (k == "location" || k == "Location") return {static_cast<int>(r->status), v};
    }
    return {static_cast<int>(r->status), ""};
  }
  tls::PassReport Pass(Kernel& k) {
    auto report = k.https->OrderPass([] { return true; });
    EXPECT_TRUE(report.ok()) << report.status().message();
    return report.ok() ? *report : tls::PassReport{};
  }

  std::shared_ptr<const tmpl::TemplateSet> templates_;
  std::filesystem::path folder_;
  HttpsSettings settings_;
  tls::SchedulerOptions scheduler_;
  tls::AcmeOptions acme_;
  std::unique_ptr<tls::testing::Pebble> pebble_;
  std::string root_;
  uint16_t first_port_ = 0;
  testing_support::ManualClock manual_clock_;  // outlives the kernels (declared before them)
  const common::Clock* clock_ = &common::SystemClock();
  std::vector<std::unique_ptr<Kernel>> kernels_;
};

TEST_F(HttpsKernelTest, FromModeTwoOnAFreshGroupToAVerifiedPageOnEveryKernel) {
  AddDomain("a.test");
  StartPebble(2);
  Kernel& first = AddKernel();
  Kernel& second = AddKernel();
  const uint16_t plain = first.server->port();

  // Before any certificate: TLS refused at once, HTTP served as it is.
  EXPECT_FALSE(TlsGet(first.server->tls_port(), "a.test", "/", root_).handshake);
  EXPECT_EQ(PlainGet(plain, "a.test"), std::make_pair(200, std::string()));
  // A name outside the map: refused and never ordered.
  EXPECT_FALSE(TlsGet(second.server->tls_port(), "foreign.test", "/", root_).handshake);

  const tls::PassReport report = Pass(first);
  ASSERT_EQ(report.obtained, std::vector<std::string>{"a.test"});
  EXPECT_TRUE(report.failed.empty()) << report.failed.front().second;
  auto foreign = first.https->store().Find("foreign.test");
  ASSERT_TRUE(foreign.ok());
  EXPECT_FALSE(foreign->has_value());

  // Every kernel serves the certificate one of them ordered once its watch
  // has seen the row, both names, verified against Pebble's root.
  for (auto& k : kernels_) {
    ASSERT_TRUE(k->https->Watch().ok());
    for (const char* name : {"a.test", "www.a.test"}) {
      const TlsAnswer answer = TlsGet(k->server->tls_port(), name, "/", root_);
      ASSERT_TRUE(answer.handshake) << name << ": " << answer.error;
      EXPECT_TRUE(answer.text.starts_with("HTTP/1.1 200")) << answer.text;
      EXPECT_NE(answer.text.find("Strict-Transport-Security: max-age=300"), std::string::npos) << answer.text;
      EXPECT_NE(answer.text.find(std::string("canonical=https://") + name + ":" +
                                 std::to_string(k->server->tls_port()) + "/"),
                std::string::npos)
          << answer.text;
    }
  }
  // A session begun on one kernel resumes on the other: the group's
  // ticket keys, rotated by the lease holder's pass, read by each watch.
  SSL_SESSION* session = nullptr;
  ASSERT_TRUE(TlsGet(first.server->tls_port(), "a.test", "/", root_, &session).handshake);
  const TlsAnswer resumed = TlsGet(second.server->tls_port(), "a.test", "/", root_, &session);
  SSL_SESSION_free(session);
  EXPECT_TRUE(resumed.handshake && resumed.resumed) << resumed.error;
  // Mode 2: plain HTTP for the host now holding a certificate moves over.
  EXPECT_EQ(PlainGet(plain, "a.test"),
            std::make_pair(301, "https://a.test:" + std::to_string(first.server->tls_port()) + "/"));
  // Nothing more is due.
  EXPECT_TRUE(Pass(first).obtained.empty());
}

TEST_F(HttpsKernelTest, ManyHandshakesForAHostWithoutACertificateMoveItAheadForOneOrder) {
  for (const char* name : {"a.test", "b.test", "c.test"}) AddDomain(name);
  scheduler_.orders_per_pass = 1;
  StartPebble(1);
  Kernel& first = AddKernel();
  Kernel& second = AddKernel();
  // Handshakes on both kernels at once, for the host last in line.
  std::atomic<int> succeeded{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&, i] {
      Kernel& k = i % 2 ? first : second;
      if (TlsGet(k.server->tls_port(), i % 3 ? "c.test" : "www.c.test", "/", root_).handshake) ++succeeded;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(succeeded.load(), 0);

  // One order a pass: the wanted host goes first, ordered once.
  EXPECT_EQ(Pass(first).obtained, std::vector<std::string>{"c.test"});
  ASSERT_TRUE(second.https->Watch().ok());
  EXPECT_TRUE(TlsGet(second.server->tls_port(), "www.c.test", "/", root_).handshake);
  EXPECT_EQ(Pass(first).obtained, std::vector<std::string>{"a.test"});  // then the map in order, ahead of need
}

TEST_F(HttpsKernelTest, WhileTheCaIsDownHttpKeepsServingAndTheHostBacksOffThenSucceeds) {
  AddDomain("a.test");
  StartPebble(2);
  // The clock the back-off runs on, at the real time the certificates carry.
  testing_support::ManualClock& clock = manual_clock_;
  clock.AdvanceTo(std::chrono::system_clock::now());
  clock_ = &clock;
  database().Exec("UPDATE `config` SET `acme_directory`='https://127.0.0.1:1/directory' WHERE `id`=1");
  Kernel& k = AddKernel();

  const tls::PassReport down = Pass(k);
  ASSERT_EQ(down.failed.size(), 1u);
  EXPECT_EQ(down.failed[0].first, "a.test");
  EXPECT_FALSE(down.failed[0].second.empty());
  EXPECT_EQ(PlainGet(k.server->port(), "a.test"), std::make_pair(200, std::string()));  // no certificate: HTTP

  // The CA is back: nothing until the back-off has passed, then the order.
  database().Exec("UPDATE `config` SET `acme_directory`='" + pebble_->directory() + "' WHERE `id`=1");
  k.Scan(&pool());
  const tls::PassReport early = Pass(k);
  EXPECT_TRUE(early.obtained.empty() && early.failed.empty());
  clock.Advance(std::chrono::minutes(5) + std::chrono::seconds(1));
  EXPECT_EQ(Pass(k).obtained, std::vector<std::string>{"a.test"});
  ASSERT_TRUE(k.https->Watch().ok());
  EXPECT_TRUE(TlsGet(k.server->tls_port(), "a.test", "/", root_).handshake);
  EXPECT_EQ(PlainGet(k.server->port(), "a.test").first, 301);
}

// The kernel binary as an operator starts it, full role, in a working folder
// of its own.
class HttpsBinaryTest : public HttpsKernelTest {
 protected:
  void SetUp() override {
    HttpsKernelTest::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(folder_ / "templates");
    std::filesystem::create_directories(folder_ / "static");
    testing_kernel::WriteFile(folder_ / "templates" / "index12.html", "canonical={{.canonical}}");
    testing_kernel::WriteFile(folder_ / "config.txt", database().connection_string() + "\r\n");
    database().Exec("UPDATE `config` SET `init`=1 WHERE `id`=1");  // no first-run work
    AddDomain("a.test");
    tls_port_ = static_cast<uint16_t>(testing_kernel::FreePort());
  }
  std::unique_ptr<testing_kernel::KernelProcess> Start(uint16_t plain_port,
                                                       std::map<std::string, std::string> env = {}) {
    env["QUILLON_LISTEN_TLS"] = "127.0.0.1:" + std::to_string(tls_port_);
    env["QUILLON_CONSOLE_LOG"] = "";
    return std::make_unique<testing_kernel::KernelProcess>(folder_, "127.0.0.1:" + std::to_string(plain_port), env);
  }
  uint16_t tls_port_ = 0;
};

TEST_F(HttpsBinaryTest, WithHttpsOffTheKernelMakesNoKeyFileAndOpensNoPort) {
  const auto plain = static_cast<uint16_t>(testing_kernel::FreePort());
  auto kernel = Start(plain);
  ASSERT_TRUE(
      testing_support::WaitUntil([&] { return PlainGet(plain, "a.test").first == 200; }, std::chrono::seconds(20)))
      << kernel->out() << kernel->err();
  EXPECT_FALSE(std::filesystem::exists(folder_ / "tls-seal.key"));
  EXPECT_EQ(TlsGet(tls_port_, "a.test", "/", "").error, "connect failed");
  EXPECT_EQ(kernel->out().find("https"), std::string::npos) << kernel->out();
}

TEST_F(HttpsBinaryTest, InModeTwoTheKernelOrdersItsCertificatesAndServesThemOverTls) {
  StartPebble(2);
  auto kernel = Start(first_port_, {{"QUILLON_ACME_CA_FILE", pebble_->api_ca_file()}});
  // Ordered ahead of need by the lease holder, seen by its watch, served.
  TlsAnswer answer;
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        answer = TlsGet(tls_port_, "www.a.test", "/", root_);
        // Each refused handshake asks the kernel for the host again: not a
        // flood of them while it orders.
        if (!answer.handshake) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return answer.handshake;
      },
      std::chrono::seconds(60)))
      << answer.error << "\n"
      << kernel->out() << kernel->err();
  EXPECT_TRUE(answer.text.starts_with("HTTP/1.1 200")) << answer.text;
  EXPECT_NE(answer.text.find("canonical=https://www.a.test:" + std::to_string(tls_port_) + "/"), std::string::npos)
      << answer.text;
  EXPECT_EQ(PlainGet(first_port_, "a.test"), std::make_pair(301, "https://a.test:" + std::to_string(tls_port_) + "/"));
  EXPECT_NE(kernel->out().find("https: certificate obtained for a.test\n"), std::string::npos) << kernel->out();
  // The key file, made beside config.txt, is the owner's alone.
  const auto key_file = std::filesystem::status(folder_ / "tls-seal.key");
  EXPECT_EQ(key_file.permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace quillon
