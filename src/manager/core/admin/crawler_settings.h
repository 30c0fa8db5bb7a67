// The group's two settings for crawlers, edited in the control centre beside
// the writing settings: the robots text every site answers at /robots.txt,
// and which of a domain's names is canonical. Both live in `config` row 1;
// the kernel reads them with its domain map, so a change reaches the sites
// at its next domain refresh.
#pragma once

#include <cstdint>
#include <string>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

// `canonical_host`: 0 serves both names, 1 sends the bare name to "www.",
// 2 sends "www." to the bare name. The index of the control's item.
inline constexpr int64_t kCanonicalBoth = 0;
inline constexpr int64_t kCanonicalWww = 1;
inline constexpr int64_t kCanonicalBare = 2;

struct CrawlerSettings {
  std::string robots_text;                  // NULL read as ""; the kernel then allows everything
  int64_t canonical_host = kCanonicalBoth;  // anything but 1 or 2 read as 0
};

common::Result<CrawlerSettings> LoadCrawlerSettings(const Dblink& site);
// The text as typed (a bound parameter); a mode other than 1 or 2 is saved
// as 0.
common::Status SaveCrawlerSettings(const Dblink& site, const CrawlerSettings& s);

}  // namespace manager
