#include "common/exchange/pool_entry.h"

#include <gtest/gtest.h>

#include <string>

namespace cloud {
namespace {

TEST(PoolEntryTest, LinksMustBeAbsoluteHttpAddressesWithoutTricks) {
  const std::string accepted[] = {
      "http://www.a.com/news?id=12", "https://a.com",
      "HTTPS://A.COM/x#frag",
      "http://a.com:8080/?q=a@b",  // "@" after the host is part of the path
      "http://127.0.0.1/",           "http://[::1]:80/x",
      "http://例子.中国/新闻?id=1",  "http://a.com/" + std::string(1024 - 13, 'x'),
  };
  for (const std::string& url : accepted)
    EXPECT_TRUE(CheckPoolLink(url).ok()) << url << ": " << CheckPoolLink(url).message();

  const std::string refused[] = {
      "",
      "12",  // an article id without a domain
      "javascript:alert(1)",
      "JavaScript://a.com/%0aalert(1)",
      "data:text/html,<script>alert(1)</script>",
      "vbscript:msgbox",
      "//a.com/protocol-relative",
      "/news?id=1",
      "ftp://a.com/",
      "http://",
      "http:///path",
      "http://user:pass@a.com/",
      "http://a.com@evil.com/",
      "http://a.com\\@evil.com/",
      "http://a.com/ x",
      "http://a.com/\tx",
      "http://a.com/\nx",
      std::string("http://a.com/\0x", 15),
      "http://a.com/\x7f",
      "http://a.com/\xc2\x85",  // U+0085, a C1 control
      "http://a.com/\xff",      // not UTF-8
      "http://:80/",
      "http://a.com/" + std::string(1024 - 12, 'x'),
  };
  for (const std::string& url : refused) {
    const common::Status s = CheckPoolLink(url);
    EXPECT_FALSE(s.ok()) << url;
    EXPECT_FALSE(s.message().empty()) << url;
  }
}

TEST(PoolEntryTest, TitlesArePlainTextWithinTheLimit) {
  const std::string accepted[] = {"A title", "It's \"100%\" \\ & <b>中文</b>", std::string(512, 'x')};
  std::string chinese;  // 512 characters, 1,536 bytes: the limit counts characters
  for (int i = 0; i < 512; ++i) chinese += "中";
  EXPECT_TRUE(CheckPoolTitle(chinese).ok());
  for (const std::string& t : accepted) EXPECT_TRUE(CheckPoolTitle(t).ok()) << t;
  const std::string refused[] = {"",
                                 "   ",
                                 "line\nbreak",
                                 "tab\there",
                                 std::string("nul\0x", 5),
                                 "bell\x07",
                                 "sep\u2028arator",
                                 "bad \xe4\xb8",
                                 std::string(513, 'x')};
  for (const std::string& t : refused) EXPECT_FALSE(CheckPoolTitle(t).ok()) << t;
}

}  // namespace
}  // namespace cloud
