// The connection string shared by the kernel and the manager through the file
// config.txt: "user:pass@tcp(host:port)/db?charset=utf8", one line, nothing
// escaped. The password stands as typed, so parsing splits at the last "@"
// before "tcp(": a password holding "@" or ":" still reaches the server.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace common {

// The five fields of a connection string (the manager's `Dblink`).
struct ConnectionParams {
  std::string user;
  std::string password;
  std::string host;
  std::string port;  // as written; ToPort() parses it
  std::string database;

  // The port as a number; 3306 when empty, 0 when it does not parse.
  unsigned ToPort() const;
  bool operator==(const ConnectionParams&) const = default;
};

// user ":" password "@tcp(" host ":" port ")" "/" database "?charset=utf8".
std::string BuildConnectionString(const ConnectionParams& p);

// The inverse of BuildConnectionString. Invalid when the text lacks the
// "@tcp(", ")/" or ":" pieces. Anything after "?" is ignored.
Result<ConnectionParams> ParseConnectionString(std::string_view text);

// Reads config.txt the way the kernel does: the whole file, less trailing
// white space and line breaks. A missing or unreadable file gives "".
std::string ReadConnectionFile(const std::string& path);

// Writes `connection_string` followed by CR LF as the whole file, readable
// and writable by the owner only (also when the file existed with wider
// rights).
Status WriteConnectionFile(const std::string& path, std::string_view connection_string);

}  // namespace common
