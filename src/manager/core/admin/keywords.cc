/*
 * Shares one text across the `word` column of all `spiders` rows, and lists or counts the rows of
 * the separate `words` table. Each function opens its own data module on the given site and hands
 * a failed statement's status to the caller. A load takes one row's text, while a save overwrites
 * them all.
 */
#include "manager/core/admin/keywords.h"

#include "common/text.h"
#include "manager/core/data_module.h"

namespace manager {

common::Result<std::string> LoadMainKeywords(const Dblink& site) {
  TDataModule1 dm(site);
  auto rs = dm.Query("select `word` from `spiders` where `word` is not null and `word`<>''");
  if (!rs.ok()) return rs.status();
  if (rs->rows.empty()) return std::string();
  return rs->rows[0].Text(0);
}

common::Status SaveMainKeywords(const Dblink& site, const std::string& text, size_t* rows) {
  TDataModule1 dm(site);
  if (rows) *rows = 0;
  auto ids = dm.Query("select `id` from `spiders` ");
  if (!ids.ok()) return ids.status();
  for (const auto& row : ids->rows) {
    const std::string sql = "update `spiders` set `word`=? where `id`=" + std::to_string(common::IntOr(row[0]));
    // The first failed update ends the loop; *rows then holds how many rows were written before
    // it.
    if (auto r = dm.Execute(sql, {text}); !r.ok()) return r.status();
    if (rows) ++*rows;
  }
  return common::Status::Ok();
}

common::Result<std::vector<std::string>> ReadKeywordList(const Dblink& site) {
  TDataModule1 dm(site);
  auto rs = dm.Query("select * from `words`");
  if (!rs.ok()) return rs.status();
  const int col = rs->ColumnIndex("word");
  std::vector<std::string> words;
  words.reserve(rs->rows.size());
  // A result without a `word` column still gives one empty string per row.
  for (const auto& row : rs->rows) words.push_back(col < 0 ? std::string() : row.Text(static_cast<size_t>(col)));
  return words;
}

common::Result<int64_t> CountKeywords(const Dblink& site) {
  TDataModule1 dm(site);
  return dm.QueryInt("select count(*) from `words`");
}

}  // namespace manager
