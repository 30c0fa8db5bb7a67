/*
 * Pins the command builders' output as whole strings, so a changed blank, quote or column order
 * fails here before the service refuses the command. One test covers the fixed and numeric forms,
 * the other the escaping of free text.
 */
#include "manager/core/cloud/cloud_commands.h"

#include <gtest/gtest.h>

namespace manager::cloud_commands {
namespace {

// The texts go to the service character for character; these are the
// exchange's own examples for account 12.
TEST(CloudCommandsTest, TextsForAccount12) {
  EXPECT_EQ(RandomPick("12"),
            "SELECT * FROM `sea` WHERE id >= ((SELECT MAX(id) FROM `sea` WHERE  `from_mac` <>'12'  and `done` <> 1 )"
            "-(SELECT MIN(id) FROM  `sea`  WHERE  `from_mac` <>'12'  and `done` <> 1 )) * RAND() + (SELECT MIN(id) "
            "FROM `sea` WHERE  `from_mac` <>'12'  and `done` <> 1 )  LIMIT 1");
  EXPECT_EQ(MarkDone("345"), "UPDATE `sea` SET `done`= 1  WHERE `id`='345'");
  // The account id stands bare in this command, while ReportPut puts the same id in quotes.
  EXPECT_EQ(ReportGet("12", 57, 3), "UPDATE  `user`  SET  `cloud_get`=57 , `now_get_nums`=3  WHERE `id`=12");
  EXPECT_EQ(ReportPut("12", 40), "UPDATE `user` SET `cloud_put`=40 , `now_put_nums`=0  WHERE `id`='12'");
  EXPECT_EQ(SpiderList(), "SELECT * FROM `spiders` order by `id`");
  EXPECT_EQ(AccountRead(), "SELECT * FROM `user`");
}

TEST(CloudCommandsTest, TextsFromTheDatabaseAreEscapedBetweenQuotes) {
  EXPECT_EQ(SpiderLookup("it's \\ & \"x\""), "SELECT `id` FROM `spiders` WHERE `tag`='it\\'s \\\\ \\& \\\"x\\\"'");
  EXPECT_EQ(Contribute("12", "a'b", "http://www.a.com/news?id=7&x=1", 3),
            "INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`,`level`) VALUES "
            "('12','a\\'b','http://www.a.com/news?id=7\\&x=1',0,'3')");
}

}  // namespace
}  // namespace manager::cloud_commands
