#include "manager/core/admin/file_import.h"

#include <string_view>
#include <vector>

#include "common/text.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/data_module.h"
#include "manager/core/text_file.h"

namespace manager {
namespace {

void Report(const ProgressFn& progress, int n, size_t done, size_t total, size_t rows) {
  if (progress) progress(ImportProgress{n, done, total, rows});
}

bool Cancelled(const ImportRun& run) { return run.hooks.cancelled && run.hooks.cancelled(); }

// Runs the exactly-once walk and keeps the committed counts: a file's rows
// and skipped lines count once its transaction is committed.
template <typename WriteFile>
common::Status RunImport(TDataModule1& dm, const std::string& folder, const ImportRun& run, ImportOutcome* out,
                         WriteFile write_file) {
  ImportOutcome local;
  ImportOutcome& o = out ? *out : local;
  o = ImportOutcome{};
  size_t file_rows = 0;
  SkippedLines file_skipped;
  ImportHooks hooks = run.hooks;
  hooks.committed = [&](int n) {
    o.rows += file_rows;
    for (const auto& [file, line] : file_skipped.first) o.skipped.Add(file, line);
    o.skipped.count += file_skipped.count - file_skipped.first.size();
    if (run.hooks.committed) run.hooks.committed(n);
  };
  return ImportNumberedFilesOnce(
      dm, folder,
      [&](int n, const std::vector<std::string>& lines) {
        file_rows = 0;
        file_skipped = SkippedLines{};
        return write_file(n, lines, o.rows, &file_rows, &file_skipped);
      },
      hooks, &o.cancelled);
}

}  // namespace

common::Status CheckBatchTitle(const std::string& title) {
  if (common::Utf8Length(title) > kMaxTitleChars) {
    return common::Status::Invalid("“网站标题”超过 " + std::to_string(kMaxTitleChars) + " 个字符,没有导入任何域名。");
  }
  return common::Status::Ok();
}

common::Status WriteDomainLines(TDataModule1& dm, int file, int64_t team, const std::vector<std::string>& lines,
                                const std::string& title, const std::string& footer, const ImportRun& run,
                                size_t rows_before, size_t* rows, SkippedLines* skipped) {
  NewDomain d{"", team, title, footer};
  for (size_t i = 0; i < lines.size(); ++i) {
    if ((i + 1) % kProgressEveryLines == 0) {
      if (Cancelled(run)) return common::Status::Ok();  // rolled back by the caller
      Report(run.progress, file, i + 1, lines.size(), rows_before + *rows);
    }
    if (common::Utf8Length(lines[i]) > kMaxDomainChars) {
      skipped->Add(file, i + 1);
      continue;
    }
    d.domain = lines[i];
    if (auto s = AddDomain(dm, d); !s.ok()) return s;
    ++*rows;
  }
  Report(run.progress, file, lines.size(), lines.size(), rows_before + *rows);
  return common::Status::Ok();
}

common::Status WriteWordLines(TDataModule1& dm, int file, const std::vector<std::string>& lines, const ImportRun& run,
                              size_t rows_before, size_t* rows, SkippedLines* skipped) {
  // Many rows to a statement: the same bound values, far fewer round trips.
  // A keyword already stored (or met before in the files) adds no row; only
  // the rows added count.
  auto insert = [&dm, rows](const std::vector<std::string_view>& words) -> common::Status {
    if (words.empty()) return common::Status::Ok();
    std::string sql = "INSERT INTO `words` (`word`) VALUES (?)";
    for (size_t i = 1; i < words.size(); ++i) sql += ",(?)";
    sql += " ON DUPLICATE KEY UPDATE `id` = `id`";
    db::Params params(words.begin(), words.end());
    auto done = dm.Execute(sql, params);
    if (!done.ok()) return done.status();
    *rows += done->affected_rows;
    return common::Status::Ok();
  };
  std::vector<std::string_view> batch;
  batch.reserve(kWordsPerInsert);
  for (size_t i = 0; i < lines.size(); ++i) {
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
  if (auto s = insert(batch); !s.ok()) return s;
  Report(run.progress, file, lines.size(), lines.size(), rows_before + *rows);
  return common::Status::Ok();
}

common::Status BatchAddDomains(const Dblink& site, const std::string& folder, const std::string& title,
                               const std::string& footer, const ImportRun& run, ImportOutcome* outcome) {
  if (auto s = CheckBatchTitle(title); !s.ok()) return s;
  TDataModule1 dm(site);
  return RunImport(
      dm, folder, run, outcome,
      [&](int n, const std::vector<std::string>& lines, size_t before, size_t* rows, SkippedLines* skipped) {
        return WriteDomainLines(dm, n, n, lines, title, footer, run, before, rows, skipped);
      });
}

common::Status ImportOwnWords(const Dblink& site, const std::string& folder, const ImportRun& run,
                              ImportOutcome* outcome) {
  TDataModule1 dm(site);
  return RunImport(dm, folder, run, outcome,
                   [&](int n, const std::vector<std::string>& lines, size_t before, size_t* rows,
                       SkippedLines* skipped) { return WriteWordLines(dm, n, lines, run, before, rows, skipped); });
}

namespace {

// One named file in one transaction on `dm`; the file stays where it is.
// `write` is WriteDomainLines or WriteWordLines bound to their settings.
template <typename WriteLines>
common::Status ImportNamedFile(TDataModule1& dm, const std::string& path, const ImportRun& run, ImportOutcome* out,
                               WriteLines write) {
  ImportOutcome local;
  ImportOutcome& o = out ? *out : local;
  auto lines = ReadTextLines(path);
  if (!lines.ok()) return lines.status().WithContext("read " + path);
  size_t rows = 0;
  SkippedLines skipped;
  if (auto s = dm.Begin(); !s.ok()) return s;
  if (auto s = write(*lines, o.rows, &rows, &skipped); !s.ok()) {
    (void)dm.Rollback();  // the write error is the one to report
    return s.WithContext("import " + path);
  }
  if (Cancelled(run)) {
    (void)dm.Rollback();
    o.cancelled = true;
    return common::Status::Ok();
  }
  if (auto s = dm.Commit(); !s.ok()) return s;
  o.rows += rows;
  for (const auto& [f, line] : skipped.first) o.skipped.Add(f, line);
  o.skipped.count += skipped.count - skipped.first.size();
  return common::Status::Ok();
}

}  // namespace

common::Status AddDomainsFromFile(TDataModule1& dm, const std::string& path, int file, int64_t team,
                                  const std::string& title, const std::string& footer, const ImportRun& run,
                                  ImportOutcome* outcome) {
  if (auto s = CheckBatchTitle(title); !s.ok()) return s;
  return ImportNamedFile(dm, path, run, outcome,
                         [&](const std::vector<std::string>& lines, size_t before, size_t* rows, SkippedLines* sk) {
                           return WriteDomainLines(dm, file, team, lines, title, footer, run, before, rows, sk);
                         });
}

common::Status ImportWordsFromFile(TDataModule1& dm, const std::string& path, int file, const ImportRun& run,
                                   ImportOutcome* outcome) {
  return ImportNamedFile(dm, path, run, outcome,
                         [&](const std::vector<std::string>& lines, size_t before, size_t* rows, SkippedLines* sk) {
                           return WriteWordLines(dm, file, lines, run, before, rows, sk);
                         });
}

}  // namespace manager
