// Each host's certificate as the domain window and the report read it, from
// the rows the kernels keep: one group seeded with a host in every state.
#include "manager/core/admin/certificates.h"

#include <gtest/gtest.h>

#include "manager/core/dblink.h"
#include "support/test_db.h"

namespace manager {
namespace {

// The moment is 08:00 UTC, so adding whole days of kDay changes only the date: `kNow + 20 * kDay`
// falls on 2027-02-04.
constexpr int64_t kNow = 1'800'000'000;  // 2027-01-15
constexpr int64_t kDay = 86400;

class CertificatesTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    site_ = Dblink::FromConnectionParams(database().params());
    database().Exec(
        "INSERT INTO `domains` (`id`,`domain`,`team`) VALUES (1,'valid.test',1),(2,'www.renewing.test',1),"
        "(3,'failing.test',1),(4,'new.test',2),(5,'expired.test',2),(6,'shop.wild.test',2),(7,'soon.test',2),"
        "(8,'mine.test',2),(9,'Upper.Test',2);");
    // host, imported, has chain, not_after, state, last error
    const struct {
      const char* host;
      int imported;
      bool chain;
      int64_t not_after;
      const char* state;
      const char* error;
    } rows[] = {
        {"valid.test", 0, true, kNow + 60 * kDay, "valid", ""},
        {"renewing.test", 0, true, kNow + 20 * kDay, "failed", "rateLimited: too many orders"},
        {"failing.test", 0, false, 0, "failed", "connection refused"},
        {"expired.test", 0, true, kNow - kDay, "valid", ""},
        {"*.wild.test", 1, true, kNow + 300 * kDay, "valid", ""},
        {"soon.test", 0, true, kNow + 3 * kDay, "valid", ""},
        {"mine.test", 1, true, kNow + 100 * kDay, "valid", ""},
        {"gone.test", 0, true, kNow + 50 * kDay, "valid", ""},
        {"upper.test", 0, true, kNow + 40 * kDay, "valid", ""},
    };
    for (const auto& r : rows) {
      // `'PEM'` is no real chain; the read asks only whether the column is filled, so nothing here
      // parses it.
      database().Exec(
          "INSERT INTO `tls_certificates` (`host`,`imported`,`chain_pem`,`not_before`,`not_after`,"
          "`state`,`last_error`) VALUES ('" +
          std::string(r.host) + "'," + std::to_string(r.imported) + "," + (r.chain ? "'PEM'" : "NULL") + "," +
          std::to_string(r.not_after - 90 * kDay) + "," + std::to_string(r.not_after) + ",'" + r.state + "','" +
          r.error + "');");
    }
  }
  Dblink site_;
};

// The figures 6, 2 and 2 exceed the 9 hosts by one because `renewing.test` is both valid and
// failing. `gone.test` has a valid certificate but is outside the map and not imported, so it adds
// to none of the counts.
TEST_F(CertificatesTest, EachHostSaysWhatServesItAndTheCountsAddUp) {
  auto hosts = ReadHostCertificates(site_, kNow);
  ASSERT_TRUE(hosts.ok()) << hosts.status().message();
  // Listed in the order the read returns, by host in byte order, which puts `*` first.
  const struct {
    const char* host;
    bool in_map;
    const char* text;
  } kWant[] = {
      {"*.wild.test", false, "valid until 2027-11-11 (imported)"},
      {"expired.test", true, "expired on 2027-01-14"},
      {"failing.test", true, "failed: connection refused"},
      {"gone.test", false, "valid until 2027-03-06"},
      {"mine.test", true, "valid until 2027-04-25 (imported)"},
      {"new.test", true, "none"},
      {"renewing.test", true, "failed: rateLimited: too many orders; valid until 2027-02-04"},
      {"shop.wild.test", true, "valid until 2027-11-11 (*.wild.test)"},
      {"soon.test", true, "valid until 2027-01-18"},
      {"upper.test", true, "valid until 2027-02-24"},
      {"valid.test", true, "valid until 2027-03-16"},
  };
  // Nine hosts of the map plus the two rows outside it make 11. A mismatch must stop the test
  // here, since the loop indexes kWant by the size of the list.
  ASSERT_EQ(hosts->size(), std::size(kWant));
  for (size_t i = 0; i < hosts->size(); ++i) {
    const HostCertificate& c = (*hosts)[i];
    SCOPED_TRACE(kWant[i].host);
    EXPECT_EQ(c.host, kWant[i].host);
    EXPECT_EQ(c.in_map, kWant[i].in_map);
    EXPECT_EQ(CertificateStateText(c, kNow), kWant[i].text);
  }

  const CertificateCounts n = CountCertificates(*hosts, kNow, 14);
  EXPECT_EQ(n.hosts, 9);
  EXPECT_EQ(n.valid, 6) << "valid, renewing, shop via the wildcard, soon, mine, upper";
  EXPECT_EQ(n.failing, 2);
  EXPECT_EQ(n.none, 2) << "new, and expired (not being replaced by a failed order)";
  EXPECT_EQ(n.imported, 2);
  EXPECT_EQ(n.expiring, 1) << "soon";
  // The wider window reaches `renewing.test`, which ends in 20 days; `upper.test` at 40 stays out.
  EXPECT_EQ(CountCertificates(*hosts, kNow, 30).expiring, 2) << "renewing too";
}

// The domain window's column looks domains up as the table holds them.
TEST_F(CertificatesTest, TheColumnFindsEachDomainInAnyForm) {
  auto column = CertificateColumn::Read(site_, kNow);
  ASSERT_TRUE(column.ok()) << column.status().message();
  EXPECT_EQ(column->TextFor("www.renewing.test"), "failed: rateLimited: too many orders; valid until 2027-02-04");
  EXPECT_EQ(column->TextFor("Upper.Test"), "valid until 2027-02-24");
  EXPECT_EQ(column->TextFor("shop.wild.test"), "valid until 2027-11-11 (*.wild.test)");
  EXPECT_EQ(column->TextFor("gone.test"), "none") << "not a domain of the map";
  EXPECT_EQ(column->TextFor("unknown.test"), "none");
}

}  // namespace
}  // namespace manager
