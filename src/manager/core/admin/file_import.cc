#include "manager/core/admin/file_import.h"

#include <string_view>
#include <vector>

#include "common/text.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/data_module.h"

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

common::Status BatchAddDomains(const std::string& folder, const std::string& title, const std::string& footer,
                               const ImportRun& run, ImportOutcome* outcome) {
  if (common::Utf8Length(title) > kMaxTitleChars) {
    return common::Status::Invalid("“网站标题”超过 " + std::to_string(kMaxTitleChars) +
                                   " 个字符,没有导入任何域名。");
  }
  TDataModule1 dm;
  return RunImport(dm, folder, run, outcome,
                   [&](int n, const std::vector<std::string>& lines, size_t before, size_t* rows,
                       SkippedLines* skipped) -> common::Status {
                     NewDomain d{"", n, title, footer};
                     for (size_t i = 0; i < lines.size(); ++i) {
                       if ((i + 1) % kProgressEveryLines == 0) {
                         if (Cancelled(run)) return common::Status::Ok();  // rolled back by the walk
                         Report(run.progress, n, i + 1, lines.size(), before + *rows);
                       }
                       if (common::Utf8Length(lines[i]) > kMaxDomainChars) {
                         skipped->Add(n, i + 1);
                         continue;
                       }
                       d.domain = lines[i];
                       if (auto s = AddDomain(dm, d); !s.ok()) return s;
                       ++*rows;
                     }
                     Report(run.progress, n, lines.size(), lines.size(), before + *rows);
                     return common::Status::Ok();
                   });
}

common::Status ImportOwnWords(const std::string& folder, const ImportRun& run, ImportOutcome* outcome) {
  TDataModule1 dm;
  // Many rows to a statement: the same bound values, far fewer round trips.
  auto insert = [&dm](const std::vector<std::string_view>& words) -> common::Status {
    if (words.empty()) return common::Status::Ok();
    std::string sql = "INSERT INTO `words` (`word`) VALUES (?)";
    for (size_t i = 1; i < words.size(); ++i) sql += ",(?)";
    db::Params params(words.begin(), words.end());
    return dm.Execute(sql, params).status();
  };
  return RunImport(dm, folder, run, outcome,
                   [&](int n, const std::vector<std::string>& lines, size_t before, size_t* rows,
                       SkippedLines* skipped) -> common::Status {
                     std::vector<std::string_view> batch;
                     batch.reserve(kWordsPerInsert);
                     for (size_t i = 0; i < lines.size(); ++i) {
                       if (common::Utf8Length(lines[i]) > kMaxWordChars) {
                         skipped->Add(n, i + 1);
                       } else if (!lines[i].empty()) {
                         batch.push_back(lines[i]);
                       }
                       if (batch.size() == kWordsPerInsert) {
                         if (auto s = insert(batch); !s.ok()) return s;
                         *rows += batch.size();
                         batch.clear();
                       }
                       if ((i + 1) % kProgressEveryLines == 0) {
                         if (Cancelled(run)) return common::Status::Ok();  // rolled back by the walk
                         Report(run.progress, n, i + 1, lines.size(), before + *rows);
                       }
                     }
                     if (auto s = insert(batch); !s.ok()) return s;
                     *rows += batch.size();
                     Report(run.progress, n, lines.size(), lines.size(), before + *rows);
                     return common::Status::Ok();
                   });
}

}  // namespace manager
