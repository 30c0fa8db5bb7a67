/*
 * Checks the tile texts on snapshots filled in by hand, so no database is needed. One test walks a
 * table of pauses and repost odds through both rate texts; the other covers the flags and the
 * plain counts. Expected texts are compared whole, units included.
 */
#include "manager/core/status_info.h"

#include <gtest/gtest.h>

namespace manager {
namespace {

TEST(StatusTilesTest, RatesFollowTheKernel) {
  struct Case {
    int32_t write_pinlv;
    bool write_null;
    int32_t zz;
    const char* per_day;
    const char* per_site;
  };
  // The rows include the edges: a pause longer than the 1440 minutes of a day rounds down to 0,
  // and the largest `ZZ_pinlv` must give 0 links without overflowing.
  const Case cases[] = {
      {7, false, 3, "205篇/日", "68/站"},
      {25, false, 3, "57篇/日", "19/站"},
      {60, false, 3, "24篇/日", "8/站"},
      {60, false, 0, "24篇/日", "8/站"},   // 0 is one repost in 3
      {0, true, 3, "24篇/日", "8/站"},     // NULL pauses 60 minutes
      {60, false, -2, "24篇/日", "8/站"},  // negative: the writer's one in 3
      {60, false, 1, "24篇/日", "24/站"},  // a repost every pass
      {60, false, 2147483647, "24篇/日", "0/站"},
      {0, false, 3, "不间断篇/日", "不间断/站"},  // no pause at all
      {-5, false, 3, "不间断篇/日", "不间断/站"},
      {2000, false, 3, "0篇/日", "0/站"},
  };
  for (const auto& c : cases) {
    Tlocalinfo_mainfrom info;
    info.write_pinlv = c.write_pinlv;
    info.write_pinlv_null = c.write_null;
    info.ZZ_pinlv = c.zz;
    const StatusTileTexts t = FormatStatusTiles(info);
    EXPECT_EQ(t.articles_per_day, c.per_day) << c.write_pinlv << "/" << c.zz;
    EXPECT_EQ(t.links_per_site, c.per_site) << c.write_pinlv << "/" << c.zz;
  }
}

TEST(StatusTilesTest, FlagsAndCounts) {
  Tlocalinfo_mainfrom info;
  info.domainsnum = 2;
  info.bigteamid = 4;
  info.keywordsnum = 1234567;
  info.articlesnum = 89;
  info.write_pinlv = 60;
  StatusTileTexts t = FormatStatusTiles(info);
  EXPECT_EQ(t.init, "准备中");
  EXPECT_EQ(t.domains, "2 OK!");
  EXPECT_EQ(t.teams, "4");
  EXPECT_EQ(t.keyword_filter, "未开启");
  EXPECT_EQ(t.link_rule, "域名间");
  EXPECT_EQ(t.keywords, "1234567");
  EXPECT_EQ(t.articles, "89");

  // All three flags flip at once on the same snapshot, so each text must change from its value
  // above.
  info.init = info.del_en = info.DifferentTeam = true;
  t = FormatStatusTiles(info);
  EXPECT_EQ(t.init, "已完成");
  EXPECT_EQ(t.keyword_filter, "开启中");
  EXPECT_EQ(t.link_rule, "IP间");
}

}  // namespace
}  // namespace manager
