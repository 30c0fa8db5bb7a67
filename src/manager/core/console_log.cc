#include "manager/core/console_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "common/console_file.h"
#include "manager/core/data_module.h"
#include "manager/core/site_folder.h"

namespace manager {
namespace {

// The window reads at most this much of the end of each file.
constexpr off_t kMaxTailBytes = 256 * 1024;

// An open file, closed when it goes.
class Fd {
 public:
  explicit Fd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Up to kMaxTailBytes of the end of the open file; when that is not all of
// it, from the first whole line on, and *cut is set.
std::string EndOf(int fd, bool* cut) {
  *cut = false;
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::string();
  const off_t start = st.st_size > kMaxTailBytes ? st.st_size - kMaxTailBytes : 0;
  std::string text(static_cast<size_t>(st.st_size - start), '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::pread(fd, text.data() + got, text.size() - got, start + static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  if (start > 0) {
    *cut = true;
    const size_t nl = text.find('\n');
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  return text;
}

// Where the last `max_lines` lines of `text` begin; *found tells how many
// there are (a final line break closes the last line).
size_t LastLinesStart(const std::string& text, size_t max_lines, size_t* found) {
  size_t end = text.size();
  if (end > 0 && text[end - 1] == '\n') --end;
  size_t pos = end;
  size_t lines = end > 0 ? 1 : 0;
  while (pos > 0) {
    if (text[pos - 1] == '\n') {
      if (lines == max_lines) break;
      ++lines;
    }
    --pos;
  }
  *found = std::min(lines, max_lines);
  return pos;
}

bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::optional<int64_t> ConsoleLogMiBFromEnvironment() {
  static const std::optional<int64_t> value = [] {
    const char* v = std::getenv(common::kConsoleLogMaxEnv);
    return v ? common::ParseConsoleLogMiB(v) : std::nullopt;
  }();
  return value;
}

ConsoleLogCap EffectiveConsoleLogCap(std::optional<int64_t> environment, std::optional<int64_t> setting) {
  if (environment) return {*environment, true};
  return {setting.value_or(common::kDefaultConsoleLogMiB), false};
}

common::Result<std::optional<int64_t>> ReadConsoleLogSetting(const Dblink& site) {
  TDataModule1 module(site);
  auto rs = module.Query("select `console_log_max` from `config` where `id`=1");
  if (!rs.ok()) return rs.status();
  if (rs->rows.empty()) return std::optional<int64_t>();
  return common::ParseConsoleLogMiB(rs->rows[0].Text(0));
}

common::Status WriteConsoleLogSetting(const Dblink& site, int64_t mib) {
  if (mib < 1 || mib > common::kMaxConsoleLogMiB) {
    return common::Status::Invalid("the console file's cap must be 1 to " + std::to_string(common::kMaxConsoleLogMiB) +
                                   " MiB");
  }
  TDataModule1 module(site);
  auto r = module.Execute("update `config` set `console_log_max`=? where `id`=1", {mib});
  return r.ok() ? common::Status::Ok() : r.status();
}

std::vector<std::string> KernelConsoleEnvironment(const std::string& site_folder, int64_t mib) {
  return {std::string(common::kConsoleLogEnv) + "=" + JoinPath(site_folder, kKernelConsoleFileName),
          std::string(common::kConsoleLogMaxEnv) + "=" + std::to_string(mib)};
}

std::vector<std::string> KernelConsoleEnvironment(const Dblink& site, const std::string& site_folder) {
  std::optional<int64_t> setting;
  if (!ConsoleLogMiBFromEnvironment()) {
    auto s = ReadConsoleLogSetting(site);
    if (s.ok()) setting = *s;
  }
  return KernelConsoleEnvironment(site_folder, EffectiveConsoleLogCap(ConsoleLogMiBFromEnvironment(), setting).mib);
}

std::string ConsoleLogTail(const std::string& path, size_t max_lines) {
  if (max_lines == 0) return std::string();
  // The current file first: were it renamed between the two opens, the
  // second would be the same file, and is then left out (rather than shown
  // twice).
  const Fd current(path);
  const Fd previous(common::PreviousConsoleFile(path));
  bool cut = false;
  const std::string text = EndOf(current.get(), &cut);
  size_t found = 0;
  const size_t start = LastLinesStart(text, max_lines, &found);
  if (found == max_lines || cut || previous.get() < 0 ||
      (current.get() >= 0 && SameFile(current.get(), previous.get()))) {
    return text.substr(start);
  }
  std::string before = EndOf(previous.get(), &cut);
  if (!before.empty() && before.back() != '\n') before.push_back('\n');
  size_t found_before = 0;
  const size_t start_before = LastLinesStart(before, max_lines - found, &found_before);
  return before.substr(start_before) + text.substr(start);
}

}  // namespace manager
