// The one listen-address parser the kernel and the cloud service read their
// setting with.
#include "common/net/listen_address.h"

#include <gtest/gtest.h>

namespace net {
namespace {

// Runs accepted and refused texts through the parser, comparing host and port only for the
// accepted ones.
TEST(ListenAddressTest, Splits) {
  struct Case {
    const char* in;
    bool ok;
    const char* host;
    uint16_t port;
  };
  // 65535 and 65536 lie on either side of the largest port; "000080" would be 80 but has six
  // digits.
  const Case cases[] = {
      {":80", true, "", 80},
      {"127.0.0.1:8080", true, "127.0.0.1", 8080},
      {"[::1]:0", true, "::1", 0},
      {"localhost:65535", true, "localhost", 65535},
      {" 0.0.0.0:8090\n", true, "0.0.0.0", 8090},
      {"localhost:65536", false, "", 0},
      {"localhost:000080", false, "", 0},
      {"localhost", false, "", 0},
      {"host:", false, "", 0},
      {"host:8o", false, "", 0},
      {"host:+80", false, "", 0},
      {"host:-1", false, "", 0},
      {"", false, "", 0},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.in);
    const auto parsed = ParseListenAddress(tc.in);
    // A mismatch ends the test here, before the value of a failed result could be read.
    ASSERT_EQ(parsed.ok(), tc.ok) << (parsed.ok() ? "" : parsed.status().message());
    if (tc.ok) {
      EXPECT_EQ(parsed->host, tc.host);
      EXPECT_EQ(parsed->port, tc.port);
    }
  }
}

}  // namespace
}  // namespace net
