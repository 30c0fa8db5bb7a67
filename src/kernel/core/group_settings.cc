#include "kernel/core/group_settings.h"

#include "common/text.h"

namespace quillon {

common::Result<GroupSettings> LoadGroupSettings(db::Pool& pool) {
  auto rs = pool.Query("select `robots_text`,`canonical_host`,`fake_crawler_403` from `config` where `id`=1");
  if (!rs.ok()) return rs.status().WithContext("group settings");
  GroupSettings g;
  if (rs->rows.empty()) return g;
  const db::Row& row = rs->rows[0];
  if (!common::TrimWhitespace(row.Text(0)).empty()) {
    g.robots_text = row.Text(0);
    if (g.robots_text.back() != '\n') g.robots_text += '\n';
  }
  const int64_t mode = common::IntOr(row[1]);
  if (mode == 1) g.canonical = CanonicalHost::kWww;
  if (mode == 2) g.canonical = CanonicalHost::kBare;
  g.refuse_fake_crawlers = common::IsFlagSet(row[2]);
  return g;
}

}  // namespace quillon
