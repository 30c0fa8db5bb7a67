#include "manager/core/admin/file_import.h"

#include <string_view>
#include <vector>

#include "manager/core/admin/domain_add.h"
#include "manager/core/data_module.h"
#include "manager/core/text_import.h"

namespace manager {
namespace {

// Runs `write_lines` for each file inside a transaction of the module;
// ImportNumberedFiles deletes the file once this returns ok, that is after
// the commit.
template <typename WriteLines>
common::Status ImportFilesInTransactions(TDataModule1& dm, const std::string& folder, WriteLines write_lines) {
  return ImportNumberedFiles(folder, [&](int n, const std::vector<std::string>& lines) {
    if (auto s = dm.Begin(); !s.ok()) return s;
    if (auto s = write_lines(n, lines); !s.ok()) {
      (void)dm.Rollback();  // the write error is the one to report
      return s;
    }
    return dm.Commit();
  });
}

void Report(const ProgressFn& progress, int n, size_t done, size_t total, size_t rows) {
  if (progress) progress(ImportProgress{n, done, total, rows});
}

}  // namespace

common::Status BatchAddDomains(const std::string& folder, const std::string& title, const std::string& footer,
                               const ProgressFn& progress, size_t* rows) {
  TDataModule1 dm;
  size_t written = 0;
  auto s = ImportFilesInTransactions(dm, folder, [&](int n, const std::vector<std::string>& lines) {
    const size_t before = written;
    NewDomain d{"", n, title, footer};
    for (size_t i = 0; i < lines.size(); ++i) {
      d.domain = lines[i];
      if (auto s = AddDomain(dm, d); !s.ok()) {
        written = before;
        return s;
      }
      ++written;
      if ((i + 1) % kProgressEveryLines == 0) Report(progress, n, i + 1, lines.size(), written);
    }
    Report(progress, n, lines.size(), lines.size(), written);
    return common::Status::Ok();
  });
  if (rows) *rows = written;
  return s;
}

common::Status ImportOwnWords(const std::string& folder, const ProgressFn& progress, size_t* rows) {
  TDataModule1 dm;
  size_t written = 0;
  // Many rows to a statement: the same bound values, far fewer round trips.
  auto insert = [&dm](const std::vector<std::string_view>& words) -> common::Status {
    if (words.empty()) return common::Status::Ok();
    std::string sql = "INSERT INTO `words` (`word`) VALUES (?)";
    for (size_t i = 1; i < words.size(); ++i) sql += ",(?)";
    db::Params params(words.begin(), words.end());
    return dm.Execute(sql, params).status();
  };
  auto s = ImportFilesInTransactions(dm, folder, [&](int n, const std::vector<std::string>& lines) {
    const size_t before = written;
    std::vector<std::string_view> batch;
    batch.reserve(kWordsPerInsert);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].empty()) batch.push_back(lines[i]);
      if (batch.size() == kWordsPerInsert) {
        if (auto s = insert(batch); !s.ok()) {
          written = before;
          return s;
        }
        written += batch.size();
        batch.clear();
      }
      if ((i + 1) % kProgressEveryLines == 0) Report(progress, n, i + 1, lines.size(), written);
    }
    if (auto s = insert(batch); !s.ok()) {
      written = before;
      return s;
    }
    written += batch.size();
    Report(progress, n, lines.size(), lines.size(), written);
    return common::Status::Ok();
  });
  if (rows) *rows = written;
  return s;
}

}  // namespace manager
