/*
 * Appends one text line per written page to a file held open for the object's lifetime. Open gets
 * the descriptor, Record formats a page through Line and writes it with a single call, and the
 * destructor closes the descriptor.
 */
#include "kernel/core/writer_history.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillon {

common::Result<std::unique_ptr<WriterHistory>> WriterHistory::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return common::Status::IoError("writer history " + path + ": " + std::strerror(errno));
  // The constructor is private, so make_unique cannot reach it; from here the object owns fd.
  return std::unique_ptr<WriterHistory>(new WriterHistory(fd));
}

WriterHistory::~WriterHistory() { ::close(fd_); }

std::string WriterHistory::Line(const Page& page) {
  std::string line = std::to_string(page.at_ms) + '\t' + std::to_string(page.article_id) + '\t' +
                     std::to_string(page.domain_id) + '\t' + std::to_string(page.fence) + '\t';
  // One line per page whatever the holder's name holds.
  for (char c : page.holder) line.push_back(c == '\t' || c == '\n' || c == '\r' ? ' ' : c);
  line.push_back('\n');
  return line;
}

common::Status WriterHistory::Record(const Page& page) {
  const std::string line = Line(page);
  // O_APPEND: one write lands whole at the end, also beside other writers.
  const ssize_t n = ::write(fd_, line.data(), line.size());
  // A short write counts as a failure too, so Ok means the whole line was taken by the system.
  if (n != static_cast<ssize_t>(line.size())) {
    return common::Status::IoError(std::string("writer history: ") + (n < 0 ? std::strerror(errno) : "short write"));
  }
  return common::Status::Ok();
}

}  // namespace quillon
