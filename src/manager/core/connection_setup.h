// The logic of the set-up window: reading config.txt into the five boxes,
// the connection test, the fill check and writing config.txt.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

inline constexpr const char* kMsgSetUpConnection = "请正确设置数据库连接！";
inline constexpr const char* kMsgInputIncomplete = "输入不完整,请检查！";
inline constexpr const char* kMsgCannotConnect = "该数据库无法连接,请检查！";

// A port that is not a whole number from 1 to 65535 is refused before any
// connection is tried (the client library would quietly use its default).
inline constexpr const char* kMsgBadPort = "端口必须是1到65535之间的数字,请检查！";

// A first line of this many characters or fewer is ignored.
inline constexpr size_t kMinConnectionLineChars = 5;

struct ConfigFileRead {
  bool exists = false;
  // The parsed fields, when the first line has more than five characters.
  std::optional<Dblink> link;
};

// Reads the first line of `path` (byte-order mark honoured, else UTF-8, else
// GB18030) and parses it with ParseConnectionString.
ConfigFileRead ReadConfigFile(const std::string& path);

// Writes the connection string of `link` as the whole of `path`: one line,
// CR LF, UTF-8 without byte-order mark, mode 0600 also when the file existed.
common::Status WriteConfigFile(const std::string& path, const Dblink& link);

// True when each of the five fields holds at least one character (blanks
// count).
bool CheckFilled(const Dblink& boxes);

// True when the port box holds a whole number from 1 to 65535 (blanks
// around it allowed).
bool PortValid(std::string_view port);

// Connects with `boxes` and counts the `config` rows. Passes when there is
// at least one; any error, or a port PortValid refuses, fails the test
// without a message of its own. Nothing is kept: the caller hands the
// settings that passed on to the console it opens.
bool TestConnection(const Dblink& boxes);

}  // namespace manager
