// tls import | list | show | renew against a fresh site database, with
// certificates made by OpenSSL here: what an import refuses and what it
// stores (the key sealed with the key file beside config.txt, which it
// makes), and that no command ever prints a key.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <ctime>
#include <sstream>

#include "common/db.h"
#include "common/tls/cert_store.h"
#include "common/tls/key_seal.h"
#include "common/tls/testing/make_certificate.h"
#include "manager/cli/program.h"
#include "manager/core/connection_setup.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/test_db.h"

namespace manager::cli {
namespace {

using quillon::tls::testing::MakeCertificate;
using quillon::tls::testing::TestCertificate;

constexpr int64_t kDay = 86400;

// What one command gave back; -1 is none of the exit codes the tests expect, so a result that was
// not filled in cannot pass.
struct TlsRun {
  int code = -1;
  std::string out;  // stdout and stderr
};

// Gives each test a site folder whose config.txt points at the test database, and a map of two
// domains: example.com, which the tests give its own rows, and shop.example.net, which a wildcard
// can cover.
class TlsCommandsTest : public testing_support::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(WriteConfigFile(dir_.File("config.txt"), Dblink::FromConnectionParams(database().params())).ok());
    database().Exec(
        "INSERT INTO `domains` (`id`,`domain`,`team`) VALUES (1,'example.com',1),(2,'shop.example.net',1);");
  }

  // Runs the command inside the test process, with string streams in place of the terminal and an
  // empty stdin. Both outputs are joined, so a search for key text covers stdout and stderr at
  // once.
  TlsRun Exec(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    std::istringstream in;
    ProgramIo io;
    io.out = &out;
    io.err = &err;
    io.in = &in;
    io.site_folder = dir_.path();
    TlsRun r;
    r.code = RunProgram(words, io);
    r.out = out.str() + err.str();
    return r;
  }

  // Returns the full path, so that a call can stand directly among a command's words.
  std::string Write(const std::string& name, const std::string& text) {
    dir_.Write(name, text);
    return dir_.File(name);
  }

  // Fixed once for the test, so that certificate dates, inserted rows and expected values are all
  // counted from the same second.
  const int64_t now_ = static_cast<int64_t>(std::time(nullptr));
  TestTempDir dir_;
};

