/*
 * Checks the request helpers the pages rely on: percent decoding, query parsing, reading the
 * Accept-Encoding header, gzip output and the log line. The decoding and header tests run tables
 * of inputs through one function, while the gzip test inflates the result again with zlib and
 * compares it with the source. No server is started; each test calls the functions directly.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "kernel/http/gzip.h"
#include "kernel/http/request.h"
#include "kernel/http/request_log.h"

namespace http {
namespace {

// A broken escape fails the whole decode instead of passing through, so cut-off and non-hex
// escapes expect nullopt. A plus sign turns into a space only when the flag asks for it.
TEST(PercentDecodeTest, Table) {
  struct Case {
    const char* in;
    bool plus_as_space;
    std::optional<std::string> out;
  };
  // The NUL case builds its expected value by count, because a "\0" literal would convert to an
  // empty string. "%2e%2E/%2f" shows that decoding leaves dot segments in place, so path checks
  // have to come after it.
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
    // Names the failing input in the test output.
    SCOPED_TRACE(tc.in);
    EXPECT_EQ(PercentDecode(tc.in, tc.plus_as_space), tc.out);
  }
}

TEST(ParseQueryTest, KeepsOrderDecodesAndDropsBrokenPairs) {
  // Two pairs are expected to vanish: "bad=%zz" for its broken escape and "a;b=1", which holds a
  // semicolon. A bare "x" and "page=" both stay with an empty value, and the second "w" is kept in
  // its place.
  auto q = ParseQuery("w=1&d=%32&page=&x&bad=%zz&a;b=1&w=9&e=%E4%B8%AD+x");
  std::vector<std::pair<std::string, std::string>> want = {
      {"w", "1"}, {"d", "2"}, {"page", ""}, {"x", ""}, {"w", "9"}, {"e", "中 x"}};
  EXPECT_EQ(q, want);

  Request r;
  r.raw_query = "w=1&d=2&w=3&empty=";
  EXPECT_EQ(r.Query("w"), "1");  // the first value counts
  EXPECT_EQ(r.Query("empty"), "");
  // An absent key gives nullopt, which callers can tell apart from the empty value above.
  EXPECT_EQ(r.Query("page"), std::nullopt);
}

TEST(AcceptsGzipTest, Table) {
  struct Case {
    const char* header;
    bool want;
  };
  // Any weight above zero accepts gzip, even 0.001, while a zero weight refuses it however it is
  // written. "*" covers gzip and "x-gzip" counts as the same coding, but "gzipped" must not match
  // on its first letters.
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

TEST(GzipTest, RoundTrip) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "<li>第" + std::to_string(i) + "篇文章</li>\n";
  auto gz = GzipCompress(text);
  ASSERT_TRUE(gz.ok());
  EXPECT_LT(gz->size(), text.size() / 3);
  z_stream z{};
  inflateInit2(&z, 15 + 16);
  // The spare 16 bytes let output that is slightly too long show up in the comparison below.
  std::string out(text.size() + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(gz->data());
  z.avail_in = static_cast<uInt>(gz->size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // Z_STREAM_END from a single call means the stream was complete and its trailer checksum
  // matched.
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out, text);

  auto empty = GzipCompress("");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->empty());
}

TEST(RequestLogTest, LineAndEscapes) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // Months count from zero, so 11 is printed as 12.
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  const std::string line =
      FormatRequestLog(t, 200, std::chrono::microseconds(1234), "127.0.0.1", "GET", "/list?w=1&d=2");
  EXPECT_EQ(line, "[HTTP] 2026/12/15 - 09:05:07 | 200 |      1.234ms |       127.0.0.1 | GET     \"/list?w=1&d=2\"\n");

  // Nothing a client sends can end the line early or reach the terminal raw.
  const std::string hostile = FormatRequestLog(t, 400, std::chrono::microseconds(5), "::1", "G\x1b[2J",
                                               "/a\r\n[HTTP] fake\x1b[31m\"\\\xe4");
  EXPECT_EQ(hostile.find('\r'), std::string::npos);
  EXPECT_EQ(hostile.find('\x1b'), std::string::npos);
  EXPECT_EQ(hostile.find('\n'), hostile.size() - 1);
  EXPECT_NE(hostile.find("\"/a\\x0d\\x0a[HTTP] fake\\x1b[31m\\\"\\\\\\xe4\""), std::string::npos);

  // The unit changes at one million and at one billion nanoseconds, so 850000 stays in
  // microseconds and 2500 ms is shown in seconds.
  EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(850000)), "850µs");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(2500)), "2.500s");
}

}  // namespace
}  // namespace http
