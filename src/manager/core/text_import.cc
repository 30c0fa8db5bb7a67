/*
 * Moves numbered text files from a folder into the database and deletes each one once its content
 * is in. Sizes are checked for the whole folder first, then the files are taken in number order.
 * The plain loop leaves storage to its handler. The other loop wraps each file in a transaction
 * together with a record of its key, so a file that could not be deleted is not written twice. A
 * single file chosen by path goes through the same row writer but stays on disk.
 */
#include "manager/core/text_import.h"

#include <sys/stat.h>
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

// A file that is already gone counts as deleted.
common::Status Unlink(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return common::Status::IoError("delete " + path + ": " + std::strerror(errno));
  }
  return common::Status::Ok();
}

// 64-bit FNV-1a over the lines, each followed by a line feed.
uint64_t LinesHash(const std::vector<std::string>& lines) {
  constexpr uint64_t kOffset = 14695981039346656037ull;
  constexpr uint64_t kPrime = 1099511628211ull;
  uint64_t h = kOffset;
  auto mix = [&](unsigned char c) {
    h ^= c;
    h *= kPrime;
  };
  for (const auto& line : lines) {
    for (unsigned char c : line) mix(c);
    // The line feed keeps line borders in the hash: without it, "ab" and "a", "b" would hash
    // alike.
    mix('\n');
  }
  return h;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder's own name: "/site/in/3.txt" gives "in", and a path without a slash gives an empty
// string.
std::string ParentName(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return BaseName(path.substr(0, slash));
}

constexpr std::string_view kFindRecordSql = "select count(*) from `imported_files` where `file_key`=?";
constexpr std::string_view kAddRecordSql =
    "insert into `imported_files` (`file_key`,`row_count`,`imported_at`) values (?,?,now())";
constexpr std::string_view kDropRecordSql = "delete from `imported_files` where `file_key`=?";

}  // namespace

// Joins each run of `kLinesPerTxtRow` lines into one row, with no separator between them, and
// drops ASCII spaces. Other white space, such as tabs, stays.
std::vector<std::string> GroupLinesIntoRows(const std::vector<std::string>& lines) {
  std::vector<std::string> rows;
  std::string buffer;
  size_t in_buffer = 0;
  for (const auto& line : lines) {
    buffer += line;
    if (++in_buffer == kLinesPerTxtRow) {
      RemoveAsciiSpaces(&buffer);
      rows.push_back(std::move(buffer));
      // A moved-from string has no promised content, so it is emptied before the next group is
      // added.
      buffer.clear();
      in_buffer = 0;
    }
  }
  RemoveAsciiSpaces(&buffer);
  // The shorter last group; lines that were all blanks add nothing.
  if (in_buffer > 0 && !buffer.empty()) rows.push_back(std::move(buffer));
  return rows;
}

// A file is deleted only after its handler succeeded. On an error the loop stops, and that file
// and the later ones stay in the folder.
common::Status ImportNumberedFiles(const std::string& folder, const ImportFileHandler& handler) {
  if (auto s = CheckImportFileSizes(folder); !s.ok()) return s;
  for (int n = 0; n <= kMaxImportFileNumber; ++n) {
    const std::string path = ImportFilePath(folder, n);
    if (!IsRegularFile(path)) continue;
    auto lines = ReadTextLines(path);
    if (!lines.ok()) return lines.status();
    if (auto s = handler(n, *lines); !s.ok()) return s.WithContext("import " + path);
    if (auto s = Unlink(path); !s.ok()) return s;
  }
  return common::Status::Ok();
}

// Both import loops call this before handling a file, which is what makes the message's claim that
// nothing was written true. Numbers without a regular file are skipped.
common::Status CheckImportFileSizes(const std::string& folder) {
  for (int n = 0; n <= kMaxImportFileNumber; ++n) {
    const std::string path = ImportFilePath(folder, n);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (static_cast<uint64_t>(st.st_size) > kMaxTextFileBytes) {
      return common::Status::Invalid("导入文件 " + path + " 超过 " + std::to_string(kMaxTextFileBytes >> 20) +
                                     " MiB 的大小上限,本次导入没有写入任何内容。请把它分成几个较小的文件。");
    }
  }
  return common::Status::Ok();
}

// Identifies a file by folder, name, size, modification time and content, so an edited file under
// the same number gets a new key. The form is "in/3.txt|size|time|hash". If the file cannot be
// examined, size and time are both -1.
std::string ImportedFileKey(const std::string& path, const std::vector<std::string>& lines) {
  struct stat st {};
  int64_t size = -1, mtime_ns = -1;
  if (::stat(path.c_str(), &st) == 0) {
    size = static_cast<int64_t>(st.st_size);
    mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(LinesHash(lines)));
  // Folder and file names are ASCII here (numbered files in fixed folders);
  // anything else is kept to the column's ASCII by its byte values.
  std::string name = ParentName(path) + "/" + BaseName(path);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  // Only the name is cut; size, time and hash follow it whole, which keeps the key under 220
  // characters.
  if (name.size() > 160) name.resize(160);
  return name + "|" + std::to_string(size) + "|" + std::to_string(mtime_ns) + "|" + hash;
}

