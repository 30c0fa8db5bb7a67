#include "kernel/content/writer_loop.h"

#include <unistd.h>

#include <chrono>
#include <string>

#include "common/console.h"
#include "common/text.h"
#include "kernel/content/article_writer.h"
#include "kernel/content/category_upkeep.h"
#include "kernel/content/sentence_base.h"
#include "kernel/content/writer_text.h"
#include "kernel/core/kernel_counters.h"

namespace quillon {

namespace {

// A pause longer than this is taken as this: the minutes would overflow the
// clock's count, and nobody waits a century between passes.
constexpr int64_t kMaxSleepMinutes = int64_t{60} * 24 * 365 * 100;

// The kernel that ran the pass: machine and process.
std::string PassHolder() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::string(host) + " pid " + std::to_string(getpid());
}

// Counts the pass and records it for `tillerdesk status` (a failure to
// record is counted by the database layer and changes nothing else).
void NotePass(ContentDb& db, std::chrono::nanoseconds took, uint64_t pages) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  const int64_t ended_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  KernelCounters& c = Counters();
  c.writer_passes.Add();
  c.writer_last_pass_ms.Set(ms);
  c.writer_last_pass_end_unix.Set(ended_ms / 1000);
  (void)db.Execute(
      "REPLACE INTO `writer_pass` (`id`,`holder`,`ended_ms`,`duration_ms`,`pages`) VALUES (1,?,?,?,?)",
      {PassHolder(), static_cast<long long>(ended_ms), static_cast<long long>(ms), static_cast<long long>(pages)});
}

}  // namespace

int64_t WriteSleepMinutes(const db::Value& write_pinlv) {
  if (!write_pinlv || write_pinlv->empty()) return KernelState::kWriteSleepMinutes;
  return common::IntOr(std::string_view(*write_pinlv), 0);
}

configs Run_make(ContentDb& db, int64_t default_title_num, int64_t pass_minutes) {
  TxtWorkRun(db);
  if (db.stopping()) return {};
  common::PrintConsoleLine(kWriterModule, "differ算法运行");
  configs settings = GetConfigs(db, default_title_num);
  settings.PassMinutes = pass_minutes;
  CountDomainSort(db);
  CheckNewDomain(db, settings);
  CheckSortsNum(db, settings);
  Checkteam(db);
  if (db.stopping()) return settings;
  MakeArticle(db, settings);
  return settings;
}

void ArticleRun(KernelState& state) {
  ContentDb db(state.pool, state.clock);
  db.SetStop([&state] { return state.stopping(); });
  db.SetFence(state.fence);
  db.SetHistory(state.history);
  while (!state.stopping()) {
    auto r = db.Query("select `write_pinlv` from `config` where `id`=1");
    if (r.ok()) {
      state.WriteSleepTime = WriteSleepMinutes(r->rows.empty() ? db::Value() : r->rows[0][0]);
    }
    common::PrintConsoleLine(kWriterModule, "启动");
    db.ResetCounts();
    const auto started = std::chrono::steady_clock::now();
    const uint64_t stored_before = Counters().articles_written.value() + Counters().reposts_written.value();
    (void)Run_make(db, state.Title_num, state.WriteSleepTime);
    NotePass(db, std::chrono::steady_clock::now() - started,
             Counters().articles_written.value() + Counters().reposts_written.value() - stored_before);
    common::PrintConsoleLine(kWriterModule, "待机中");
    if (db.failures() > 0) {
      // The pass went on past them; say so once, so a broken database does
      // not pass unnoticed.
      common::ConsoleWrite("文章书写模块: " + std::to_string(db.failures()) +
                           " statement(s) failed, last: " + db.last_error() + "\n");
    }
    if (state.SpiderFlag == 0) return;
    const int64_t minutes = std::min<int64_t>(state.WriteSleepTime, kMaxSleepMinutes);
    if (minutes > 0 && !state.SleepFor(std::chrono::minutes(minutes))) return;
  }
}

}  // namespace quillon
