#include "manager/core/text_import.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/text.h"
#include "manager/core/data_module.h"
#include "manager/core/site_folder.h"
#include "manager/core/text_file.h"

namespace manager {
namespace {

void RemoveAsciiSpaces(std::string* s) { std::erase(*s, ' '); }

}  // namespace

std::vector<std::string> GroupLinesIntoRows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  std::string buffer;
  size_t in_buffer = 0;
  for (const auto& line : lines) {
    buffer += line;
    if (++in_buffer == kLinesPerTxtRow) {
      RemoveAsciiSpaces(&buffer);
      rows.push_back(std::move(buffer));
      buffer.clear();
      in_buffer = 0;
    }
  }
  RemoveAsciiSpaces(&buffer);
  // The shorter last group; lines that were all blanks add nothing.
  if (in_buffer > 0 && !buffer.empty()) rows.push_back(std::move(buffer));
  return rows;
}

common::Status ImportNumberedFiles(const std::string& folder, const ImportFileHandler& handler) {
  for (int n = 0; n <= kMaxImportFileNumber; ++n) {
    const std::string path = ImportFilePath(folder, n);
    if (!IsRegularFile(path)) continue;
    auto lines = ReadTextLines(path);
    if (!lines.ok()) return lines.status();
    if (auto s = handler(n, *lines); !s.ok()) return s.WithContext("import " + path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return common::Status::IoError("delete " + path + ": " + std::strerror(errno));
    }
  }
  return common::Status::Ok();
}

common::Status ImportTextFolder(const std::string& folder, const TxtRowSink& sink) {
  return ImportNumberedFiles(folder, [&sink](int, const std::vector<std::string>& lines) {
    for (const auto& row : GroupLinesIntoRows(lines)) {
      if (auto s = sink(row); !s.ok()) return s;
    }
    return common::Status::Ok();
  });
}

common::Status ImportTxtFolderToDatabase(const std::string& folder) {
  TDataModule1 module;
  // One transaction per file: a file that fails part-way leaves no rows
  // behind, so importing it again at the next tick stores each row once.
  return ImportNumberedFiles(folder, [&module](int, const std::vector<std::string>& lines) {
    const std::vector<std::string> rows = GroupLinesIntoRows(lines);
    if (rows.empty()) return common::Status::Ok();
    if (auto s = module.Begin(); !s.ok()) return s;
    for (const auto& txt : rows) {
      auto r = module.Execute("insert into `txts` (`txt`,`tag`) values (?, '')", {txt});
      if (!r.ok()) {
        (void)module.Rollback();
        return r.status();
      }
    }
    return module.Commit();
  });
}

}  // namespace manager
