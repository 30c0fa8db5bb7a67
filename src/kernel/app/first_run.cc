#include "kernel/app/first_run.h"

#include <string>

#include "common/console.h"
#include "common/text.h"
#include "kernel/content/page_push.h"
#include "kernel/content/writer_loop.h"
#include "kernel/spider/spider_schedule.h"

namespace quillon {

namespace {
constexpr std::string_view kFirstRun = "第一次运行";

void StartLoops(KernelState& state, DomainMap& map, LoopThreads* threads) {
  threads->Start([&state] { SpiderRun(state); });
  threads->Start([&state] { ArticleRun(state); });
  threads->Start([&state] { PushRun(state); });
  threads->Start([&state, &map] { GetDomains(state, map); });
}

}  // namespace

void is_init(KernelState& state, DomainMap& map, LoopThreads* threads) {
  auto r = state.pool->Query("select `init` from `config` where `id`=1");
  if (!r.ok()) {
    common::ConsoleWrite("init: " + r.status().message() + "\n");
    StartLoops(state, map, threads);
    return;
  }
  const bool done = !r->rows.empty() && common::IsFlagSet(r->rows[0][0]);
  if (done) {
    StartLoops(state, map, threads);
    return;
  }

  common::PrintConsoleLine(kFirstRun, "准备初始化");
  state.SpiderFlag = 0;
  for (int n = 1; n <= 3 && !state.stopping(); ++n) {
    common::PrintConsoleLine(kFirstRun, std::to_string(n) + "层初始化");
    SpiderRun(state);
    common::PrintConsoleLine(kFirstRun, std::to_string(n) + "层完毕");
  }
  if (!state.stopping()) ArticleRun(state);
  if (!state.stopping()) GetDomains(state, map);
  state.SpiderFlag = 1;
  if (state.stopping()) return;  // cut short: the next start does it all again
  auto u = state.pool->Execute("UPDATE `config` SET `init`=1 WHERE `id`=1");
  if (!u.ok()) common::ConsoleWrite("init: " + u.status().message() + "\n");
}

}  // namespace quillon
