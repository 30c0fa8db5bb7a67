// The kernel's console file with a size cap: when a write would take the
// file past the cap, the file is renamed to <name>.1 (replacing an older
// one) and a new file begins, so the two hold at most twice the cap.
// Rotation happens only between lines: a line is never cut in two.
//
// The manager names the file and the cap in the kernel's environment
// (kConsoleLogEnv, kConsoleLogMaxEnv); the kernel writes and rotates the
// file itself, since it runs on when the manager ends. Standard output and
// standard error follow each new file, so what the runtime prints when the
// process fails (an uncaught exception, a sanitizer report) lands in the
// current file too.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/console_writer.h"
#include "common/status.h"

namespace common {

// The file the kernel's console goes to; unset: standard output as it is.
inline constexpr const char* kConsoleLogEnv = "QUILLON_CONSOLE_LOG";
// The cap in MiB, a whole number from 1 to kMaxConsoleLogMiB.
inline constexpr const char* kConsoleLogMaxEnv = "QUILLON_CONSOLE_LOG_MAX";
inline constexpr int64_t kDefaultConsoleLogMiB = 64;
inline constexpr int64_t kMaxConsoleLogMiB = 1024 * 1024;  // 1 TiB
inline constexpr uint64_t kMiB = 1024 * 1024;

// A cap in MiB as the environment or the control centre gives it: decimal
// digits only (blanks around allowed), 1 to kMaxConsoleLogMiB; nullopt
// otherwise.
std::optional<int64_t> ParseConsoleLogMiB(std::string_view text);

// The name of the previous file: path + ".1".
std::string PreviousConsoleFile(const std::string& path);

class RotatingConsoleFile : public ConsoleSink {
 public:
  // Opens (appends to, or makes with mode 0600) `path`. A file already over
  // the cap (left by a run without one) keeps its last whole lines within
  // the cap. With `own_std_streams` descriptors 1 and 2 are made to point at
  // the file, now and after every rotation.
  static Result<std::unique_ptr<RotatingConsoleFile>> Open(std::string path, uint64_t max_bytes, bool own_std_streams);
  ~RotatingConsoleFile() override;
  RotatingConsoleFile(const RotatingConsoleFile&) = delete;
  RotatingConsoleFile& operator=(const RotatingConsoleFile&) = delete;

  // Writes whole lines; rotates first where the next line would pass the
  // cap. A single line longer than the cap fills a new file on its own.
  Status Write(std::string_view text) override;

 private:
  RotatingConsoleFile(std::string path, uint64_t max_bytes, bool own_std_streams, int fd);
  Status Rotate();
  Status Append(std::string_view text);

  const std::string path_;
  const uint64_t max_bytes_;
  const bool own_std_streams_;
  int fd_;
  uint64_t size_ = 0;
};

}  // namespace common
