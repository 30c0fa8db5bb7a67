#include "manager/core/cloud/cloud_commands.h"

#include "manager/core/func.h"

namespace manager::cloud_commands {
namespace {

// A text as a string literal of the command.
std::string Quoted(std::string_view text) { return "'" + EscapeSqlText(text) + "'"; }

}  // namespace

std::string AccountRead() { return "SELECT * FROM `user`"; }

std::string SpiderList() { return "SELECT * FROM `spiders` order by `id`"; }

std::string SpiderLookup(std::string_view tag) { return "SELECT `id` FROM `spiders` WHERE `tag`=" + Quoted(tag); }

std::string RandomPick(std::string_view account_id) {
  // The account id comes back from the service as the decimal text of an
  // integer column; it is escaped all the same, since it is a cloud text.
  const std::string id = EscapeSqlText(account_id);
  return "SELECT * FROM `sea` WHERE id >= ((SELECT MAX(id) FROM `sea` WHERE  `from_mac` <>'" + id +
         "'  and `done` <> 1 )-(SELECT MIN(id) FROM  `sea`  WHERE  `from_mac` <>'" + id +
         "'  and `done` <> 1 )) * RAND() + (SELECT MIN(id) FROM `sea` WHERE  `from_mac` <>'" + id +
         "'  and `done` <> 1 )  LIMIT 1";
}

std::string MarkDone(std::string_view entry_id) { return "UPDATE `sea` SET `done`= 1  WHERE `id`=" + Quoted(entry_id); }

std::string ReportGet(std::string_view account_id, int64_t cloud_get, int64_t now_get_nums) {
  return "UPDATE  `user`  SET  `cloud_get`=" + std::to_string(cloud_get) +
         " , `now_get_nums`=" + std::to_string(now_get_nums) + "  WHERE `id`=" + std::string(account_id);
}

std::string Contribute(std::string_view account_id, std::string_view title, std::string_view url, int64_t level) {
  return "INSERT INTO `sea` (`from_mac`,`title`,`url`,`done`,`level`) VALUES (" + Quoted(account_id) + "," +
         Quoted(title) + "," + Quoted(url) + ",0,'" + std::to_string(level) + "')";
}

std::string ReportPut(std::string_view account_id, int64_t cloud_put) {
  return "UPDATE `user` SET `cloud_put`=" + std::to_string(cloud_put) +
         " , `now_put_nums`=0  WHERE `id`=" + Quoted(account_id);
}

}  // namespace manager::cloud_commands
