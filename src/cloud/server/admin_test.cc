/*
 * Runs the account and spider-list commands of RunAdmin and checks their effect in a database that
 * SetUp builds from schema/cloud.sql for each test. A test hands an argument list to Admin, gets
 * the exit code, reads the text in out_ and err_, and then looks at the tables or logs in through
 * Authenticate. Account ids appear as plain 1, 2 and 3, so the tests rely on the order in which
 * they add accounts to an empty table.
 */
#include "cloud/server/admin.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "cloud/server/account_keys.h"
#include "support/test_db.h"

namespace cloud {
namespace {

class AdminTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<testing_support::TestDatabase>("schema/cloud.sql");
    ASSERT_TRUE(db_->ok()) << db_->error();
  }
  void TearDown() override {
    if (!file_.empty()) ::unlink(file_.c_str());
  }
  // Runs `cloud admin <args>`; the exit code, with what it printed.
  int Admin(const std::vector<std::string>& args) {
    // Only the latest call's output is kept, so a test must copy what it needs before it calls
    // Admin again.
    out_.str("");
    err_.str("");
    return RunAdmin(db_->pool(), args, out_, err_);
  }
  std::string WriteFile(const std::string& text) {
    // The process id keeps test processes running side by side apart. Within one process the name
    // repeats, so a second call overwrites the first file and TearDown has one file to remove.
    file_ = ::testing::TempDir() + "spiders_" + std::to_string(::getpid()) + ".tsv";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Binary mode keeps line breaks as given.
    std::ofstream(file_, std::ios::binary) << text;
    return file_;
  }

  std::unique_ptr<testing_support::TestDatabase> db_;
  std::ostringstream out_, err_;
  std::string file_;
};

TEST_F(AdminTest, AddAccountPrintsIdAndAKeyThatAuthenticatesAndIsNotStored) {
  ASSERT_EQ(Admin({"add-account"}), 0) << err_.str();
  const std::string line = out_.str();
  const size_t space = line.find(' ');
  ASSERT_NE(space, std::string::npos);
  const std::string id = line.substr(0, space);
  // For "1 1.ab" and a line break, the size is 7 and the space is at 1, so 7 - 1 - 2 = 4
  // characters remain: "1.ab".
  const std::string key = line.substr(space + 1, line.size() - space - 2);  // less the line break
  auto account = Authenticate(db_->pool(), key);
  ASSERT_TRUE(account.ok()) << account.status().message();
  EXPECT_EQ(std::to_string(*account), id);
  // Only the part after the dot is searched for; with the id in front, a secret stored on its own
  // would go unnoticed.
  const std::string secret = key.substr(key.find('.') + 1);
  EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM `user_key` WHERE `hash` LIKE '%" + secret + "%' OR `salt` LIKE '%" +
                        secret + "%'"),
            "0");
  EXPECT_FALSE(Authenticate(db_->pool(), id + "." + std::string(64, '0')).ok());
}

TEST_F(AdminTest, SetTakesOnlyTheListedColumnsAndSaneValues) {
  ASSERT_EQ(Admin({"add-account"}), 0);
  EXPECT_EQ(Admin({"set", "1", "now_get_nums", "7"}), 0) << err_.str();
  EXPECT_EQ(Admin({"set", "1", "do_put_work", "0"}), 0) << err_.str();
  EXPECT_EQ(db_->Scalar("SELECT CONCAT(`now_get_nums`,',',`do_put_work`) FROM `user` WHERE `id`=1"), "7,0");
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // Code 1 means a well-formed command whose column, value or account is refused; code 2 means an
  // unknown command or a wrong number of arguments.
  const Case refused[] = {
      {{"set", "1", "cloud_get", "5"}, 1},               // not settable
      {{"set", "1", "`level`=9, `cloud_get`", "5"}, 1},  // no way into the statement
      {{"set", "1", "do_get_work", "2"}, 1},
      {{"set", "1", "now_put_nums", "-1"}, 1},
      {{"set", "1", "level", "x"}, 1},
      {{"set", "2", "level", "3"}, 1},  // no such account
      {{"set", "1", "level"}, 2},
      {{"frobnicate"}, 2},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Admin(c.args), c.code) << c.args[0];
    EXPECT_FALSE(err_.str().empty());
  }
  // Both columns still hold their starting values, so no refused call wrote anything.
  EXPECT_EQ(db_->Scalar("SELECT CONCAT(`cloud_get`,',',`level`) FROM `user` WHERE `id`=1"), "0,1");
}

