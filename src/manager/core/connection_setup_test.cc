/*
 * Tests the connection settings from file to database: writing and reading config.txt, the fill
 * check, the connection test and the status tiles read through a connection. The ConnectionTest
 * cases use the database of the DbTest fixture and change its rows as they go, so the order of
 * steps inside them matters; the other cases need no database, and the file cases work in a
 * temporary folder.
 */
#include "manager/core/connection_setup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "manager/core/data_module.h"
#include "manager/core/func.h"
#include "manager/core/status_info.h"
#include "manager/core/testing/test_temp_dir.h"
#include "support/test_db.h"

namespace manager {
namespace {

using testing_support::DbTest;

Dblink LinkOf(const common::ConnectionParams& p) { return Dblink::FromConnectionParams(p); }

// Opened in binary mode so that the CR LF is compared as it stands in the file. A file that cannot
// be opened reads as empty.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ConnectionTest : public DbTest {};

TEST_F(ConnectionTest, PassesOnlyWithAConfigRow) {
  const Dblink good = LinkOf(database().params());
  EXPECT_TRUE(TestConnection(good));

  // Each bad case is a copy of the working settings with one field changed, so the failure can
  // only come from that field.
  Dblink wrong = good;
  wrong.pass += "x";
  EXPECT_FALSE(TestConnection(wrong));

  Dblink missing = good;
  missing.db = "quillon_no_such_database";
  EXPECT_FALSE(TestConnection(missing));

  // Goes last because it empties the table: the settings that passed at the top now fail for want
  // of a row.
  database().Exec("DELETE FROM `config`;");
  EXPECT_FALSE(TestConnection(good));
}

TEST_F(ConnectionTest, StatusReadOut) {
  database().Exec(
      "UPDATE `config` SET `init`=1, `bigteamid`=3, `ZZ_pinlv`=3, `write_pinlv`=7, `del_en`=1, `DifferentTeam`=0 "
      "WHERE `id`=1;\n"
      "INSERT INTO `domains` (`domain`,`work`) VALUES ('a.com','yes'),('b.com','yes'),('c.com',NULL),('d.com','no');\n"
      "INSERT INTO `words` (`word`) VALUES ('w1'),('w2'),('w3');\n"
      "INSERT INTO `article` (`title`) VALUES ('t');");
  const Dblink site = LinkOf(database().params());
  TDataModule1 module(site);
  auto info = ReadLocalInfo(module);
  ASSERT_TRUE(info.ok()) << info.status().message();
  const StatusTileTexts t = FormatStatusTiles(*info);
  EXPECT_EQ(t.init, "已完成");
  // Of the four domains only the two marked 'yes' count; NULL and 'no' do not.
  EXPECT_EQ(t.domains, "2 OK!");
  EXPECT_EQ(t.teams, "3");
  EXPECT_EQ(t.keyword_filter, "开启中");
  EXPECT_EQ(t.link_rule, "域名间");
  // The expected figures agree with whole-number division: 1440 / 7 gives 205, and 205 / 3 gives
  // 68. After the two columns are set to NULL, 24 equals 1440 / 60, and 8 equals 24 / 3.
  EXPECT_EQ(t.articles_per_day, "205篇/日");
  EXPECT_EQ(t.links_per_site, "68/站");
  EXPECT_EQ(t.keywords, "3");
  EXPECT_EQ(t.articles, "1");

  database().Exec("UPDATE `config` SET `write_pinlv`=NULL, `ZZ_pinlv`=NULL WHERE `id`=1;");
  TDataModule1 again(site);
  info = ReadLocalInfo(again);
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(FormatStatusTiles(*info).articles_per_day, "24篇/日");
  EXPECT_EQ(FormatStatusTiles(*info).links_per_site, "8/站");
}

TEST(DataModuleTest, AnUnreachableServerIsAnError) {
  // Relies on nothing listening on port 1 of the local machine. The constructor reports nothing;
  // the failure shows in the query's result.
  TDataModule1 module(Dblink{"127.0.0.1", "1", "x", "u", "p"});
  EXPECT_FALSE(module.QueryInt("select 1").ok());
  EXPECT_FALSE(module.connected());
}

TEST(ConfigFileTest, WritesOneLineOwnerOnly) {
  TestTempDir dir;
  const std::string path = dir.Write("config.txt", "old content that is longer\r\n");
  // The file starts out readable by others, so the 0600 found below proves that the mode is
  // tightened on an existing file too.
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // The password holds both separators, @ and :, so reading back an equal link shows that the
  // parser does not split inside it.
  const Dblink link{"h", "3306", "site", "root", "p@ss:word"};
  ASSERT_TRUE(WriteConfigFile(path, link).ok());
  EXPECT_EQ(ReadAll(path), "root:p@ss:word@tcp(h:3306)/site?charset=utf8\r\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const ConfigFileRead read = ReadConfigFile(path);
  EXPECT_TRUE(read.exists);
  ASSERT_TRUE(read.link.has_value());
  EXPECT_EQ(*read.link, link);
}

TEST(ConfigFileTest, ShortOrMissingLinesChangeNothing) {
  TestTempDir dir;
  EXPECT_FALSE(ReadConfigFile(dir.File("config.txt")).exists);
  // An empty file, five ASCII characters, and five Chinese ones followed by a good second line,
  // which must not be used in place of the first.
  for (const char* content : {"", "12345\r\n", "中文五个字\r\nroot:p@tcp(h:1)/d?charset=utf8"}) {
    const std::string path = dir.Write("config.txt", content);
    const ConfigFileRead read = ReadConfigFile(path);
    EXPECT_TRUE(read.exists);
    EXPECT_FALSE(read.link.has_value()) << content;
  }
  // Six characters: parsed even though malformed.
  const ConfigFileRead six = ReadConfigFile(dir.Write("config.txt", "abcdef"));
  ASSERT_TRUE(six.link.has_value());
  // A malformed line gives a link with empty fields, not a missing one, so has_value() alone does
  // not mean usable settings.
  EXPECT_EQ(*six.link, Dblink{});
  // A UTF-16 file with a byte-order mark.
  const ConfigFileRead wide =
      ReadConfigFile(dir.Write("config.txt", std::string("\xFF\xFEu\0:\0p\0@\0t\0c\0p\0(\0h\0:\0"
                                                         "1\0)\0/\0d\0\r\0\n\0",
                                                         34)));
  // The length is passed because the text holds NUL bytes: two bytes for the mark and two for each
  // of 16 characters make 34. The literal is split before the 1, as \01 would be read as a single
  // octal escape.
  ASSERT_TRUE(wide.link.has_value());
  EXPECT_EQ(*wide.link, (Dblink{"h", "1", "d", "u", "p"}));
}

TEST(CheckFilledTest, BlanksCountAsFilled) {
  // Blanks in the port box pass here, though PortValid would refuse them; the two checks are
  // separate.
  EXPECT_TRUE(CheckFilled(Dblink{"h", " ", " ", "u", "p"}));
  EXPECT_FALSE(CheckFilled(Dblink{"h", "1", "d", "u", ""}));
  EXPECT_FALSE(CheckFilled(Dblink{"", "1", "d", "u", "p"}));
}

}  // namespace
}  // namespace manager
