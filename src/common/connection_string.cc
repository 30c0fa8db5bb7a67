/*
 * Turns the five connection fields into one line of text and back, and reads and writes the file
 * that holds it. Nothing is escaped, so parsing relies on which end each delimiter is searched
 * from; a user name containing ":" would therefore be split too early. Parsing and writing report
 * failures as a Status, while reading a file that cannot be opened just gives an empty string.
 */
#include "common/connection_string.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/text.h"

namespace common {

unsigned ConnectionParams::ToPort() const {
  if (port.empty()) return 3306;
  auto n = ParseDecimal(port);
  // 0 marks a port that cannot be used: "70000", "-1" and "0" all give 0, while "13306" gives
  // 13306.
  if (!n || *n <= 0 || *n > 65535) return 0;
  return static_cast<unsigned>(*n);
}

std::string BuildConnectionString(const ConnectionParams& p) {
  std::string s;
  // The fixed pieces take 22 bytes, so 32 leaves 10 for the port and the string normally grows
  // without reallocating.
  s.reserve(p.user.size() + p.password.size() + p.host.size() + p.database.size() + 32);
  s += p.user;
  s += ':';
  s += p.password;
  s += "@tcp(";
  s += p.host;
  s += ':';
  s += p.port;
  s += ")/";
  s += p.database;
  s += "?charset=utf8";
  return s;
}

Result<ConnectionParams> ParseConnectionString(std::string_view text) {
  // The user name ends at the first ":"; the password runs up to the last
  // "@tcp(", so it may itself hold ":" and "@".
  const size_t at = text.rfind("@tcp(");
  if (at == std::string_view::npos) return Status::Invalid("connection string: no \"@tcp(\"");
  const std::string_view credentials = text.substr(0, at);
  const size_t colon = credentials.find(':');
  if (colon == std::string_view::npos) return Status::Invalid("connection string: no \":\" after the user name");
  ConnectionParams p;
  p.user = std::string(credentials.substr(0, colon));
  p.password = std::string(credentials.substr(colon + 1));

  std::string_view rest = text.substr(at + 5);
  const size_t close = rest.find(")/");
  if (close == std::string_view::npos) return Status::Invalid("connection string: no \")/\" after the address");
  const std::string_view address = rest.substr(0, close);
  // The last colon separates the port, so "::1:3306" gives the host "::1" and the port "3306".
  // Without a colon the port stays empty, which ToPort() reads as 3306.
  const size_t port_colon = address.rfind(':');
  if (port_colon == std::string_view::npos) {
    p.host = std::string(address);
  } else {
    p.host = std::string(address.substr(0, port_colon));
    p.port = std::string(address.substr(port_colon + 1));
  }
  std::string_view db = rest.substr(close + 2);
  // With no "?" find returns npos, and substr then takes the whole rest as the database name.
  p.database = std::string(db.substr(0, db.find('?')));
  return p;
}

std::string ReadConnectionFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::string();
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string s = buf.str();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n' ||
                        s.back() == '\v' || s.back() == '\f')) {
    s.pop_back();
  }
  return s;
}

Status WriteConnectionFile(const std::string& path, std::string_view connection_string) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status::IoError("write " + path + ": " + std::strerror(errno));
  // open() keeps the mode of an existing file; narrow it before writing the secret.
  if (::fchmod(fd, 0600) != 0) {
    // Saved first, because close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    return Status::IoError("chmod " + path + ": " + std::strerror(e));
  }
  std::string line(connection_string);
  line += "\r\n";
  size_t done = 0;
  while (done < line.size()) {
    // write() may take fewer bytes than asked, so the loop resumes at `done`. A call interrupted
    // by a signal before writing anything is simply repeated.
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Status::IoError("write " + path + ": " + std::strerror(e));
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return Status::IoError("close " + path + ": " + std::strerror(errno));
  return Status::Ok();
}

}  // namespace common