// Runs refused imports first and good ones after them, then looks at the stored rows, the key file
// and a replacement.
TEST_F(TlsCommandsTest, ImportTakesOnlyAMatchingCurrentCertificateForTheHost) {
  const TestCertificate good = MakeCertificate({"example.com", "www.example.com"}, now_ - kDay, now_ + 90 * kDay);
  // Same names and dates as the good certificate but a separate key, so pairing its key with the
  // good certificate can fail only on the match.
  const TestCertificate other = MakeCertificate({"example.com", "www.example.com"}, now_ - kDay, now_ + 90 * kDay);
  const TestCertificate wild = MakeCertificate({"*.example.net"}, now_ - kDay, now_ + 200 * kDay);
  // Still current, so that the names alone are the reason for its refusal; the expired one below
  // has the right names and its own key for the same purpose.
  const TestCertificate elsewhere = MakeCertificate({"example.org", "www.example.org"}, now_ - kDay, now_ + kDay);
  const TestCertificate expired = MakeCertificate({"example.com", "www.example.com"}, now_ - 99 * kDay, now_ - kDay);
  const std::string cert = Write("cert.pem", good.cert_pem), key = Write("key.pem", good.key_pem);
  // The order of the cases matters: the first accepted import is the one that must report making
  // the key file. Code 1 is a refused import and 2 a wrong count of arguments. The Write calls run
  // while the array is built, so those files exist before the first command.
  const struct {
    std::vector<std::string> words;
    int code;
    std::string says;
  } kCases[] = {
      {{"tls", "import", "example.com", cert, Write("other.pem", other.key_pem)},
       1,
       "the key does not match the certificate"},
      {{"tls", "import", "example.com", Write("elsewhere.pem", elsewhere.cert_pem),
        Write("elsewhere.key", elsewhere.key_pem)},
       1,
       "does not cover example.com (it names example.org, www.example.org)"},
      {{"tls", "import", "example.com", Write("expired.pem", expired.cert_pem), Write("expired.key", expired.key_pem)},
       1,
       "the certificate expired on"},
      {{"tls", "import", "example.com", Write("text.pem", "not a certificate\n"), key},
       1,
       "the certificate file holds no PEM certificate"},
      {{"tls", "import", "example.com", cert, dir_.File("missing.pem")}, 1, "read the key file"},
      {{"tls", "import", "exa mple.com", cert, key}, 1, "not a host name"},
      {{"tls", "import", "example.com", cert}, 2, "usage: tillerdesk tls import HOST CERT KEY"},
      // Refused imports wrote nothing, so no key file either until here.
      {{"tls", "import", "WWW.Example.com", cert, key}, 0, "made the key file"},
      {{"tls", "import", "*.example.net", Write("wild.pem", wild.cert_pem), Write("wild.key", wild.key_pem)},
       0,
       "imported the certificate of *.example.net"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words[2]);
    const TlsRun r = Exec(c.words);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    // A PEM key carries the word PRIVATE in its header line, so its absence shows that no key was
    // echoed, in refusals as well as successes.
    EXPECT_EQ(r.out.find("PRIVATE"), std::string::npos) << r.out;
  }
  EXPECT_EQ(
      database().Scalar("SELECT GROUP_CONCAT(`host` ORDER BY `host`) FROM `tls_certificates` WHERE `imported` = 1 "
                        "AND `state` = 'valid' AND `changed_at` >= " +
                        std::to_string(now_)),
      "*.example.net,example.com");
  EXPECT_EQ(database().Scalar("SELECT COUNT(*) FROM `tls_certificates` WHERE `sealed_key` LIKE '%PRIVATE%'"), "0");

  // The key file beside config.txt: owner only, and it opens the stored key.
  const std::string seal_file = dir_.File("tls-seal.key");
  struct stat st {};
  ASSERT_EQ(stat(seal_file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file exists, as the stat above has shown, so this opens the key the import made and does
  // not create another.
  auto seal = quillon::tls::KeySeal::OpenOrCreate(seal_file);
  ASSERT_TRUE(seal.ok()) << seal.status().message();
  db::Pool pool(database().params(), 1);
  quillon::tls::CertStore store(&pool, &*seal);
  auto row = store.Find("example.com");
  ASSERT_TRUE(row.ok() && row->has_value()) << row.status().message();
  // Getting the original PEM back proves that the stored key was sealed with this very file and
  // that nothing was changed on the way.
  EXPECT_EQ((*row)->key_pem, good.key_pem);
  EXPECT_EQ((*row)->chain_pem, good.cert_pem);
  // The expiry column is filled from the certificate itself; the command was given no date.
  EXPECT_EQ((*row)->not_after, now_ + 90 * kDay);

  // A second import replaces the first, with the same key file.
  const TestCertificate next = MakeCertificate({"example.com", "www.example.com"}, now_ - kDay, now_ + 80 * kDay);
  const TlsRun again =
      Exec({"tls", "import", "example.com", Write("next.pem", next.cert_pem), Write("next.key", next.key_pem)});
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(again.out.find("made the key file"), std::string::npos) << again.out;
  // The store still holds the seal opened before the second import, so reading the new key through
  // it shows that the key file was kept and not rewritten.
  EXPECT_EQ(store.Find("example.com").value()->key_pem, next.key_pem);
}

// Builds one host for each situation the list tells apart, then checks the list, the details and a
// renewal against those rows.
TEST_F(TlsCommandsTest, ListShowAndRenewTellEachHostAndNeverAKey) {
  const TestCertificate wild = MakeCertificate({"*.example.net"}, now_ - kDay, now_ + 200 * kDay);
  ASSERT_EQ(
      Exec({"tls", "import", "*.example.net", Write("wild.pem", wild.cert_pem), Write("wild.key", wild.key_pem)}).code,
      0);
  // The failed host is paused for another hour. The due certificate has 20 of its 90 days left,
  // under the third of 30, and the fresh one has 80. gone.example.com has a row but no domain. The
  // list takes the dates from the columns, so the chain text need not be a real certificate here.
  database().Exec(
      "INSERT INTO `tls_certificates` (`host`,`state`,`last_error`,`next_try`,`backoff_step`) VALUES "
      "('example.com','failed','connection refused'," +
      std::to_string(now_ + 3600) +
      ",3),('gone.example.com','valid','',0,0);\n"
      "INSERT INTO `domains` (`id`,`domain`,`team`) VALUES (3,'due.example.org',1),(4,'fresh.example.org',1);\n"
      "INSERT INTO `tls_certificates` (`host`,`chain_pem`,`not_before`,`not_after`,`state`) VALUES "
      "('due.example.org','PEM'," +
      std::to_string(now_ - 70 * kDay) + "," + std::to_string(now_ + 20 * kDay) +
      ",'valid'),('fresh.example.org','PEM'," + std::to_string(now_ - 10 * kDay) + "," +
      std::to_string(now_ + 80 * kDay) + ",'valid');");

  const TlsRun list = Exec({"tls", "list", "--json"});
  ASSERT_EQ(list.code, 0) << list.out;
  const auto rows = nlohmann::json::parse(list.out);
  // Four domains of the map, the imported wildcard and the row without a domain make six;
  // shop.example.net is listed though it has no row of its own.
  ASSERT_EQ(rows.size(), 6u) << list.out;
  // Rows are compared by position, so these stand in the list's host order. The word "later" is a
  // marker of this test for a date that is not compared exactly.
  const struct {
    const char* host;
    bool in_map;
    const char* state;
    bool serving;
    const char* next_try;
  } kWant[] = {
      {"*.example.net", false, "valid", true, "-"},
      {"due.example.org", true, "valid", true, "now"},  // a third of its lifetime left
      {"example.com", true, "failed", false, "later"},
      {"fresh.example.org", true, "valid", true, "-"},
      {"gone.example.com", false, "valid", false, "-"},
      {"shop.example.net", true, "valid", true, "-"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(kWant[i].host);
    EXPECT_EQ(rows[i]["host"], kWant[i].host);
    EXPECT_EQ(rows[i]["in_map"], kWant[i].in_map);
    EXPECT_EQ(rows[i]["state"], kWant[i].state);
    // A host that is served has a number here and one that is not has null. gone.example.com shows
    // the difference: its stored state is valid, yet it holds no certificate.
    EXPECT_EQ(rows[i]["valid_until"].is_number(), kWant[i].serving);
    if (std::string(kWant[i].next_try) == "later") {
      EXPECT_NE(rows[i]["next_try"].get<std::string>().find("UTC"), std::string::npos);
    } else {
      EXPECT_EQ(rows[i]["next_try"], kWant[i].next_try);
    }
  }
  // Index 5 is shop.example.net and index 2 is example.com, as ordered in kWant.
  EXPECT_EQ(rows[5]["covered_by"], "*.example.net");
  EXPECT_EQ(rows[2]["last_error"], "connection refused");

  const TlsRun table = Exec({"tls", "list"});
  EXPECT_NE(table.out.find("gone.example.com (not in the map)"), std::string::npos) << table.out;

  const TlsRun show = Exec({"tls", "show", "*.example.net"});
  EXPECT_EQ(show.code, 0) << show.out;
  for (const char* says : {"names:         *.example.net\n", "key:           EC P-256 (kept sealed, never shown)\n",
                           "source:        imported\n", "chain:         1 certificate\n"}) {
    EXPECT_NE(show.out.find(says), std::string::npos) << says << "\n" << show.out;
  }
  EXPECT_EQ(show.out.find("PRIVATE"), std::string::npos) << show.out;
  // The www form finds the row of example.com, whose backoff_step of 3 was inserted above.
  const TlsRun failing = Exec({"tls", "show", "www.example.com"});
  EXPECT_NE(failing.out.find("failures:      3 in a row"), std::string::npos) << failing.out;
  EXPECT_EQ(Exec({"tls", "show", "nobody.example.org"}).code, 1);

  // Renewal: a host of the map, ordered next even while it backs off.
  const struct {
    const char* host;
    int code;
    const char* says;
  } kRenew[] = {
      {"www.example.com", 0, "asked for a new certificate of example.com"},
      {"gone.example.com", 1, "not a domain of the map"},
      {"*.example.net", 1, "wildcards are only imported"},
      {"bad host", 1, "not a host name"},
  };
  for (const auto& c : kRenew) {
    const TlsRun r = Exec({"tls", "renew", c.host});
    EXPECT_EQ(r.code, c.code) << c.host << ": " << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.host << ": " << r.out;
  }
  // The three parts are the request flag set, the pause of an hour cleared to 0, and a wanted_at
  // no older than this test.
  EXPECT_EQ(database().Scalar("SELECT CONCAT(`renew_requested`, ' ', `next_try`, ' ', `wanted_at` >= " +
                              std::to_string(now_) + ") FROM `tls_certificates` WHERE `host` = 'example.com'"),
            "1 0 1");
  const auto after = nlohmann::json::parse(Exec({"tls", "list", "--json"}).out);
  // The same host showed a later date before; the request now makes it due at once although its
  // state was failed.
  EXPECT_EQ(after[2]["next_try"], "now");
}

// The report's counts, in its JSON and its text, over the same rows.
TEST_F(TlsCommandsTest, TheReportCountsTheCertificates) {
  // Ten days left falls inside the report's 14 days and outside the 7 asked for further down, so
  // one certificate tests both sides of the limit.
  const TestCertificate soon = MakeCertificate({"example.com", "www.example.com"}, now_ - kDay, now_ + 10 * kDay);
  ASSERT_EQ(Exec({"tls", "import", "example.com", Write("c.pem", soon.cert_pem), Write("k.pem", soon.key_pem)}).code,
            0);
  // This host has a failed order and no certificate, so it counts as failing and not under "none".
  database().Exec(
      "INSERT INTO `tls_certificates` (`host`,`state`,`last_error`) VALUES "
      "('shop.example.net','failed','down');");
  const TlsRun json = Exec({"report", "--json"});
  ASSERT_EQ(json.code, 0) << json.out;
  // Parsed values are compared, so neither key order nor spacing in the output matters.
  EXPECT_EQ(nlohmann::json::parse(json.out)["certificates"],
            nlohmann::json::parse(R"({"hosts": 2, "valid": 1, "failing": 1, "none": 0, "imported": 1,
                                      "expiring": 1, "expiring_days": 14})"));
  EXPECT_EQ(nlohmann::json::parse(Exec({"report", "--json", "--expiring-days", "7"}).out)["certificates"]["expiring"],
            0);
  EXPECT_NE(Exec({"report"})
                .out.find("HTTPS certificates: 2 hosts, 1 valid, 1 failing, 0 none, 1 imported, 1 "
                          "expiring within 14 days\n"),
            std::string::npos);
  // A value that is no number is a usage error, hence 2 and not 1.
  EXPECT_EQ(Exec({"report", "--expiring-days", "soon"}).code, 2);
}

}  // namespace
}  // namespace manager::cli
