/*
 * Turns row 1 of `config` into a GroupSettings, starting from the defaults and overwriting only
 * what the row sets to a usable value. Columns are read by position, so the order in the select
 * and the indexes below must change together.
 */
#include "kernel/core/group_settings.h"

#include "common/text.h"

namespace quillon {

HttpsMode HttpsModeOf(int64_t value) {
  if (value == 1) return HttpsMode::kBeside;
  if (value == 2) return HttpsMode::kRedirect;
  return HttpsMode::kOff;
}

common::Result<GroupSettings> LoadGroupSettings(db::Pool& pool) {
  auto rs = pool.Query(
      "select `robots_text`,`canonical_host`,`fake_crawler_403`,`https`,`acme_directory`,`acme_email` from `config` "
      "where `id`=1");
  if (!rs.ok()) return rs.status().WithContext("group settings");
  GroupSettings g;
  if (rs->rows.empty()) return g;
  const db::Row& row = rs->rows[0];
  // Trimming serves only this test; the text is kept as stored. Its success also means the text is
  // not empty, which back() below requires.
  if (!common::TrimWhitespace(row.Text(0)).empty()) {
    g.robots_text = row.Text(0);
    if (g.robots_text.back() != '\n') g.robots_text += '\n';
  }
  const int64_t mode = common::IntOr(row[1]);
  if (mode == 1) g.canonical = CanonicalHost::kWww;
  if (mode == 2) g.canonical = CanonicalHost::kBare;
  g.refuse_fake_crawlers = common::IsFlagSet(row[2]);
  g.https = HttpsModeOf(common::IntOr(row[3]));
  g.acme_directory = std::string(common::TrimWhitespace(row.Text(4)));
  g.acme_email = std::string(common::TrimWhitespace(row.Text(5)));
  return g;
}

}  // namespace quillon
