// The writer loop: a pass runs the sentence base, the settings load, the
// category upkeep and one new page per domain, then the loop sleeps
// `config`.`write_pinlv` minutes (60 when unset).
#pragma once

#include <cstdint>

#include "kernel/content/content_db.h"
#include "kernel/content/writer_settings.h"
#include "kernel/core/kernel_state.h"

namespace quillon {

// The writer loop: passes until the process stops, or one pass when
// SpiderFlag is 0 (the first-run work).
void ArticleRun(KernelState& state);

// One writer pass. `default_title_num` stands in for a `title_num` below 3;
// domains whose turn came within `pass_minutes` are skipped (0: none).
// Returns the settings the pass used (ZZ_pinlv as the writer changed it).
configs Run_make(ContentDb& db, int64_t default_title_num, int64_t pass_minutes = 0);

// The pause after a pass, in minutes, from the text of `write_pinlv`: NULL or
// empty gives 60, anything else the text as a decimal (0 when it does not
// parse).
int64_t WriteSleepMinutes(const db::Value& write_pinlv);

}  // namespace quillon
