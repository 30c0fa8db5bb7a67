/*
 * Feeds a table of stored addresses to CloudServiceUrl and compares the whole resulting address,
 * or expects a refusal where the table holds nullptr.
 */
#include "manager/core/cloud/cloud_address.h"

#include <gtest/gtest.h>

namespace manager {
namespace {

TEST(CloudAddressTest, Forms) {
  struct Case {
    const char* stored;
    const char* url;  // nullptr: refused
  };
  // Port 8080 is filled in only where there is no scheme and no port. A bare ::1 counts as a host
  // and gets brackets. Refused ports are 0, 99999 (above 65535) and one written with a sign.
  const Case cases[] = {
      {"cloud.example", "http://cloud.example:8080/datasnap/"},
      {"  10.0.0.5:9000 ", "http://10.0.0.5:9000/datasnap/"},
      {"[::1]", "http://[::1]:8080/datasnap/"},
      {"[::1]:9000", "http://[::1]:9000/datasnap/"},
      {"::1", "http://[::1]:8080/datasnap/"},
      {"http://cloud.example:8080", "http://cloud.example:8080/datasnap/"},
      {"HTTPS://proxy.example", "HTTPS://proxy.example/datasnap/"},
      {"https://proxy.example/q/", "https://proxy.example/q/datasnap/"},
      {"https://proxy.example/q", "https://proxy.example/q/datasnap/"},
      {"", nullptr},
      {"   ", nullptr},
      {"ftp://cloud.example", nullptr},
      {"cloud.example/path", nullptr},
      {"cloud.example:0", nullptr},
      {"cloud.example:99999", nullptr},
      {"cloud.example:+80", nullptr},
      {"user@cloud.example", nullptr},
      {"cloud example", nullptr},
      {"https://", nullptr},
      {"https://x/?a=1", nullptr},
  };
  for (const Case& c : cases) {
    auto url = CloudServiceUrl(c.stored);
    if (c.url == nullptr) {
      EXPECT_FALSE(url.ok()) << "\"" << c.stored << "\" gave " << (url.ok() ? *url : "");
    } else {
      // ASSERT ends the test here, because the next line reads the value, which a failed result
      // does not have.
      ASSERT_TRUE(url.ok()) << c.stored << ": " << url.status().message();
      EXPECT_EQ(*url, c.url) << c.stored;
    }
  }
}

}  // namespace
}  // namespace manager
