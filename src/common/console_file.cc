#include "common/console_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/text.h"

namespace common {
namespace {

constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
constexpr mode_t kFileMode = 0600;
// Chunk size when a long file is cut down at open.
constexpr size_t kCopyChunk = 1 << 20;

Status Errno(const std::string& step) { return Status::IoError(step + ": " + std::strerror(errno)); }

// Replaces `path` (`size` bytes) by its last whole lines within `max_bytes`.
Status KeepTail(const std::string& path, uint64_t size, uint64_t max_bytes) {
  const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Errno("open " + path);
  std::vector<char> buf(kCopyChunk);
  // The first line that starts at or after size - max_bytes: the first one
  // after a line break at or after the byte before that.
  uint64_t from = size - max_bytes - 1;
  for (bool found = false; !found && from < size;) {
    const ssize_t n = ::pread(in, buf.data(), buf.size(), static_cast<off_t>(from));
    if (n <= 0) break;
    const void* nl = std::memchr(buf.data(), '\n', static_cast<size_t>(n));
    if (nl != nullptr) {
      from += static_cast<uint64_t>(static_cast<const char*>(nl) - buf.data()) + 1;
      found = true;
    } else {
      from += static_cast<uint64_t>(n);
    }
  }
  const std::string tmp = path + ".tmp";
  const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode);
  if (out < 0) {
    ::close(in);
    return Errno("open " + tmp);
  }
  Status s;
  for (uint64_t at = from; at < size && s.ok();) {
    const ssize_t n = ::pread(in, buf.data(), buf.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s = WriteAllToFd(out, std::string_view(buf.data(), static_cast<size_t>(n)));
    at += static_cast<uint64_t>(n);
  }
  ::close(in);
  ::close(out);
  if (s.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) s = Errno("rename " + tmp);
  if (!s.ok()) ::unlink(tmp.c_str());
  return s;
}

}  // namespace

std::optional<int64_t> ParseConsoleLogMiB(std::string_view text) {
  const std::string_view t = TrimWhitespace(text);
  if (t.empty() || t.size() > 7 || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  int64_t v = 0;
  for (char c : t) v = v * 10 + (c - '0');
  if (v < 1 || v > kMaxConsoleLogMiB) return std::nullopt;
  return v;
}

std::string PreviousConsoleFile(const std::string& path) { return path + ".1"; }

Result<std::unique_ptr<RotatingConsoleFile>> RotatingConsoleFile::Open(std::string path, uint64_t max_bytes,
                                                                       bool own_std_streams) {
  if (max_bytes == 0) return Status::Invalid("console file: a cap of 0 bytes");
  int fd = ::open(path.c_str(), kOpenFlags, kFileMode);
  if (fd < 0) return Errno("open " + path);
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > max_bytes) {
    ::close(fd);
    if (Status s = KeepTail(path, static_cast<uint64_t>(st.st_size), max_bytes); !s.ok()) return s;
    fd = ::open(path.c_str(), kOpenFlags, kFileMode);
    if (fd < 0) return Errno("open " + path);
  }
  if (own_std_streams) {
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
  }
  return std::unique_ptr<RotatingConsoleFile>(new RotatingConsoleFile(std::move(path), max_bytes, own_std_streams, fd));
}

RotatingConsoleFile::RotatingConsoleFile(std::string path, uint64_t max_bytes, bool own_std_streams, int fd)
    : path_(std::move(path)), max_bytes_(max_bytes), own_std_streams_(own_std_streams), fd_(fd) {}

RotatingConsoleFile::~RotatingConsoleFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status RotatingConsoleFile::Append(std::string_view text) {
  Status s = WriteAllToFd(fd_, text);
  if (s.ok()) size_ += text.size();
  return s;
}

Status RotatingConsoleFile::Write(std::string_view text) {
  // Others write to the file as well (standard error), so its size is asked.
  struct stat st {};
  if (::fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  while (!text.empty()) {
    if (size_ + text.size() <= max_bytes_) return Append(text);
    // What fits, up to the end of its last whole line.
    const uint64_t room = max_bytes_ > size_ ? max_bytes_ - size_ : 0;
    size_t cut = 0;
    if (room > 0) {
      const size_t nl = text.rfind('\n', static_cast<size_t>(room - 1));
      if (nl != std::string_view::npos) cut = nl + 1;
    }
    if (cut == 0 && size_ == 0) {
      // A line longer than the cap: alone in a fresh file.
      const size_t nl = text.find('\n');
      cut = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    if (cut > 0) {
      if (Status s = Append(text.substr(0, cut)); !s.ok()) return s;
      text.remove_prefix(cut);
    }
    if (!text.empty()) {
      if (Status s = Rotate(); !s.ok()) return s;
    }
  }
  return Status::Ok();
}

Status RotatingConsoleFile::Rotate() {
  const std::string previous = PreviousConsoleFile(path_);
  if (::rename(path_.c_str(), previous.c_str()) != 0 && errno != ENOENT) {
    // The name cannot move: begin the file again in place, so it stays
    // within its cap.
    if (::ftruncate(fd_, 0) != 0) return Errno("truncate " + path_);
    size_ = 0;
    return Status::Ok();
  }
  const int fd = ::open(path_.c_str(), kOpenFlags, kFileMode);
  if (fd < 0) return Errno("open " + path_);
  if (own_std_streams_) {
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
  }
  ::close(fd_);
  fd_ = fd;
  size_ = 0;
  return Status::Ok();
}

}  // namespace common
