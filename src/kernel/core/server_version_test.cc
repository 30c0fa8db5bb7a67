/*
 * Checks the version rule on fixed texts, which needs no server, and then the whole path with its
 * query, once against the test database and once against an address where no server is expected.
 */
#include "kernel/core/server_version.h"

#include <gtest/gtest.h>

#include "support/test_db.h"

namespace quillon {
namespace {

TEST(ServerVersionTest, NeedsMariaDb106OrMySql80) {
  struct Case {
    const char* version;
    bool ok;
  };
  const Case cases[] = {
      {"10.6.0-MariaDB", true},
      {"10.11.6-MariaDB-0+deb12u1", true},
      {"11.4.2-MariaDB-log", true},
      {"5.5.5-10.6.12-MariaDB", true},  // the prefix for old replication clients
      {"10.5.23-MariaDB-0+deb11u1", false},
      {"10.3.39-MariaDB", false},
      {"5.5.5-10.5.9-MariaDB", false},
      {"8.0.36", true},
      {"8.4.0-commercial", true},
      {"9.0.1", true},
      {"5.7.44-log", false},
      {"", false},
      {"MariaDB", false},
  };
  for (const Case& c : cases) {
    const common::Status s = CheckServerVersion(c.version);
    EXPECT_EQ(s.ok(), c.ok) << c.version << ": " << s.message();
    // The empty text is left out because a search for an empty string succeeds in any message and
    // would prove nothing.
    if (!s.ok() && *c.version) {
      EXPECT_NE(s.message().find(c.version), std::string::npos) << s.message();
    }
  }
}

class ServerCheckTest : public testing_support::DbTest {};

TEST_F(ServerCheckTest, TheTestServerPassesAndAnUnreachableOneFails) {
  EXPECT_TRUE(CheckServer(pool()).ok());
  // A copy of the working parameters with only host and port changed, so the failure comes from
  // connecting and not from the login.
  common::ConnectionParams nowhere = database().params();
  nowhere.host = "127.0.0.1";
  nowhere.port = "1";
  db::Pool unreachable(nowhere, 1);
  const common::Status s = CheckServer(unreachable);
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.code(), common::StatusCode::kUnavailable) << s.message();
}

}  // namespace
}  // namespace quillon
