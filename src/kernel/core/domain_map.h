// The domain map: host name → the working domain's record, read by every page
// request and written by the domain refresh loop (GetDomains) and a reload.
//
// Each working domain is entered twice, under its name in the stored form
// (common/domain_name.h: lower case, ASCII, no "www.") and under "www."
// followed by it; lookups take a host already in that form
// (common::NormalizeHostHeader) and compare exactly. A scan replaces the
// whole map, so a domain deleted or renamed since the last scan is no longer
// served; a record a request holds stays valid (records are shared and
// never changed). Lookups take the lock shared, replacements exclusive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/status.h"
#include "kernel/core/group_settings.h"
#include "kernel/core/kernel_state.h"

namespace quillon {

// One working domain; copies of the `domains` columns of the same names.
struct domainConfig {
  std::string id;
  std::string domain;
  std::string index_tem;
  std::string list_tem;
  std::string content_tem;
  std::string url;
  int64_t index_list_model = 0;
  std::string indexnow_key;  // served at /<key>.txt; empty until made
};

class DomainMap {
 public:
  // Told the ids of the domains a scan dropped (deleted, renamed or no
  // longer working), after the map no longer holds them: the page cache
  // drops their pages.
  using DroppedHook = std::function<void(const std::vector<int64_t>& ids)>;

  // `host` in the form common::NormalizeHostHeader gives.
  std::shared_ptr<const domainConfig> Lookup(std::string_view host) const;
  // Enters `record` under its domain and under "www." + domain.
  void Insert(std::shared_ptr<const domainConfig> record);
  // Makes `records` the whole map; tells the hook which ids it dropped.
  void Replace(const std::vector<std::shared_ptr<const domainConfig>>& records);
  // Set before the map is shared between threads.
  void SetDroppedHook(DroppedHook hook) { dropped_hook_ = std::move(hook); }
  size_t size() const;
  // The stored names of the domains in the map (each once, without "www.").
  std::vector<std::string> Names() const;
  // Changes with every Insert and Replace: whether Names may have changed.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
  // Whether a refresh scan has filled the map (or a record was entered):
  // before that no host is known yet, and none is known to be foreign.
  bool Filled() const { return filled_.load(std::memory_order_acquire); }
  void MarkFilled() { filled_.store(true, std::memory_order_release); }

  // The group's crawler settings, read with each scan (defaults before the
  // first one).
  std::shared_ptr<const GroupSettings> Group() const;
  void SetGroup(std::shared_ptr<const GroupSettings> group);
  // Told the settings each time a scan has read them. Set before the map is
  // shared between threads.
  using GroupHook = std::function<void(const GroupSettings& group)>;
  void SetGroupHook(GroupHook hook) { group_hook_ = std::move(hook); }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::atomic<bool> filled_{false};
  std::atomic<uint64_t> generation_{0};
  using Map = std::unordered_map<std::string, std::shared_ptr<const domainConfig>, Hash, std::equal_to<>>;
  static void EnterLocked(Map* map, std::shared_ptr<const domainConfig> record);

  mutable std::shared_mutex mu_;
  Map map_;                                                                               // guarded by mu_
  std::shared_ptr<const GroupSettings> group_ = std::make_shared<const GroupSettings>();  // guarded by mu_
  DroppedHook dropped_hook_;  // set before sharing, read only afterwards
  GroupHook group_hook_;      // likewise
};

// One refresh scan: prints the scan lines, reads every working domain and
// makes them the map, then the group settings. A stored name that is no
// valid host name is left out, with one console line for the scan naming
// how many and the first ones (rows of earlier versions); other stored
// forms (upper case, Unicode, "www.") are entered in the stored form. A
// failed read prints one line and leaves the map (or the settings) as it
// was.
common::Status GetDomainsOnce(KernelState& state, DomainMap& map);

// The refresh loop: a scan every 600 seconds; returns after one scan when
// SpiderFlag is 0, or when the process stops.
void GetDomains(KernelState& state, DomainMap& map);

}  // namespace quillon
