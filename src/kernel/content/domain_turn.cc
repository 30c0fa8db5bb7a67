#include "kernel/content/domain_turn.h"

#include <chrono>

namespace quillon {

bool ClaimDomainTurn(ContentDb& db, int64_t domain_id, int64_t interval_minutes, int64_t now_ms) {
  int64_t latest = now_ms;  // the latest last turn that still lets this one go
  if (interval_minutes > 0) latest = now_ms - interval_minutes * 60'000 + kTurnClockToleranceMs;
  if (db.fence()) {
    // Under the lease only: a holder that lost it takes no turn away from
    // the one that holds it now.
    auto r = db.Execute(
        "UPDATE `domains` JOIN `writer_lease` ON `writer_lease`.`id`=1 AND `writer_lease`.`holder`=? "
        "AND `writer_lease`.`fence`=? AND `writer_lease`.`expires_ms`>? "
        "SET `domains`.`written_at`=? WHERE `domains`.`id`=? "
        "AND (`domains`.`written_at` IS NULL OR `domains`.`written_at`<=?)",
        {db.fence()->holder, static_cast<long long>(db.fence()->number), static_cast<long long>(now_ms),
         static_cast<long long>(now_ms), static_cast<long long>(domain_id), static_cast<long long>(latest)});
    return r.ok() && r->affected_rows == 1;
  }
  auto r =
      db.Execute("UPDATE `domains` SET `written_at`=? WHERE `id`=? AND (`written_at` IS NULL OR `written_at`<=?)",
                 {static_cast<long long>(now_ms), static_cast<long long>(domain_id), static_cast<long long>(latest)});
  return r.ok() && r->affected_rows == 1;
}

bool ClaimDomainTurn(ContentDb& db, int64_t domain_id, int64_t interval_minutes) {
  const int64_t now =
      std::chrono::duration_cast<std::chrono::milliseconds>(db.clock().WallNow().time_since_epoch()).count();
  return ClaimDomainTurn(db, domain_id, interval_minutes, now);
}

}  // namespace quillon
