// The random pick of the pool: the first free entry of another account at or
// above a uniform random point between the lowest and highest free entry of
// the other accounts (the rule the exchange's pick command states).
//
// Every step is an index read, so the pool's size does not count: whether
// any other account has a free entry (two seeks on index `free`), the
// others' lowest and highest free entry and the first one at the point (each
// a walk along index `free_id` from one end or from the point, which passes
// over the caller's own free entries lying there, and nothing else).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/db.h"
#include "common/status.h"

namespace cloud {

struct PickOptions {
  // A uniform integer in [lo, hi]; the process-wide source
  // (common::RandomBetween) when empty.
  std::function<int64_t(int64_t lo, int64_t hi)> uniform;
};

// The picked entry's row (columns `id`, `from_mac`, `title`, `url`, `done`,
// `level`), or no row when no other account has a free entry.
common::Result<db::ResultSet> PickFreeEntry(db::Pool& pool, const std::string& from_mac,
                                            const PickOptions& options = {});

}  // namespace cloud
