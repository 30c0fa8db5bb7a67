/*
 * Runs a real exchange service on a loopback port over its own database and joins two
 * installations to it, each with a site database and an account. SetUp starts the service before
 * it calls Join, because Join writes the service's port into the site's `config` row. Tests then
 * act as an installation through WorkerFor, or as a bare HTTP client through SendRaw, and read or
 * change account rows straight in the cloud database. The service holds a pointer to that
 * database's pool, so TearDown stops and destroys the service while the pool still exists.
 */
#include "cloud/testing/cloud_fixture.h"

#include <curl/curl.h>

#include "cloud/server/admin.h"
#include "common/text.h"

namespace cloud_testing {

namespace {

// libcurl may call this many times for one answer, so each chunk is appended. Returning anything
// but the full byte count makes libcurl abort the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

RawAnswer SendRaw(const std::string& url, const std::string& method, const std::string* authorization,
                  const std::string& body, const std::string& source_ip) {
  RawAnswer answer;
  std::unique_ptr<CURL, void (*)(CURL*)> c(curl_easy_init(), curl_easy_cleanup);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // A header name with nothing after the colon removes the header libcurl would add itself.
  // Otherwise a larger POST could pause, waiting for a "100 Continue" answer.
  headers = curl_slist_append(headers, "Expect:");
  if (authorization) headers = curl_slist_append(headers, ("Authorization: " + *authorization).c_str());
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(c.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
  if (method == "POST") {
    // libcurl keeps this pointer without copying, so `body` must live until the transfer ends. The
    // explicit size lets the body hold zero bytes. Methods other than POST ignore `body`.
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  // The "host!" prefix makes libcurl read the value as an address or host name, not as the name of
  // a network interface.
  if (!source_ip.empty()) curl_easy_setopt(c.get(), CURLOPT_INTERFACE, ("host!" + source_ip).c_str());
  curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(c.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c.get(), CURLOPT_TIMEOUT, 10L);
  curl_easy_perform(c.get());
  // A failure is reported through the answer, not a return value: `status` stays 0 if no response
  // arrived and `error` takes libcurl's text.
  curl_easy_getinfo(c.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  answer.error = error;
  // The handle refers to this list during the transfer, so it is freed only afterwards.
  curl_slist_free_all(headers);
  return answer;
}

void CloudExchangeTest::RestartServer(cloud::ServerOptions options, cloud::ExchangeServer::LogFn log) {
  server_->Stop();
  server_ = std::make_unique<cloud::ExchangeServer>(&cloud_db_->pool(), std::move(log), std::move(options));
  // Port 0 lets the system choose a free port, so the address changes with each start and both
  // `config` rows are rewritten below. Accounts and keys stay valid because the cloud database is
  // kept.
  ASSERT_TRUE(server_->Start({"127.0.0.1", 0}).ok());
  for (Installation* site : {&a_, &b_}) {
    auto r = site->db->pool().Execute("UPDATE `config` SET `cloud_host`=? WHERE `id`=1", {ServiceHost()});
    ASSERT_TRUE(r.ok()) << r.status().message();
  }
}

void CloudExchangeTest::SetUp() {
  cloud_db_ = std::make_unique<testing_support::TestDatabase>("schema/cloud.sql");
  ASSERT_TRUE(cloud_db_->ok()) << cloud_db_->error();
  server_ = std::make_unique<cloud::ExchangeServer>(&cloud_db_->pool());
  ASSERT_TRUE(server_->Start({"127.0.0.1", 0}).ok());
  for (Installation* site : {&a_, &b_}) {
    site->db = std::make_unique<testing_support::TestDatabase>();
    ASSERT_TRUE(site->db->ok()) << site->db->error();
    site->link = manager::Dblink::FromConnectionParams(site->db->params());
    Join(*site);
  }
}

void CloudExchangeTest::TearDown() {
  // `server_` is still null when SetUp gave up on the cloud database.
  if (server_) server_->Stop();
  server_.reset();
}

void CloudExchangeTest::Join(Installation& site) {
  auto line = cloud::AddAccount(cloud_db_->pool());
  ASSERT_TRUE(line.ok()) << line.status().message();
  // The new account comes back as "<id> <key>": "12 abc" gives the id "12" and the key "abc".
  const size_t space = line->find(' ');
  ASSERT_NE(space, std::string::npos);
  site.id = line->substr(0, space);
  site.key = line->substr(space + 1);
  site.account = std::stoll(site.id);
  auto r = site.db->pool().Execute("UPDATE `config` SET `cloud_host`=?, `cloud_key`=? WHERE `id`=1",
                                   {ServiceHost(), site.key});
  ASSERT_TRUE(r.ok()) << r.status().message();
}

void CloudExchangeTest::SetAccount(const Installation& site, const std::string& column, int64_t value) {
  ASSERT_TRUE(cloud::SetAccountColumn(cloud_db_->pool(), site.id, column, std::to_string(value)).ok());
}

int64_t CloudExchangeTest::AccountValue(const Installation& site, const std::string& column) {
  // The column name goes into the SQL text as it is, so it must be a plain column name. std::stoll
  // throws if the value is not a number.
  return std::stoll(cloud_db_->Scalar("SELECT `" + column + "` FROM `user` WHERE `id`=" + site.id));
}

manager::CloudWorkerOptions CloudExchangeTest::OptionsFor(const Installation& site) {
  manager::CloudWorkerOptions options;
  options.site = site.link;
  // Returns at once instead of sleeping for the requested time.
  options.pause = [](std::chrono::milliseconds) { return false; };
  return options;
}

std::unique_ptr<manager::CloudWorker> CloudExchangeTest::WorkerFor(const Installation& site) {
  auto worker = std::make_unique<manager::CloudWorker>(OptionsFor(site), true);
  auto s = worker->ReadAccount();
  // EXPECT, not ASSERT: gtest's fatal assertions only work in functions that return void.
  EXPECT_TRUE(s.ok()) << s.message();
  return worker;
}

std::string CloudExchangeTest::ServiceHost() const { return "127.0.0.1:" + std::to_string(server_->port()); }

void CloudExchangeTest::AddArticles(Installation& site, int n, int domain_id, const std::string& prefix) {
  // Numbering starts at 0 on each call, so n = 2 with prefix "x" adds "x 0" and "x 1", and a
  // second such call repeats those titles.
  for (int i = 0; i < n; ++i) {
    auto r = site.db->pool().Execute(
        "INSERT INTO `article` (`date`,`word_id`,`domain_id`,`is_reprint`,`title`,`txt`) VALUES "
        "(CURDATE(),1,?,0,?,'body')",
        {domain_id, prefix + " " + std::to_string(i)});
    ASSERT_TRUE(r.ok()) << r.status().message();
  }
}

}  // namespace cloud_testing
