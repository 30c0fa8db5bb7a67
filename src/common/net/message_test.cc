// The parts of a request every handler reads: escapes, the query, the
// Accept-Encoding list.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/net/message.h"

namespace net {
namespace {

TEST(PercentDecodeTest, Table) {
  struct Case {
    const char* in;
    bool plus_as_space;
    std::optional<std::string> out;
  };
  // "%00" must yield a real NUL byte inside the string, and upper and lower case hex digits both
  // count. The last four rows are escapes cut short or without hex digits, which fail the whole
  // text.
  const Case cases[] = {
      {"abc", false, "abc"},
      {"%41%62", false, "Ab"},
      {"%e4%b8%ad", false, "中"},
      {"a+b", false, "a+b"},
      {"a+b", true, "a b"},
      {"%2e%2E/%2f", false, "../\x2f"},
      {"%00", false, std::string(1, '\0')},
      {"%", false, std::nullopt},
      {"%4", false, std::nullopt},
      {"%zz", false, std::nullopt},
      {"ab%", true, std::nullopt},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(PercentDecode(tc.in, tc.plus_as_space), tc.out);
  }
}

TEST(ParseQueryTest, KeepsOrderDecodesAndDropsBrokenPairs) {
  // Both "page=" and a bare "x" give an empty value, the repeated w is kept in its place, and the
  // pairs with "%zz" and ";" vanish without affecting their neighbours.
  auto q = ParseQuery("w=1&d=%32&page=&x&bad=%zz&a;b=1&w=9&e=%E4%B8%AD+x");
  std::vector<std::pair<std::string, std::string>> want = {{"w", "1"}, {"d", "2"}, {"page", ""},
                                                           {"x", ""},  {"w", "9"}, {"e", "中 x"}};
  EXPECT_EQ(q, want);

  Request r;
  // Query reads only raw_query, so no other field is needed.
  r.raw_query = "w=1&d=2&w=3&empty=";
  EXPECT_EQ(r.Query("w"), "1");  // the first value counts
  EXPECT_EQ(r.Query("empty"), "");
  // An absent parameter is nullopt, unlike the present but empty one above.
  EXPECT_EQ(r.Query("page"), std::nullopt);
}

TEST(AcceptsGzipTest, Table) {
  struct Case {
    const char* header;
    bool want;
  };
  // "gzipped" shows that whole names are compared rather than prefixes, and 0.001 is the smallest
  // step above a refusal.
  const Case cases[] = {
      {"", false},
      {"gzip", true},
      {"GZIP", true},
      {"gzip, deflate, br", true},
      {"deflate, gzip;q=0.5", true},
      {"br;q=1.0, gzip;q=0.001", true},
      {"gzip;q=0", false},
      {"gzip; q=0.000", false},
      {"identity", false},
      {"*", true},
      {"*;q=0", false},
      {"x-gzip", true},
      {"gzipped", false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.header);
    EXPECT_EQ(AcceptsGzip(tc.header), tc.want);
  }
}

}  // namespace
}  // namespace net
