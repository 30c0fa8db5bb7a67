/*
 * Turns text lines into `domains` and `words` rows, one transaction per file, and tallies what was
 * added or skipped. Folder runs go through RunImport and the numbered-file walk; a single named
 * file goes through ImportNamedFile, which handles its own transaction. Both hand the lines to
 * WriteDomainLines or WriteWordLines, which know nothing of commits and fill a per-file
 * ImportOutcome. That outcome joins the run's totals only after the commit, so a file rolled back
 * leaves no trace in them.
 */
#include "manager/core/admin/file_import.h"

#include <string_view>
#include <vector>

#include "common/domain_name.h"
#include "common/text.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/data_module.h"
#include "manager/core/text_file.h"

namespace manager {
namespace {

void Report(const ProgressFn& progress, int n, size_t done, size_t total, size_t rows) {
  if (progress) progress(ImportProgress{n, done, total, rows});
}

// An unset hook means the run cannot be cancelled; calling an empty std::function would throw.
bool Cancelled(const ImportRun& run) { return run.hooks.cancelled && run.hooks.cancelled(); }

// Runs the exactly-once walk and keeps the committed counts: a file's rows
// and skipped lines count once its transaction is committed.
// `write_file(n, lines, rows_before, &file_counts)` writes one file.
template <typename WriteFile>
common::Status RunImport(TDataModule1& dm, const std::string& folder, const ImportRun& run, ImportOutcome* out,
                         WriteFile write_file) {
  ImportOutcome local;
  ImportOutcome& o = out ? *out : local;
  // A folder run starts its totals from zero even when the caller reuses an outcome, unlike
  // ImportNamedFile, which adds to it.
  o = ImportOutcome{};
  ImportOutcome file;
  ImportHooks hooks = run.hooks;
  // Wraps the caller's hook in a copy of the hooks. The totals are updated first, so they already
  // include file n when the caller's hook runs.
  hooks.committed = [&](int n) {
    o.Add(file);
    if (run.hooks.committed) run.hooks.committed(n);
  };
  return ImportNumberedFilesOnce(
      dm, folder,
      [&](int n, const std::vector<std::string>& lines) {
        // Starts each file from empty counts; otherwise the next commit would add the previous
        // file's rows a second time.
        file = ImportOutcome{};
        return write_file(n, lines, o.rows, &file);
      },
      hooks, &o.cancelled);
}

void AddSkips(SkippedLines* into, const SkippedLines& from) {
  for (const auto& [file, line] : from.first) into->Add(file, line);
  into->count += from.count - from.first.size();
}

// "重复 1 个(0.txt 第6行)" for one reason, "" when none.
std::string DescribeReason(const char* reason, const SkippedLines& lines) {
  if (lines.count == 0) return std::string();
  std::string s = std::string(reason) + " " + std::to_string(lines.count) + " 个(";
  for (size_t i = 0; i < lines.first.size(); ++i) {
    if (i > 0) s += "、";
    s += std::to_string(lines.first[i].first) + ".txt 第" + std::to_string(lines.first[i].second) + "行";
  }
  // Marks that more lines were skipped than the list names.
  if (lines.count > lines.first.size()) s += " 等";
  return s + ")";
}

}  // namespace

common::Status CheckBatchTitle(const std::string& title) {
  // Counts characters, not bytes: 512 Chinese characters pass, 513 of any kind are refused.
  if (common::Utf8Length(title) > kMaxTitleChars) {
    return common::Status::Invalid("“网站标题”超过 " + std::to_string(kMaxTitleChars) + " 个字符,没有导入任何域名。");
  }
  return common::Status::Ok();
}

void ImportOutcome::Add(const ImportOutcome& file) {
  rows += file.rows;
  AddSkips(&skipped, file.skipped);
  AddSkips(&domains.duplicate, file.domains.duplicate);
  AddSkips(&domains.invalid, file.domains.invalid);
  AddSkips(&domains.too_long, file.domains.too_long);
}

common::Status KnownDomains::Load(TDataModule1& dm) {
  if (loaded_) return common::Status::Ok();
  auto rs = dm.Query("SELECT `domain` FROM `domains`");
  if (!rs.ok()) return rs.status().WithContext("read the group's domains");
  names_.reserve(names_.size() + rs->rows.size());
  for (const db::Row& row : rs->rows) {
    // Rows of earlier versions may hold any form: compared in the stored one.
    common::NormalizedDomain d = common::NormalizeDomainName(row.Text(0));
    // A stored name with no valid form is left out. It could not match anyway, since lines are
    // looked up only in their normalized form.
    if (d.ok()) names_.insert(std::move(d.name));
  }
  // Set only after a successful read, so a failed query is tried again on the next call.
  loaded_ = true;
  return common::Status::Ok();
}

bool KnownDomains::Insert(const std::string& name) { return names_.insert(name).second; }

bool KnownDomains::Contains(const std::string& name) const { return names_.count(name) > 0; }

std::string DescribeDomainImport(const ImportOutcome& o) {
  std::string s = "添加域名 " + std::to_string(o.rows) + " 个";
  if (o.domains.total() == 0) return s + "。";
  s += ";跳过";
  // Tracks whether a reason has been printed, not the loop position: if only invalid lines exist,
  // the colon still comes before that reason although it is second in the list.
  bool first = true;
  for (const auto& [reason, lines] : {std::pair<const char*, const SkippedLines*>{"重复", &o.domains.duplicate},
                                      {"无效", &o.domains.invalid},
                                      {"过长", &o.domains.too_long}}) {
    const std::string part = DescribeReason(reason, *lines);
    if (part.empty()) continue;
    s += first ? ":" : ",";
    s += part;
    first = false;
  }
  return s + "。";
}

// Names enter `known` before their row is written and are not taken out on failure or cancel.
// After a rollback, `known` therefore holds names the database lacks and must not serve another
// attempt.
common::Status WriteDomainLines(TDataModule1& dm, int file, int64_t team, const std::vector<std::string>& lines,
                                const std::string& title, const std::string& footer, const ImportRun& run,
                                size_t rows_before, KnownDomains* known, ImportOutcome* counts) {
  if (auto s = known->Load(dm); !s.ok()) return s;
  NewDomain d{"", team, title, footer};
  for (size_t i = 0; i < lines.size(); ++i) {
    if ((i + 1) % kProgressEveryLines == 0) {
      if (Cancelled(run)) return common::Status::Ok();  // rolled back by the caller
      Report(run.progress, file, i + 1, lines.size(), rows_before + counts->rows);
    }
    common::NormalizedDomain name = common::NormalizeDomainName(lines[i]);
    // Tested ahead of the general check, which would otherwise file these lines under invalid.
    if (name.problem == common::DomainNameProblem::kTooLong) {
      counts->domains.too_long.Add(file, i + 1);
      continue;
    }
    if (!name.ok()) {
      counts->domains.invalid.Add(file, i + 1);
      continue;
    }
    // Checks and remembers in one step, in a dry run too, so a name repeated within the file
    // counts as a duplicate even though nothing is written.
    if (!known->Insert(name.name)) {
      counts->domains.duplicate.Add(file, i + 1);
      continue;
    }
    d.domain = std::move(name.name);
    if (!run.dry_run) {
      if (auto s = AddDomain(dm, d); !s.ok()) return s;
    }
    ++counts->rows;
  }
  Report(run.progress, file, lines.size(), lines.size(), rows_before + counts->rows);
  return common::Status::Ok();
}

common::Status WriteWordLines(TDataModule1& dm, int file, const std::vector<std::string>& lines, const ImportRun& run,
                              size_t rows_before, size_t* rows, SkippedLines* skipped) {
  // Many rows to a statement: the same bound values, far fewer round trips.
  // A keyword already stored (or met before in the files) adds no row; only
  // the rows added count.
  auto insert = [&dm, rows](const std::vector<std::string_view>& words) -> common::Status {
    // The closing call may have nothing left, and the statement below always holds at least one
    // placeholder.
    if (words.empty()) return common::Status::Ok();
    std::string sql = "INSERT INTO `words` (`word`) VALUES (?)";
    for (size_t i = 1; i < words.size(); ++i) sql += ",(?)";
    // Assigning `id` to itself changes nothing, so MySQL reports 0 affected rows for a stored
    // keyword and 1 for a new one. If 旧 is stored, the lines 旧, 新, 新 add 1 to *rows. Other errors
    // still fail the statement, which INSERT IGNORE would turn into warnings.
    sql += " ON DUPLICATE KEY UPDATE `id` = `id`";
    db::Params params(words.begin(), words.end());
    auto done = dm.Execute(sql, params);
    if (!done.ok()) return done.status();
    *rows += done->affected_rows;
    return common::Status::Ok();
  };
  // Holds views into `lines`, not copies, so `lines` must stay unchanged until the last insert.
  std::vector<std::string_view> batch;
  batch.reserve(kWordsPerInsert);
  for (size_t i = 0; i < lines.size(); ++i) {
    // An empty line matches neither branch: it is not written and not reported as skipped.
    if (common::Utf8Length(lines[i]) > kMaxWordChars) {
      skipped->Add(file, i + 1);
    } else if (!lines[i].empty()) {
      batch.push_back(lines[i]);
    }
    if (batch.size() == kWordsPerInsert) {
      if (auto s = insert(batch); !s.ok()) return s;
      batch.clear();
    }
    if ((i + 1) % kProgressEveryLines == 0) {
      if (Cancelled(run)) return common::Status::Ok();  // rolled back by the caller
      Report(run.progress, file, i + 1, lines.size(), rows_before + *rows);
    }
  }
  // Sends the remainder, such as the last 200 of 1200 keywords. It comes before the final report
  // so that the report includes them.
  if (auto s = insert(batch); !s.ok()) return s;
  Report(run.progress, file, lines.size(), lines.size(), rows_before + *rows);
  return common::Status::Ok();
}

common::Status BatchAddDomains(const Dblink& site, const std::string& folder, const std::string& title,
                               const std::string& footer, const ImportRun& run, ImportOutcome* outcome) {
  if (auto s = CheckBatchTitle(title); !s.ok()) return s;
  TDataModule1 dm(site);
  // Lives outside the callback so that all files of the run share it: a name added from 0.txt is a
  // duplicate in 7.txt, and the table is read once.
  KnownDomains known;
  return RunImport(dm, folder, run, outcome,
                   [&](int n, const std::vector<std::string>& lines, size_t before, ImportOutcome* file) {
                     // The file number is passed twice, first for reports and skip notes, then as
                     // the team.
                     return WriteDomainLines(dm, n, n, lines, title, footer, run, before, &known, file);
                   });
}

common::Status ImportOwnWords(const Dblink& site, const std::string& folder, const ImportRun& run,
                              ImportOutcome* outcome) {
  TDataModule1 dm(site);
  return RunImport(dm, folder, run, outcome,
                   [&](int n, const std::vector<std::string>& lines, size_t before, ImportOutcome* file) {
                     return WriteWordLines(dm, n, lines, run, before, &file->rows, &file->skipped);
                   });
}

namespace {

// One named file in one transaction on `dm`; the file stays where it is.
// `write` is WriteDomainLines or WriteWordLines bound to their settings.
template <typename WriteLines>
common::Status ImportNamedFile(TDataModule1& dm, const std::string& path, const ImportRun& run, ImportOutcome* out,
                               WriteLines write) {
  ImportOutcome local;
  ImportOutcome& o = out ? *out : local;
  // Read before the transaction opens, so an unreadable file needs no rollback.
  auto lines = ReadTextLines(path);
  if (!lines.ok()) return lines.status().WithContext("read " + path);
  ImportOutcome file;
  if (auto s = dm.Begin(); !s.ok()) return s;
  if (auto s = write(*lines, o.rows, &file); !s.ok()) {
    (void)dm.Rollback();  // the write error is the one to report
    return s.WithContext("import " + path);
  }
  // The writers return Ok on a cancel, so the question is asked again here to keep a half-written
  // file from being committed. The hook must therefore go on answering true once it has. A cancel
  // arriving after the last line also drops the whole file.
  if (Cancelled(run)) {
    (void)dm.Rollback();
    o.cancelled = true;
    return common::Status::Ok();
  }
  if (auto s = dm.Commit(); !s.ok()) return s;
  o.Add(file);
  return common::Status::Ok();
}

}  // namespace

common::Status AddDomainsFromFile(TDataModule1& dm, const std::string& path, int file, int64_t team,
                                  const std::string& title, const std::string& footer, const ImportRun& run,
                                  ImportOutcome* outcome) {
  if (auto s = CheckBatchTitle(title); !s.ok()) return s;
  // Fresh for each call, so it reads the table again and sees the rows that earlier calls
  // committed.
  KnownDomains known;
  return ImportNamedFile(dm, path, run, outcome,
                         [&](const std::vector<std::string>& lines, size_t before, ImportOutcome* counts) {
                           return WriteDomainLines(dm, file, team, lines, title, footer, run, before, &known, counts);
                         });
}

common::Status ImportWordsFromFile(TDataModule1& dm, const std::string& path, int file, const ImportRun& run,
                                   ImportOutcome* outcome) {
  return ImportNamedFile(dm, path, run, outcome,
                         [&](const std::vector<std::string>& lines, size_t before, ImportOutcome* counts) {
                           return WriteWordLines(dm, file, lines, run, before, &counts->rows, &counts->skipped);
                         });
}

}  // namespace manager
