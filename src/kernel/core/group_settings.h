// The group's settings from the `config` row: for crawlers, the robots text
// every host answers at /robots.txt, which of a domain's two names is the
// canonical one, and whether fake crawlers are refused; for HTTPS, the mode
// and where certificates are ordered. Read with every domain refresh scan and
// kept beside the domain map, so a request reads them from memory.
#pragma once

#include <cstdint>
#include <string>

#include "common/db.h"
#include "common/status.h"

namespace quillon {

// `config`.`canonical_host`: 0 (or NULL, or anything else) serves both names,
// 1 sends the bare name to "www.", 2 sends "www." to the bare name.
enum class CanonicalHost : int { kBoth = 0, kWww = 1, kBare = 2 };

// `config`.`https`: 0 (or NULL, or anything else) plain HTTP only; 1 HTTPS
// beside HTTP; 2 also HTTP answered with a 301 to https:// for each host
// holding a valid certificate (a host without one stays on HTTP).
enum class HttpsMode : int { kOff = 0, kBeside = 1, kRedirect = 2 };

struct GroupSettings {
  // Used when `robots_text` is NULL or only white space: allow everything.
  static constexpr const char* kDefaultRobots = "User-agent: *\nDisallow:\n";

  std::string robots_text = kDefaultRobots;
  CanonicalHost canonical = CanonicalHost::kBoth;
  // `config`.`fake_crawler_403` = 1: a user agent claiming a crawler from an
  // address known not to be the crawler's gets 403.
  bool refuse_fake_crawlers = false;
  HttpsMode https = HttpsMode::kOff;
  // The ACME directory address and the account's contact e-mail (empty: not
  // set).
  std::string acme_directory;
  std::string acme_email;
};

// `config`.`https` as a mode: 1 and 2 are theirs, anything else is off.
HttpsMode HttpsModeOf(int64_t value);

// Reads `robots_text`, `canonical_host`, `fake_crawler_403`, `https`,
// `acme_directory` and `acme_email` of row 1. No row gives the
// defaults; a failed read (a database not upgraded yet) is an error.
common::Result<GroupSettings> LoadGroupSettings(db::Pool& pool);

}  // namespace quillon
