// A domain's turn in a writer pass, recorded in `domains`.`written_at`.
//
// With several kernels on one site database only the lease holder writes,
// but when the holder dies mid-pass another kernel takes over and starts a
// pass of its own at once. Each domain's turn is therefore claimed in the
// database before anything is written for it: the claim succeeds only when
// the domain's last turn lies a pass interval back, so the new holder skips
// the domains the old one already served in that pass. The claim is one
// conditional UPDATE: of two kernels claiming at once (on two cluster
// nodes) one wins and the other sees the row already claimed. Under the
// lease (ContentDb::fence) the claim also needs the lease row to name the
// holding the writer works under, so a holder that lost the lease claims
// nothing.
#pragma once

#include <cstdint>

#include "kernel/content/content_db.h"

namespace quillon {

// Turns that came this much less than a full interval ago still count as
// "a pass ago": the clocks of two kernels' machines may differ a little.
inline constexpr int64_t kTurnClockToleranceMs = 2000;

// Claims the turn of `domain_id` at `now_ms` (ms since 1970). With a pass
// interval of `interval_minutes` > 0, a domain whose last turn came less than
// that interval (less the tolerance) before `now_ms` is not claimed; with 0
// or less every turn is claimed. A failed statement claims nothing: the
// domain waits for the next pass rather than risk a second page.
bool ClaimDomainTurn(ContentDb& db, int64_t domain_id, int64_t interval_minutes, int64_t now_ms);
// The same at the time of the writer's clock (ContentDb::clock).
bool ClaimDomainTurn(ContentDb& db, int64_t domain_id, int64_t interval_minutes);

}  // namespace quillon
