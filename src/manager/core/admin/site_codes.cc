/*
 * Loads and saves the ad snippets and the footer snippet of one site. Loads pick columns by name
 * from the result, and saves bind the text as parameters, so quotes inside the HTML cannot break a
 * statement.
 */
#include "manager/core/admin/site_codes.h"

#include "manager/core/data_module.h"

namespace manager {

common::Result<AdCodes> LoadAdCodes(const Dblink& site) {
  TDataModule1 dm(site);
  auto rs = dm.Query("SELECT * FROM `ad` ");
  if (!rs.ok()) return rs.status();
  return AdCodes{rs->FirstText("bannerad"), rs->FirstText("rightad"), rs->FirstText("contentad")};
}

common::Status SaveAdCodes(const Dblink& site, const AdCodes& c) {
  TDataModule1 dm(site);
  auto count = dm.QueryInt("select count(*) as count01 from `ad`");
  if (!count.ok()) return count.status();
  if (*count > 0) {
    return dm
        .Execute("update `ad` set `bannerad`=?,`rightad`=?,`contentad`=? where `id`=1",
                 {c.bannerad, c.rightad, c.contentad})
        .status();
  }
  // Reached only with a count of 0. The insert names no id and leaves it to the table; the next
  // save counts one row and takes the update branch above.
  return dm
      .Execute("insert into `ad` (`bannerad`,`rightad`,`contentad`) values (?,?,?)",
               {c.bannerad, c.rightad, c.contentad})
      .status();
}

common::Result<std::string> LoadFooterCode(const Dblink& site) {
  TDataModule1 dm(site);
  auto rs = dm.Query("SELECT * FROM `footers` WHERE `id`=1");
  if (!rs.ok()) return rs.status();
  return rs->FirstText("footercode");
}

common::Status SaveFooterCode(const Dblink& site, const std::string& code) {
  TDataModule1 dm(site);
  return dm.Execute("update `footers` set `footercode`=? where `id`=1", {code}).status();
}

}  // namespace manager