TEST_F(AdminTest, LoadSpidersReplacesTheListOrChangesNothing) {
  // This row must be gone after the load, which tells replacing from merging.
  db_->Exec("INSERT INTO `spiders` (`tag`) VALUES ('old')");
  // The file mixes a UTF-8 byte order mark, both kinds of line break and a blank line. The mark is
  // a literal of its own because the "ba" of "baidu" would otherwise be read as more hex digits of
  // the last escape.
  const std::string good = WriteFile(
      "\xEF\xBB\xBF"
      "baidu\thttp://b/s?wd={w}&pn={p}\t10\t5\t{w}\t{p}\t<h3>(.*?)</h3>\t<a>(.*?)</a>\r\n"
      "\n"
      "so\thttp://s/?q={w}\t1\t3\t{w}\t{p}\t\\d+(x)\t(y)\n");
  ASSERT_EQ(Admin({"load-spiders", good}), 0) << err_.str();
  EXPECT_EQ(db_->Scalar("SELECT GROUP_CONCAT(CONCAT_WS('|',`tag`,`page_type`,`max_page`,`reg_title`) ORDER BY `id`) "
                        "FROM `spiders`"),
            "baidu|10|5|<h3>(.*?)</h3>,so|1|3|\\d+(x)");

  const char* bad_files[] = {
      "a\tb\tc\n",                                         // too few columns
      "a\tu\t1\tnot-a-number\tw\tp\tr\tr\n",               // max_page
      "a\tu\t1\t1\tw\tp\tr\tr\na\tu\t1\t1\tw\tp\tr\tr\n",  // a tag twice
      "\tu\t1\t1\tw\tp\tr\tr\n",                           // no tag
  };
  for (const char* text : bad_files) {
    EXPECT_EQ(Admin({"load-spiders", WriteFile(text)}), 1) << text;
    // Two rows are those of the good load. A load that deleted them and stored the first line
    // before noticing the repeated tag would leave one.
    EXPECT_EQ(db_->Scalar("SELECT COUNT(*) FROM `spiders`"), "2") << text;
  }
  EXPECT_EQ(Admin({"load-spiders", "/nonexistent/file.tsv"}), 1);
}

TEST_F(AdminTest, ListShowsFiguresButNoKeyAndKeyCommandsRefuseBadAccounts) {
  ASSERT_EQ(Admin({"add-account"}), 0);
  // The key keeps its line break here, which does no harm because only 16 characters after the dot
  // are used below.
  const std::string key = out_.str().substr(out_.str().find(' ') + 1);
  ASSERT_EQ(Admin({"add-account"}), 0);
  db_->Exec("UPDATE `user` SET `cloud_get`=4,`cloud_put`=5,`cloud_putok`=6,`now_get_nums`=2 WHERE `id`=1");
  // Of these two entries only the one with `done`=0 counts as free, hence the 1 that ends the
  // first account's row.
  db_->Exec(
      "INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`) VALUES ('1','t','http://a/',0),('1','t','http://a/',1)");
  db_->Exec("INSERT INTO `user` () VALUES ()");  // an account without a key
  ASSERT_EQ(Admin({"disable", "2"}), 0) << err_.str();
  ASSERT_EQ(Admin({"list"}), 0) << err_.str();
  EXPECT_EQ(out_.str(),
            "id\tstate\tlevel\tdo_get_work\tdo_put_work\tnow_get_nums\tnow_put_nums\tcloud_get\tcloud_put\t"
            "cloud_putok\tfree_entries\n"
            "1\ton\t1\t1\t1\t2\t0\t4\t5\t6\t1\n"
            "2\toff\t1\t1\t1\t0\t0\t0\t0\t0\t0\n"
            "3\tno key\t1\t1\t1\t0\t0\t0\t0\t0\t0\n");
  // A piece of the secret is enough to look for, so a shortened key in the listing would be caught
  // too.
  EXPECT_EQ(out_.str().find(key.substr(key.find('.') + 1, 16)), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case refused[] = {
      {{"rotate-key", "9"}, 1}, {{"rotate-key", "x"}, 1}, {{"rotate-key", "-1"}, 1},
      {{"disable", "9"}, 1},    {{"enable", "0"}, 1},     {{"disable", "3"}, 1},  // no key to switch off
      {{"rotate-key"}, 2},      {{"list", "all"}, 2},
  };
  for (const Case& c : refused) {
    EXPECT_EQ(Admin(c.args), c.code) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_FALSE(err_.str().empty());
    // A refused rotate-key must leave nothing on the output that could be taken for a key.
    EXPECT_TRUE(out_.str().empty());
  }
  // A key made for the keyless account lets it in.
  ASSERT_EQ(Admin({"rotate-key", "3"}), 0) << err_.str();
  std::string fresh = out_.str();
  // Unlike add-account, rotate-key prints the key without the id, so only the line break has to
  // go.
  fresh.pop_back();
  auto account = Authenticate(db_->pool(), fresh);
  ASSERT_TRUE(account.ok()) << account.status().message();
  EXPECT_EQ(*account, 3);
}

}  // namespace
}  // namespace cloud
