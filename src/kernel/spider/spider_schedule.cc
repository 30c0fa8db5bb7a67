/*
 * Turns the rows of `spiders` into SpiderTask values, runs each through SpiderRun01 on its own
 * thread and sums the reports. The threads share the options, the mutex and the report, all locals
 * of SpiderPass, so the pass joins every thread before it returns. SpiderRun repeats such passes,
 * one at a time.
 */
#include "kernel/spider/spider_schedule.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "common/console.h"
#include "common/text.h"
#include "kernel/spider/spider_text.h"

namespace quillon {
namespace {

// A counter added to SpiderTaskReport needs a line here, or the pass total leaves it at 0.
void Add(const SpiderTaskReport& r, SpiderTaskReport* total) {
  total->pages += r.pages;
  total->titles_found += r.titles_found;
  total->terms_found += r.terms_found;
  total->titles_stored += r.titles_stored;
  total->words_stored += r.words_stored;
  total->statements += r.statements;
}

}  // namespace

SpiderPassReport SpiderPass(KernelState& state, const SpiderOptions& options) {
  SpiderPassReport report;
  common::PrintConsoleHead(common::ConsoleHead("蜘蛛模块启动"));

  SpiderOptions task_options = options;
  if (!task_options.stop) task_options.stop = [&state] { return state.stopping(); };

  std::mutex mu;  // guards report.total while tasks finish
  std::vector<std::thread> threads;
  auto run_task = [&state, &task_options, &mu, &report](std::shared_ptr<const SpiderTask> task) {
    // The task runs outside the lock, so tasks overlap; only the adding up is serialized.
    const SpiderTaskReport r = SpiderRun01(*state.pool, *task, task_options);
    std::lock_guard<std::mutex> lock(mu);
    Add(r, &report.total);
  };

  auto definitions = state.pool->Query(
      "select `tag`,`url`,`word`,`page_type`,`max_page`,`w_char`,`p_char`,`reg_title`,`reg_about` "
      "from `spiders` order by `id`");
  if (definitions.ok()) {
    for (const db::Row& row : definitions->rows) {
      SpiderTask task;
      task.mainwords = SplitMainWords(row.Text(2));
      // Blank keywords are left out of the search list, but task.mainwords keeps the full split.
      for (const std::string& m : task.mainwords) {
        if (!m.empty()) task.word.push_back(m);
      }
      // Tested before the stored words are appended; later, those would hide a definition without
      // main keywords.
      if (task.word.empty()) {
        common::PrintConsoleHead(common::ConsoleHead("蜘蛛模块提醒", "未设置主关键词!"));
        ++report.skipped;
        continue;
      }
      // Read per definition: tasks already running may have added keywords.
      auto words = state.pool->Query("select `word` from `words` order by `id`");
      // If this read fails, the task still runs with its main keywords alone.
      if (words.ok()) {
        task.word.reserve(task.word.size() + words->rows.size());
        for (const db::Row& w : words->rows) task.word.push_back(w.Text(0));
      }
      task.tag = row.Text(0);
      task.url = row.Text(1);
      task.page_type = row.Text(3);
      task.max_page = row.Text(4);
      task.w_char = row.Text(5);
      task.p_char = row.Text(6);
      task.reg_title = row.Text(7);
      task.reg_about = row.Text(8);
      common::PrintConsoleHead(common::ConsoleHead("蜘蛛模块启动", "蜘蛛初始化完毕"));
      ++report.tasks;
      auto shared = std::make_shared<const SpiderTask>(std::move(task));
      try {
        // The thread gets a copy of the pointer, so `shared` is still valid for the fallback when
        // no thread can start.
        threads.emplace_back(run_task, shared);
      } catch (const std::system_error&) {
        run_task(shared);  // no thread to be had: run it here rather than drop it
      }
    }
  }
  for (std::thread& t : threads) t.join();
  common::PrintConsoleHead(common::ConsoleHead("蜘蛛模块待机中"));
  return report;
}

void SpiderRun(KernelState& state) {
  while (!state.stopping()) {
    SpiderPass(state);
    // Read after the pass, so a flag of 0 still gives one full pass.
    if (state.SpiderFlag.load() == 0) return;
    // A negative setting counts as no pause.
    const int64_t minutes = std::max<int64_t>(0, state.SpiderSleepTime.load());
    if (!state.SleepFor(std::chrono::minutes(minutes))) return;
  }
}

}  // namespace quillon
