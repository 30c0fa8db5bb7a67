// The domain map: host name → the working domain's record, read by every page
// request and written by the domain refresh loop (GetDomains) alone.
//
// Each working domain is entered twice, under its `domain` as stored and under
// "www." followed by it; keys compare exactly. Entries are never removed or
// changed in place: a refresh overwrites a key with a new record, so a record
// a request holds stays valid. Lookups take the lock shared, insertions
// exclusive.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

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
};

class DomainMap {
 public:
  std::shared_ptr<const domainConfig> Lookup(std::string_view host) const;
  // Enters `record` under its domain and under "www." + domain.
  void Insert(std::shared_ptr<const domainConfig> record);
  size_t size() const;
  // Whether a refresh scan has filled the map (or a record was entered):
  // before that no host is known yet, and none is known to be foreign.
  bool Filled() const { return filled_.load(std::memory_order_acquire); }
  void MarkFilled() { filled_.store(true, std::memory_order_release); }

  // The group's crawler settings, read with each scan (defaults before the
  // first one).
  std::shared_ptr<const GroupSettings> Group() const;
  void SetGroup(std::shared_ptr<const GroupSettings> group);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::atomic<bool> filled_{false};
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const domainConfig>, Hash, std::equal_to<>> map_;  // guarded by mu_
  std::shared_ptr<const GroupSettings> group_ = std::make_shared<const GroupSettings>();             // guarded by mu_
};

// The host without its port: the part before the last ":", if any.
std::string_view format_host(std::string_view host);

// One refresh scan: prints the scan lines, reads every working domain and
// enters it, then the group settings. A failed read prints one line and
// leaves the map (or the settings) as it was.
common::Status GetDomainsOnce(KernelState& state, DomainMap& map);

// The refresh loop: a scan every 600 seconds; returns after one scan when
// SpiderFlag is 0, or when the process stops.
void GetDomains(KernelState& state, DomainMap& map);

}  // namespace quillon
