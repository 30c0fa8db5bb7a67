// Conditional requests: tag lists, dates in the three HTTP forms, and which
// validator wins.
#include "kernel/cache/conditional.h"

#include <gtest/gtest.h>

#include "common/net/http_date.h"

namespace quillon {
namespace {

TEST(ConditionalTest, EtagLists) {
  // The quotes belong to the tag, which is why the bare abc below must not match while the W/ form
  // does.
  const std::string tag = "\"abc\"";
  struct Case {
    const char* list;
    bool match;
  } cases[] = {
      {"\"abc\"", true}, {"W/\"abc\"", true}, {"\"x\", \"abc\"", true}, {" \"x\" ,W/\"abc\" ", true},
      {"*", true},       {"\"abcd\"", false}, {"abc", false},           {"\"x\", \"y\"", false},
      {"", false},       {",,", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EtagListMatches(c.list, tag), c.match) << c.list;
}

TEST(ConditionalTest, HttpDatesInEveryForm) {
  const std::time_t t = 1797340808;  // Tue, 15 Dec 2026 13:20:08 GMT
  EXPECT_EQ(net::FormatHttpDate(t), "Tue, 15 Dec 2026 13:20:08 GMT");
  for (const char* text :
       {"Tue, 15 Dec 2026 13:20:08 GMT", "Tuesday, 15-Dec-26 13:20:08 GMT", "Tue Dec 15 13:20:08 2026"}) {
    // Each spelling must give the same second, though one has a two-digit year and another names
    // no zone.
    EXPECT_EQ(net::ParseHttpDate(text), std::optional<std::time_t>(t)) << text;
  }
  // A date must be complete and fill the whole text: this form fails without its GMT, and with
  // anything after it.
  for (const char* text : {"", "yesterday", "Tue, 15 Dec 2026 13:20:08", "Tue, 15 Dec 2026 13:20:08 GMT junk"}) {
    EXPECT_FALSE(net::ParseHttpDate(text)) << text;
  }
}

TEST(ConditionalTest, WhichValidatorDecides) {
  const std::time_t modified = 1797340808;
  // Made from modified, so the date cases are off by exact seconds: 60 later still matches, 1
  // earlier does not.
  const std::string at = net::FormatHttpDate(modified);
  struct Case {
    const char* what;
    std::string inm, ims;
    bool not_modified;
  } cases[] = {
      {"no validator", "", "", false},
      {"same tag", "\"t\"", "", true},
      {"other tag", "\"u\"", "", false},
      {"same date", "", at, true},
      {"later date", "", net::FormatHttpDate(modified + 60), true},
      {"earlier date", "", net::FormatHttpDate(modified - 1), false},
      {"unreadable date", "", "soon", false},
      {"a tag that fails wins over a date that matches", "\"u\"", at, false},
  };
  for (const Case& c : cases) {
    http::Request r;
    r.if_none_match = c.inm;
    r.if_modified_since = c.ims;
    // The page's tag and date stay fixed while the request varies. In the last case the date alone
    // would give true, so false shows that it is not consulted after a failed tag.
    EXPECT_EQ(NotModified(r, "\"t\"", modified), c.not_modified) << c.what;
  }
}

}  // namespace
}  // namespace quillon
