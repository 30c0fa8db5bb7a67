// Finding domains and changing many at once: the domain window's search
// box and group changes, and `tillerdesk domains find` and `domains set`.
//
// A search matches part of a domain's name (as stored, or in its Unicode
// form) or of its title, ignoring ASCII letter case; it runs over rows
// already read, so typing in the window costs no statement. A bulk change
// sets one thing (template set, title, footer or group) on every domain of
// a group or of a list of names, in one transaction, and counts the rows it
// changed; the kernel's page cache sees the change through its triggers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

// One domain as a search sees it.
struct DomainEntry {
  int64_t id = 0;
  std::optional<int64_t> team;
  std::string domain;  // as stored
  std::string title;
};

// A search text prepared once for many matches: blanks trimmed, ASCII
// letters lower-cased. An empty search matches everything.
class DomainSearch {
 public:
  explicit DomainSearch(const std::string& text);
  bool empty() const { return needle_.empty(); }
  // `display` is the Unicode form of `domain` (common::DomainNameForDisplay),
  // passed in so callers that show it compute it once.
  bool Matches(const std::string& domain, const std::string& display, const std::string& title) const;

 private:
  std::string needle_;
};

// Every domain, ordered by group and id.
common::Result<std::vector<DomainEntry>> ReadDomainEntries(const Dblink& site);

// The domains `text` matches, in that order.
common::Result<std::vector<DomainEntry>> FindDomains(const Dblink& site, const std::string& text);

// What a bulk change goes to: every domain of `team`, or the domains named
// in `names` (each in any form an import takes; matched in the stored form).
struct DomainSelection {
  std::optional<int64_t> team;
  std::vector<std::string> names;
};

enum class BulkField { kTemplateSet, kTitle, kFooter, kGroup };

struct BulkOutcome {
  size_t selected = 0;  // domains the selection found
  size_t changed = 0;   // rows whose value changed
  // Names of the list that no domain has, as given (the first kListed).
  std::vector<std::string> unknown;
  size_t unknown_count = 0;
  static constexpr size_t kListed = 5;
};

// Sets `field` to `value` on the selected domains in one transaction:
// kTemplateSet takes a template set's id and copies its three template
// names and layout; kTitle and kFooter take the text (a title over
// kMaxTitleChars is refused); kGroup takes a group number. A value that
// does not fit is refused as Invalid before anything is written.
common::Result<BulkOutcome> ChangeDomains(const Dblink& site, const DomainSelection& which, BulkField field,
                                          const std::string& value);

}  // namespace manager
