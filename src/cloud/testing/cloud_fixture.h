// What the end-to-end tests of the cloud exchange share: the real service on
// a loopback port over a fresh cloud database, and two installations (A and
// B), each with a fresh site database and an account of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cloud/server/exchange_server.h"
#include "manager/core/cloud/cloud_worker.h"
#include "manager/core/dblink.h"
#include "support/test_db.h"

namespace cloud_testing {

struct Installation {
  std::unique_ptr<testing_support::TestDatabase> db;
  int64_t account = 0;
  std::string id;   // the account id as text
  std::string key;  // its key
  manager::Dblink link;

  // The site database's `config`.`info`, as a number.
  int64_t Info() { return std::stoll(db->Scalar("SELECT COALESCE(`info`,0) FROM `config` WHERE `id`=1")); }
};

struct RawAnswer {
  long status = 0;  // 0 when no answer came
  std::string body;
  std::string error;  // curl's text when no answer came
};

// One request as any HTTP client could send it; from `source_ip` when given
// (any 127.x.y.z address reaches the loopback service).
RawAnswer SendRaw(const std::string& url, const std::string& method, const std::string* authorization,
                  const std::string& body, const std::string& source_ip = "");

class CloudExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new account on the service; its site database is pointed at the
  // service with the account's key.
  void Join(Installation& site);
  // Sets one column of an account's `user` row.
  void SetAccount(const Installation& site, const std::string& column, int64_t value);
  int64_t AccountValue(const Installation& site, const std::string& column);

  manager::CloudWorkerOptions OptionsFor(const Installation& site);
  // A worker whose account read has been done.
  std::unique_ptr<manager::CloudWorker> WorkerFor(const Installation& site);

  // "127.0.0.1:<port>" of the running service.
  std::string ServiceHost() const;
  // Replaces the service by one with these options on a new port, and points
  // both installations at it.
  void RestartServer(cloud::ServerOptions options, cloud::ExchangeServer::LogFn log = nullptr);
  // "Bearer <key>" of an installation.
  static std::string Bearer(const Installation& site) { return "Bearer " + site.key; }

  // Adds `n` articles to a site's domain `domain_id`; titles "<prefix> <i>".
  void AddArticles(Installation& site, int n, int domain_id, const std::string& prefix);

  std::unique_ptr<testing_support::TestDatabase> cloud_db_;
  std::unique_ptr<cloud::ExchangeServer> server_;
  Installation a_;
  Installation b_;
};

}  // namespace cloud_testing