// The order for each file is: write the rows and the record, commit, delete the file, drop the
// record. A stop before the commit leaves no rows, and a stop after it leaves a record that the
// next run finds. `write_rows` must write through `dm`, or its rows fall outside the transaction.
common::Status ImportNumberedFilesOnce(TDataModule1& dm, const std::string& folder, const ImportFileHandler& write_rows,
                                       const ImportHooks& hooks, bool* cancelled) {
  if (cancelled) *cancelled = false;
  auto is_cancelled = [&] { return hooks.cancelled && hooks.cancelled(); };
  auto remove = [&](const std::string& path) { return hooks.remove ? hooks.remove(path) : Unlink(path); };
  if (auto s = CheckImportFileSizes(folder); !s.ok()) return s;
  for (int n = 0; n <= kMaxImportFileNumber; ++n) {
    const std::string path = ImportFilePath(folder, n);
    if (!IsRegularFile(path)) continue;
    if (is_cancelled()) {
      // Cancelling also returns Ok, so this flag is the only sign that files were left over.
      if (cancelled) *cancelled = true;
      return common::Status::Ok();
    }
    auto lines = ReadTextLines(path);
    if (!lines.ok()) return lines.status();
    // Taken while the file still exists, because the key needs its size and time.
    const std::string key = ImportedFileKey(path, *lines);

    if (auto s = dm.Begin(); !s.ok()) return s;
    auto done_before = dm.QueryInt(kFindRecordSql, {key});
    if (!done_before.ok()) {
      (void)dm.Rollback();
      return done_before.status();
    }
    // Any other count means an earlier run committed these rows but did not finish cleaning up;
    // only the delete and the record remain to be done.
    if (*done_before == 0) {
      if (auto s = write_rows(n, *lines); !s.ok()) {
        (void)dm.Rollback();  // the write error is the one to report
        return s.WithContext("import " + path);
      }
      if (is_cancelled()) {  // asked during the file: none of its rows stay
        (void)dm.Rollback();
        if (cancelled) *cancelled = true;
        return common::Status::Ok();
      }
      // Stored in the same transaction as the rows, so neither can exist without the other. The
      // count is that of lines read, not of rows written.
      if (auto r = dm.Execute(kAddRecordSql, {key, static_cast<int64_t>(lines->size())}); !r.ok()) {
        (void)dm.Rollback();
        return r.status();
      }
    }
    if (auto s = dm.Commit(); !s.ok()) return s;
    if (*done_before == 0 && hooks.committed) hooks.committed(n);

    // The rows are in. Should the delete fail, the record keeps the next
    // run from writing them again.
    if (auto s = remove(path); !s.ok()) {
      return common::Status::IoError("文件 " + path + " 已导入,但无法删除(" + s.message() +
                                     ");下次导入不会重复写入它的内容。");
    }
    // Comes after the delete, since the record is what guards against a second import while the
    // file exists. Once it is dropped, the same file can be put back and imported again.
    if (auto r = dm.Execute(kDropRecordSql, {key}); !r.ok()) return r.status();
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

// Adds to `*rows` after each insert and neither resets the count nor takes it back on failure; the
// caller owns the transaction.
common::Status WriteTxtRows(TDataModule1& dm, const std::vector<std::string>& lines, size_t* rows) {
  for (const auto& txt : GroupLinesIntoRows(lines)) {
    auto r = dm.Execute("insert into `txts` (`txt`,`tag`) values (?, '')", {txt});
    if (!r.ok()) return r.status();
    if (rows) ++*rows;
  }
  return common::Status::Ok();
}

common::Status ImportTxtFolderToDatabase(const Dblink& site, const std::string& folder, const ImportHooks& hooks) {
  TDataModule1 module(site);
  return ImportNumberedFilesOnce(
      module, folder, [&module](int, const std::vector<std::string>& lines) { return WriteTxtRows(module, lines); },
      hooks);
}

common::Status ImportTextFile(TDataModule1& dm, const std::string& path, size_t* rows) {
  size_t written = 0;
  auto lines = ReadTextLines(path);
  if (!lines.ok()) return lines.status().WithContext("read " + path);
  if (auto s = dm.Begin(); !s.ok()) return s;
  if (auto s = WriteTxtRows(dm, *lines, &written); !s.ok()) {
    (void)dm.Rollback();  // the write error is the one to report
    return s.WithContext("import " + path);
  }
  if (auto s = dm.Commit(); !s.ok()) return s;
  // Added only after the commit, so a failed import leaves the caller's total unchanged.
  if (rows) *rows += written;
  return common::Status::Ok();
}

std::string SkippedLines::Describe(size_t max_chars) const {
  if (count == 0) return std::string();
  std::string s = "有 " + std::to_string(count) + " 行超过 " + std::to_string(max_chars) + " 个字符,已跳过";
  for (size_t i = 0; i < first.size(); ++i) {
    s += i == 0 ? ":" : "、";
    s += std::to_string(first[i].first) + ".txt 第" + std::to_string(first[i].second) + "行";
  }
  // `first` may hold fewer places than `count`: with 3 skipped lines and 2 places listed, "等" says
  // there are more.
  if (count > first.size()) s += " 等";
  s += "。其余各行已导入。";
  return s;
}

}  // namespace manager
