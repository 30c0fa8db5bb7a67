/*
 * Checks the typed boxes of a new template set, inserts the set and reads the stored ones back.
 * AddTemplateSet checks nothing itself, so CheckTemplateBoxes has to come first and supplies the
 * layout number to pass on.
 */
#include "manager/core/admin/template_sets.h"

#include "common/text.h"

#include <string_view>

#include "manager/core/data_module.h"

namespace manager {

bool CheckTemplateBoxes(const TemplateBoxes& b, int64_t* layout) {
  if (b.index_tem.empty() || b.list_tem.empty() || b.content_tem.empty() || b.index_list_model.empty()) return false;
  for (std::string_view code : kLayoutCodes) {
    // An exact match guarantees two digits, which the next step can convert one by one: "21" gives
    // 2 * 10 + 1 = 21.
    if (b.index_list_model == code) {
      *layout = (code[0] - '0') * 10 + (code[1] - '0');
      return true;
    }
  }
  return false;
}

common::Status AddTemplateSet(const Dblink& site, const TemplateBoxes& b, int64_t layout) {
  TDataModule1 dm(site);
  return dm
      .Execute("INSERT INTO `templates` (`index_tem`,`list_tem`,`content_tem`,`index_list_model`) VALUES (?,?,?,?)",
               {b.index_tem, b.list_tem, b.content_tem, layout})
      .status();
}

common::Result<std::vector<TemplateSetRow>> ReadTemplateSets(TDataModule1& dm) {
  auto rs =
      dm.Query("SELECT `id`,`index_tem`,`list_tem`,`content_tem`,`index_list_model` FROM `templates` ORDER BY `id`");
  if (!rs.ok()) return rs.status();
  std::vector<TemplateSetRow> sets;
  sets.reserve(rs->rows.size());
  for (const db::Row& r : rs->rows) {
    // Filled by position: the SELECT's column order must match the field order of TemplateSetRow.
    sets.push_back({common::IntOr(r[0]), r.Text(1), r.Text(2), r.Text(3), common::IntOr(r[4])});
  }
  return sets;
}

}  // namespace manager
