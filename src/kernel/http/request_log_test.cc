// The kernel's own answer helpers: response compression and the request log
// line.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>

#include "kernel/http/gzip.h"
#include "kernel/http/request_log.h"

namespace http {
namespace {

TEST(GzipTest, RoundTrip) {
  std::string text;
  // Repeated markup compresses well, which is what makes the one-third size limit below reachable.
  for (int i = 0; i < 500; ++i) text += "<li>第" + std::to_string(i) + "篇文章</li>\n";
  auto gz = GzipCompress(text);
  ASSERT_TRUE(gz.ok());
  EXPECT_LT(gz->size(), text.size() / 3);
  z_stream z{};
  // Window bits 15 plus 16 make zlib accept only the gzip wrapper, so a bare zlib stream would
  // fail here.
  inflateInit2(&z, 15 + 16);
  std::string out(text.size() + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(gz->data());
  z.avail_in = static_cast<uInt>(gz->size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(out, text);

  // Even empty input must produce output, because a gzip stream carries a header and a trailer.
  auto empty = GzipCompress("");
  ASSERT_TRUE(empty.ok());
  EXPECT_FALSE(empty->empty());
}

TEST(RequestLogTest, LineAndEscapes) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 15;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  const std::string line =
      FormatRequestLog(t, 200, std::chrono::microseconds(1234), "127.0.0.1", "GET", "/list?w=1&d=2");
  // "1.234ms" takes seven columns, so five spaces pad it to twelve and the separator adds a sixth.
  // "GET" is padded to seven in the same way.
  EXPECT_EQ(line, "[HTTP] 2026/12/15 - 09:05:07 | 200 |      1.234ms |       127.0.0.1 | GET     \"/list?w=1&d=2\"\n");

  // Nothing a client sends can end the line early or reach the terminal raw.
  const std::string hostile =
      FormatRequestLog(t, 400, std::chrono::microseconds(5), "::1", "G\x1b[2J", "/a\r\n[HTTP] fake\x1b[31m\"\\\xe4");
  EXPECT_EQ(hostile.find('\r'), std::string::npos);
  EXPECT_EQ(hostile.find('\x1b'), std::string::npos);
  // The only line break is the one that ends the line.
  EXPECT_EQ(hostile.find('\n'), hostile.size() - 1);
  // CR and LF appear as \x0d\x0a, the quote and the backslash each gain a backslash, and the byte
  // 0xe4 becomes \xe4.
  EXPECT_NE(hostile.find("\"/a\\x0d\\x0a[HTTP] fake\\x1b[31m\\\"\\\\\\xe4\""), std::string::npos);

  EXPECT_EQ(FormatDuration(std::chrono::nanoseconds(850000)), "850µs");
  EXPECT_EQ(FormatDuration(std::chrono::milliseconds(2500)), "2.500s");
}

}  // namespace
}  // namespace http
