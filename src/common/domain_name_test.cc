#include "common/domain_name.h"

#include <gtest/gtest.h>

#include <string>

namespace common {
namespace {

using P = DomainNameProblem;

TEST(DomainName, NormalisesWhatOperatorsPaste) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"a1.test", "a1.test"},
      {"  A1.Test \t", "a1.test"},
      {"http://c3.test/", "c3.test"},
      {"HTTPS://www.Shop.test:8443/path/x?q=1#top", "shop.test"},
      {"c3.test?x=1", "c3.test"},
      {"b2.test.", "b2.test"},
      {"b2.test:80", "b2.test"},
      {"www.a.test", "a.test"},
      {"www.www.a.test", "www.a.test"},  // one "www." only
      {"wwwx.test", "wwwx.test"},
      {"sub-1.a.test", "sub-1.a.test"},
      {"例子.中国", "xn--fsqu00a.xn--fiqs8s"},
      {"http://www.例子.中国/", "xn--fsqu00a.xn--fiqs8s"},
      {"例子。中国。", "xn--fsqu00a.xn--fiqs8s"},                       // ideographic full stops
      {"\xE3\x80\x80例子.中国\xE3\x80\x80", "xn--fsqu00a.xn--fiqs8s"},  // ideographic spaces
      {"\xEF\xBB\xBF"
       "a.test",
       "a.test"},                                // byte-order mark
      {"ＥＸＡＭＰＬＥ.ＣＯＭ", "example.com"},  // full-width letters
      {"XN--FSQU00A.XN--FIQS8S", "xn--fsqu00a.xn--fiqs8s"},
      {"Bücher.test", "xn--bcher-kva.test"},
      {std::string(63, 'a') + ".test", std::string(63, 'a') + ".test"},
  };
  for (const auto& c : cases) {
    const NormalizedDomain d = NormalizeDomainName(c.in);
    EXPECT_TRUE(d.ok()) << c.in << ": " << DomainNameProblemText(d.problem);
    EXPECT_EQ(d.name, c.want) << c.in;
  }
}

// The verdicts come from different places: the overlong row ending in 中国 holds non-ASCII text, so
// it is refused by the conversion, while the all-ASCII rows are judged by CheckDomainName. A row
// such as "a.test.." loses one dot and fails on the empty label the other leaves.
TEST(DomainName, RefusesNamesThatCannotBeServed) {
  const std::string label63(63, 'a');
  struct Case {
    std::string in;
    P want;
  } cases[] = {
      {"", P::kInvalid},
      {"   ", P::kInvalid},
      {"http://", P::kInvalid},
      {"bad domain.test", P::kInvalid},
      {"localhost", P::kInvalid},  // one label
      {"www.test", P::kInvalid},   // "test" alone once "www." is gone
      {"-a.test", P::kInvalid},
      {"a-.test", P::kInvalid},
      {"a..test", P::kInvalid},
      {"a.test..", P::kInvalid},
      {".a.test", P::kInvalid},
      {"a_b.test", P::kInvalid},
      {"a.test:abc", P::kInvalid},
      {"user@a.test", P::kInvalid},
      {"1.2.3.4", P::kInvalid},
      {"a.test;drop", P::kInvalid},
      {"xn--a-ecp.test", P::kInvalid},  // not a valid A-label
      {"xn--zz.test", P::kInvalid},     // not punycode at all
      {"xn--ls8h.test", P::kInvalid},   // an emoji: not allowed by IDNA 2008
      {std::string(64, 'a') + ".test", P::kTooLong},
      {label63 + "." + label63 + "." + label63 + "." + label63, P::kTooLong},  // 255
      {std::string(70, 'a') + ".中国", P::kTooLong},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeDomainName(c.in).problem, c.want) << c.in;
  }
  // 253 characters in all is still allowed.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // Three labels of 63, one of 61 and three dots: 189 + 61 + 3 = 253, with no label over its own
  // limit.
  ASSERT_EQ(longest.size(), kMaxDomainNameChars);
  EXPECT_TRUE(NormalizeDomainName(longest).ok());
}

TEST(DomainName, CheckTakesTheStoredFormOnly) {
  EXPECT_EQ(CheckDomainName("a.test"), P::kNone);
  // NormalizeDomainName would turn each of these into a valid name; the check alone does not
  // repair an upper-case letter, a trailing dot, non-ASCII bytes or a port.
  for (const char* not_stored : {"A.test", "a.test.", "例子.中国", "a.test:80"}) {
    EXPECT_EQ(CheckDomainName(not_stored), P::kInvalid) << not_stored;
  }
}

// The second name mixes a plain label with a converted one, and the last fails to convert and
// comes back unchanged.
TEST(DomainName, DisplaysTheUnicodeForm) {
  EXPECT_EQ(DomainNameForDisplay("xn--fsqu00a.xn--fiqs8s"), "例子.中国");
  EXPECT_EQ(DomainNameForDisplay("shop.xn--fiqs8s"), "shop.中国");
  EXPECT_EQ(DomainNameForDisplay("a.test"), "a.test");
  EXPECT_EQ(DomainNameForDisplay("xn--zz.test"), "xn--zz.test");  // shown as stored
}

TEST(DomainName, HostHeadersMatchTheStoredForm) {
  struct Case {
    const char* host;
    const char* want;
  } cases[] = {
      {"a.test", "a.test"},
      {"A.Test", "a.test"},
      {"a.test:8080", "a.test"},
      {"a.test.", "a.test"},
      {"WWW.a.test.:80", "www.a.test"},
      {"xn--fsqu00a.xn--fiqs8s", "xn--fsqu00a.xn--fiqs8s"},
      {"例子.中国", "xn--fsqu00a.xn--fiqs8s"},
      {"", ""},
      {":80", ""},
      {"[::1]:80", "[::1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeHostHeader(c.host), c.want) << c.host;
}

}  // namespace
}  // namespace common
