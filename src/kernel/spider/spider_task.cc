#include "kernel/spider/spider_task.h"

#include "common/console.h"
#include "common/text.h"
#include "kernel/spider/spider.h"
#include "kernel/spider/spider_text.h"

namespace quillon {
namespace {

using common::Result;

constexpr std::string_view kSqlModule = "sql模块";

// Tasks storing side by side can deadlock on the index ranges their
// existence tests lock; the server then cancels one statement, which is
// simply sent again.
constexpr int kStoreAttempts = 3;

Result<db::ExecResult> ExecuteRetried(db::Pool& pool, std::string_view sql, const db::Params& params) {
  Result<db::ExecResult> r = pool.Execute(sql, params);
  for (int attempt = 1; attempt < kStoreAttempts && !r.ok() && IsTransient(r.status()); ++attempt) {
    r = pool.Execute(sql, params);
  }
  return r;
}

FailedRows& KernelSpiderFailures() {
  static FailedRows failed(std::string(kSqlModule), "term");
  return failed;
}

// False (and reported once) when `value` cannot be stored: longer than its
// column, or refused before.
bool Storable(FailedRows& failed, std::string_view value, size_t max_chars) {
  if (failed.Skipped(value)) return false;
  if (common::Utf8Length(value) <= max_chars) return true;
  failed.Refuse(value, "longer than " + std::to_string(max_chars) + " characters");
  return false;
}

}  // namespace

Result<bool> StoreTitle(db::Pool& pool, std::string_view title) {
  auto r = ExecuteRetried(pool,
                          "INSERT INTO `titles` (`title`) SELECT ? FROM DUAL WHERE NOT EXISTS "
                          "(SELECT 1 FROM `titles` WHERE `title` = ?)",
                          {title, title});
  if (!r.ok()) return r.status();
  return r->affected_rows > 0;
}

Result<bool> StoreWord(db::Pool& pool, std::string_view word) {
  // The existence test spares a known term an auto-increment value; the
  // unique key settles a race with a writer elsewhere, whose row makes this
  // insert change nothing (0 rows) instead of failing.
  auto r = ExecuteRetried(pool,
                          "INSERT INTO `words` (`word`) SELECT ? FROM DUAL WHERE NOT EXISTS "
                          "(SELECT 1 FROM `words` WHERE `word` = ?) ON DUPLICATE KEY UPDATE `id` = `id`",
                          {word, word});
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
  common::PrintConsoleHead(common::ConsoleHead("蜘蛛模块启动", "进入并发池"));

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

  FailedRows& failed = options.failed ? *options.failed : KernelSpiderFailures();
  auto stopping = [&options] { return options.stop && options.stop(); };
  const std::vector<std::string> titles = formatTitle(found.title);
  common::PrintConsoleHead(common::ConsoleHead("sql模块启动", "结果吸收中"));
  for (const std::string& t : titles) {
    if (stopping()) break;
    const std::string title = format_txt(t);
    if (!Storable(failed, title, kMaxTitleChars)) continue;
    ++report.statements;
    auto stored = StoreTitle(pool, title);
    if (stored.ok() && *stored) ++report.titles_stored;
    if (!stored.ok()) failed.Note(title, stored.status().WithContext("title"));
  }
  common::PrintConsoleHead(common::ConsoleHead("sql模块启动", "结果吸收完毕"));
  common::PrintConsoleHead(common::ConsoleHead("sql模块启动", "KeyWords解析、格式化、吸收中"));

  for (const std::string& raw : found.about) {
    if (stopping()) break;
    // The term is stored trimmed and looked for as stored. The shape rules
    // and the filter depend on the term alone, so they are applied first,
    // and the look-up and the insert then run as one statement.
    const std::string cleaned = format_txt(raw);
    const std::string_view term = common::TrimSpaces(cleaned);
    if (!IsAcceptableTerm(task.mainwords, term)) continue;
    if (!Storable(failed, term, kMaxWordChars)) continue;
    if (del_en(pool, task.mainwords, term, &report.statements) != 0) continue;
    ++report.statements;
    auto stored = StoreWord(pool, term);
    if (stored.ok() && *stored) ++report.words_stored;
    if (!stored.ok()) failed.Note(term, stored.status().WithContext("keyword"));
  }
  common::PrintConsoleHead(common::ConsoleHead("sql模块启动", "KeyWords吸收完毕"));
  return report;
}

}  // namespace quillon
