#include "manager/core/func.h"

#include <gtest/gtest.h>

namespace manager {

void PrintTo(const Dblink& d, std::ostream* os) {
  *os << "{" << d.address << "|" << d.port << "|" << d.db << "|" << d.user << "|" << d.pass << "}";
}

namespace {

TEST(ConnectionStringTest, BuildsThePiecesInOrder) {
  EXPECT_EQ(BuildConnectionString("10.0.0.5", "3306", "site", "root", "secret"),
            "root:secret@tcp(10.0.0.5:3306)/site?charset=utf8");
}

TEST(ConnectionStringTest, RoundTripsAwkwardPasswords) {
  // The positional split would cut these at the first "@" or ":".
  for (const char* pass : {"p@ss", "a:b@c", "@@", "x@tcp(y", "中文密码", ""}) {
    const Dblink in{"db.local", "3307", "quillon", "admin", pass};
    const Dblink out = ParseConnectionString(BuildConnectionString(in.address, in.port, in.db, in.user, in.pass));
    EXPECT_EQ(out, in) << pass;
  }
}

TEST(ConnectionStringTest, MalformedTextLeavesMissingFieldsEmpty) {
  struct Case {
    const char* text;
    Dblink want;
  };
  const Case cases[] = {
      {"abcdef", {"", "", "", "", ""}},
      // no "@": the password is empty and the rest is read from where it stood
      {"root:secret", {"", "", "", "root", ""}},
      {"u:p@tcp(host:33", {"host", "", "", "u", "p"}},
      // well-formed for the kernel: read its way
      {"u:p@tcp(host)/db?x", {"host", "", "db", "u", "p"}},
      {"u:p@tcp(host:33)/db", {"host", "33", "db", "u", "p"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseConnectionString(c.text), c.want) << c.text;
  }
}

TEST(EscapeSqlTextTest, EscapesTheFourCharacters) {
  EXPECT_EQ(EscapeSqlText("\\&'\""), "\\\\\\&\\'\\\"");
  EXPECT_EQ(EscapeSqlText("\\&'\"").size(), 8u);
  EXPECT_EQ(EscapeSqlText("标题 it's"), "标题 it\\'s");
  EXPECT_EQ(EscapeSqlText(""), "");
}

}  // namespace
}  // namespace manager
