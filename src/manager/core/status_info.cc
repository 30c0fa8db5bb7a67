/*
 * Turns one read of the site database into a snapshot, and that snapshot into display texts. The
 * read runs its statements one after the other and gives up at the first that fails, so a caller
 * gets a full snapshot or an error. The formatting works from the snapshot alone and needs no
 * database connection.
 */
#include "manager/core/status_info.h"

#include <algorithm>
#include <limits>

#include "common/repost_odds.h"
#include "common/text.h"
#include "manager/core/data_module.h"

namespace manager {
namespace {

// The kernel's fallbacks (writer loop and repost draw).
constexpr int32_t kKernelWritePauseWhenNull = 60;
constexpr int64_t kMinutesPerDay = 1440;

// Clamps instead of truncating: a stored 3000000000 reads as 2147483647, not as a negative number.
int32_t ToInt32(const db::Value& v) {
  const int64_t n = common::IntOr(v);
  return static_cast<int32_t>(
      std::clamp<int64_t>(n, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A missing column or an empty result reads as NULL, so a `config` table without row 1 is no
// error. Otherwise the reference points into `rs`, which must outlive it.
const db::Value& Column(const db::ResultSet& rs, std::string_view name) {
  static const db::Value kNull;
  const int i = rs.ColumnIndex(name);
  if (i < 0 || rs.rows.empty()) return kNull;
  return rs.rows[0][static_cast<size_t>(i)];
}

}  // namespace

common::Result<Tlocalinfo_mainfrom> ReadLocalInfo(TDataModule1& module) {
  Tlocalinfo_mainfrom info;
  auto config = module.Query("select * from `config` where `id`=1");
  if (!config.ok()) return config.status();
  info.bigteamid = ToInt32(Column(*config, "bigteamid"));
  info.ZZ_pinlv = ToInt32(Column(*config, "ZZ_pinlv"));
  info.DifferentTeam = common::IsFlagSet(Column(*config, "DifferentTeam"));
  info.init = common::IsFlagSet(Column(*config, "init"));
  info.del_en = common::IsFlagSet(Column(*config, "del_en"));
  const db::Value& write = Column(*config, "write_pinlv");
  info.write_pinlv = ToInt32(write);
  // Empty text counts as NULL too; the formatter then takes 60 minutes, whatever number
  // `write_pinlv` holds.
  info.write_pinlv_null = !write.has_value() || write->empty();

  auto words = module.QueryInt("select count(*) as count01 from `words`");
  if (!words.ok()) return words.status();
  info.keywordsnum = static_cast<int32_t>(*words);
  auto articles = module.QueryInt("select count(*) as count01 from `article`");
  if (!articles.ok()) return articles.status();
  info.articlesnum = static_cast<int32_t>(*articles);
  auto domains = module.QueryInt("select count(*) as count01 from `domains` where `work`='yes'");
  if (!domains.ok()) return domains.status();
  info.domainsnum = static_cast<int32_t>(*domains);
  return info;
}

StatusTileTexts FormatStatusTiles(const Tlocalinfo_mainfrom& info) {
  StatusTileTexts t;
  t.init = info.init ? "已完成" : "准备中";
  t.domains = std::to_string(info.domainsnum) + " OK!";
  t.teams = std::to_string(info.bigteamid);
  t.keyword_filter = info.del_en ? "开启中" : "未开启";
  t.link_rule = info.DifferentTeam ? "IP间" : "域名间";

  const int32_t pause = info.write_pinlv_null ? kKernelWritePauseWhenNull : info.write_pinlv;
  const int64_t odds = common::RepostOdds(info.ZZ_pinlv);
  // This test has to come before the division by `pause`, which 0 would break.
  if (pause <= 0) {
    t.articles_per_day = std::string(kNonStopRate) + "篇/日";
    t.links_per_site = std::string(kNonStopRate) + "/站";
  } else {
    // Whole division rounds down: a pause of 7 gives 1440 / 7 = 205 a day, and with one repost in
    // 3 that makes 205 / 3 = 68 links.
    const int64_t per_day = kMinutesPerDay / pause;
    t.articles_per_day = std::to_string(per_day) + "篇/日";
    t.links_per_site = std::to_string(per_day / odds) + "/站";
  }
  t.keywords = std::to_string(info.keywordsnum);
  t.articles = std::to_string(info.articlesnum);
  return t;
}

}  // namespace manager
