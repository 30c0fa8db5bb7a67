// The random pick of the pool: the first free entry of another account at or
// above a uniform random point between the lowest and highest free entry of
// the other accounts (the rule the exchange's pick command states).
//
// It costs a few index seeks whatever the pool's size. The point is drawn
// between the bounds of all free entries (index `free_id`: two seeks), then
// the free entries at and below it are read in two short windows. The draw
// is kept when another account's entry lies at or above the point and one at
// or below it, so the point lies between the other accounts' bounds: kept
// draws are uniform there, exactly as the rule asks. A draw that lands
// outside those bounds, or where the caller's own entries fill a window, is
// drawn again, a bounded number of times. Only when every draw failed (the
// caller's own entries crowd the pool) does the pick fall back to the rule's
// bounds read directly, which then scan only the few entries of others.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/db.h"
#include "common/status.h"

namespace cloud {

struct PickOptions {
  static constexpr int kDraws = 8;
  static constexpr int kWindow = 16;
  // A uniform integer in [lo, hi]; the process-wide generator when empty.
  std::function<int64_t(int64_t lo, int64_t hi)> uniform;
};

// The picked entry's row (columns `id`, `from_mac`, `title`, `url`, `done`,
// `level`), or no row when no other account has a free entry.
common::Result<db::ResultSet> PickFreeEntry(db::Pool& pool, const std::string& from_mac,
                                            const PickOptions& options = {});

}  // namespace cloud
