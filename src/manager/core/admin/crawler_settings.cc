/*
 * Loads and saves two columns of `config` row 1, passing the canonical mode through the same
 * filter both ways, so an unknown number neither comes out nor goes in.
 */
#include "manager/core/admin/crawler_settings.h"

#include "common/text.h"
#include "manager/core/data_module.h"

namespace manager {

namespace {
int64_t KnownMode(int64_t v) { return v == kCanonicalWww || v == kCanonicalBare ? v : kCanonicalBoth; }
}  // namespace

common::Result<CrawlerSettings> LoadCrawlerSettings(const Dblink& site) {
  TDataModule1 dm(site);
  auto rs = dm.Query("select `robots_text`,`canonical_host` from `config` where `id`=1");
  if (!rs.ok()) return rs.status();
  CrawlerSettings s;
  // A missing row is no error: the caller gets empty text and mode 0.
  if (rs->rows.empty()) return s;
  s.robots_text = rs->rows[0].Text(0);
  s.canonical_host = KnownMode(common::IntOr(rs->rows[0][1]));
  return s;
}

common::Status SaveCrawlerSettings(const Dblink& site, const CrawlerSettings& s) {
  TDataModule1 dm(site);
  return dm
      .Execute("UPDATE `config` SET `robots_text`=?,`canonical_host`=? WHERE `id`=1",
               {s.robots_text, KnownMode(s.canonical_host)})
      .status();
}

}  // namespace manager
