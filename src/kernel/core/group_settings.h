// The group's settings for crawlers, from the `config` row: the robots text
// every host answers at /robots.txt, which of a domain's two names is the
// canonical one, and whether fake crawlers are refused. Read with every domain refresh scan and kept beside the
// domain map, so a request reads them from memory.
#pragma once

#include <cstdint>
#include <string>

#include "common/db.h"
#include "common/status.h"

namespace quillon {

// `config`.`canonical_host`: 0 (or NULL, or anything else) serves both names,
// 1 sends the bare name to "www.", 2 sends "www." to the bare name.
enum class CanonicalHost : int { kBoth = 0, kWww = 1, kBare = 2 };

struct GroupSettings {
  // Used when `robots_text` is NULL or only white space: allow everything.
  static constexpr const char* kDefaultRobots = "User-agent: *\nDisallow:\n";

  std::string robots_text = kDefaultRobots;
  CanonicalHost canonical = CanonicalHost::kBoth;
  // `config`.`fake_crawler_403` = 1: a user agent claiming a crawler from an
  // address known not to be the crawler's gets 403.
  bool refuse_fake_crawlers = false;
};

// Reads `robots_text`, `canonical_host` and `fake_crawler_403` of row 1. No row gives the
// defaults; a failed read (a database not upgraded yet) is an error.
common::Result<GroupSettings> LoadGroupSettings(db::Pool& pool);

}  // namespace quillon
