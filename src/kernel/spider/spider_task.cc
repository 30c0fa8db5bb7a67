#include "kernel/spider/spider_task.h"

#include <mutex>

#include "common/console.h"
#include "common/text.h"
#include "kernel/spider/spider.h"
#include "kernel/spider/spider_text.h"

namespace quillon {
namespace {

using common::Result;

// Serialises the keyword inserts of all spider tasks of this process. `words`
// has no unique key, so without this two tasks could both find a new term
// absent and both insert it. Guards no data of its own: only the
// test-and-insert statement below runs under it.
std::mutex& WordsInsertMutex() {
  static std::mutex mu;
  return mu;
}

void PrintLine(std::string_view head) { common::ConsoleWrite(std::string(head) + " [" + common::LocalClock() + "]\n"); }

}  // namespace

Result<bool> StoreTitle(db::Pool& pool, std::string_view title) {
  auto r = pool.Execute(
      "INSERT INTO `titles` (`title`) SELECT ? FROM DUAL WHERE NOT EXISTS "
      "(SELECT 1 FROM `titles` WHERE `title` = ?)",
      {title, title});
  if (!r.ok()) return r.status();
  return r->affected_rows > 0;
}

Result<bool> StoreWord(db::Pool& pool, std::string_view tested, std::string_view word) {
  std::lock_guard<std::mutex> lock(WordsInsertMutex());
  auto r = pool.Execute(
      "INSERT INTO `words` (`word`) SELECT ? FROM DUAL WHERE NOT EXISTS "
      "(SELECT 1 FROM `words` WHERE `word` = ?)",
      {word, tested});
  if (!r.ok()) return r.status();
  return r->affected_rows > 0;
}

int del_en(db::Pool& pool, const std::vector<std::string>& mainwords, std::string_view word, int64_t* statements) {
  auto r = pool.Query("select `del_en` from `config` where `id`=1");
  if (statements) ++*statements;
  const std::string setting = (r.ok() && !r->rows.empty()) ? r->rows[0].Text(0) : std::string();
  if (setting.empty() || setting == "0") return 0;
  return DelEnVerdict(mainwords, word);
}

SpiderTaskReport SpiderRun01(db::Pool& pool, const SpiderTask& task, const SpiderOptions& options) {
  SpiderTaskReport report;
  PrintLine("■Velmora引擎■ : □蜘蛛模块启动□ -> □进入并发池□");

  Spider spider(options.fetch);
  spider.tag = task.tag;
  spider.url = task.url;
  spider.word = task.word;
  spider.page_type = task.page_type;
  spider.max_page = common::IntOr(std::string_view(task.max_page));
  spider.w_char = task.w_char;
  spider.p_char = task.p_char;
  spider.reg_title = task.reg_title;
  spider.reg_about = task.reg_about;
  spider.stop = options.stop;
  Spider::Results found = spider.Run();
  report.pages = spider.now_page - (spider.page_type == "1" ? 1 : 0);  // Run starts the count at 1 for rule "1"
  report.titles_found = static_cast<int64_t>(found.title.size());
  report.terms_found = static_cast<int64_t>(found.about.size());

  const std::vector<std::string> titles = formatTitle(found.title);
  PrintLine("■Velmora引擎■ : □sql模块启动□ -> □结果吸收中□");
  for (const std::string& t : titles) {
    ++report.statements;
    auto stored = StoreTitle(pool, format_txt(t));
    if (stored.ok() && *stored) ++report.titles_stored;
  }
  PrintLine("■Velmora引擎■ : □sql模块启动□ -> □结果吸收完毕□");
  PrintLine("■Velmora引擎■ : □sql模块启动□ -> □KeyWords解析、格式化、吸收中□");

  for (const std::string& raw : found.about) {
    // The term is looked for as it arrived and stored trimmed. The shape
    // rules and the filter depend on the term alone, so they are applied
    // first, and the look-up and the insert then run as one statement.
    const std::string tested = format_txt(raw);
    const std::string_view term = common::TrimSpaces(tested);
    if (!IsAcceptableTerm(task.mainwords, term)) continue;
    if (del_en(pool, task.mainwords, term, &report.statements) != 0) continue;
    ++report.statements;
    auto stored = StoreWord(pool, tested, term);
    if (stored.ok() && *stored) ++report.words_stored;
  }
  PrintLine("■Velmora引擎■ : □sql模块启动□ -> □KeyWords吸收完毕□");
  return report;
}

}  // namespace quillon
