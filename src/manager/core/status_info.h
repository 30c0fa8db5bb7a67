// The console's status read-out: the snapshot `Tlocalinfo_mainfrom` read
// from the site database, and the texts of the nine status tiles made from
// it. Also the three exchange counters the cloud worker hands to the console.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"

namespace manager {

class TDataModule1;

// One status read-out, handed to the user-interface thread as a copy.
struct Tlocalinfo_mainfrom {
  int32_t bigteamid = 0;
  int32_t ZZ_pinlv = 0;
  bool DifferentTeam = false;
  bool init = false;
  bool del_en = false;
  int32_t write_pinlv = 0;
  int32_t domainsnum = 0;
  int32_t keywordsnum = 0;
  int32_t articlesnum = 0;
  // `write_pinlv` was NULL: the kernel then pauses 60 minutes, not 0.
  bool write_pinlv_null = false;
};

// The account counters of the three counter tiles.
struct CloudCounters {
  int32_t cloud_get = 0;
  int32_t cloud_put = 0;
  int32_t cloud_putok = 0;
};

// The value texts of the nine status tiles.
struct StatusTileTexts {
  std::string init;              // "三层初始化:"
  std::string domains;           // "运行网站:"
  std::string teams;             // "站群组数:"
  std::string keyword_filter;    // "关键词过滤:"
  std::string link_rule;         // "互链规则:"
  std::string articles_per_day;  // "原创频率:"
  std::string keywords;          // "关键词数量:"
  std::string articles;          // "原创文章库:"
  std::string links_per_site;    // "互链频率:"
};

// What the rate tiles show when the writer does not pause between passes
// (`write_pinlv` 0 or negative): the rate is then bounded only by how long
// a pass takes.
inline constexpr const char* kNonStopRate = "不间断";

// Runs the four statements of the read-out on `module`.
common::Result<Tlocalinfo_mainfrom> ReadLocalInfo(TDataModule1& module);

// The tile texts. The two rates use the values the kernel works with: a NULL
// `write_pinlv` is 60 minutes, and `ZZ_pinlv` reads as common::RepostOdds
// (0, NULL or negative: one repost in 3).
StatusTileTexts FormatStatusTiles(const Tlocalinfo_mainfrom& info);

}  // namespace manager
