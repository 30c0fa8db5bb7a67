// A folder served under a URL prefix ("/static" → ./static): files only, no
// listings, a content type by extension.
//
// No request path reaches a file outside the folder: the path is decoded
// once, then refused if any piece is "..", ".", empty, hidden (starts with
// "."), or holds a backslash or NUL; the file found is resolved through its
// symlinks and must still lie inside the folder's own real path. A file
// named config.txt (any letter case) is never served, wherever it lies: it
// holds the database password.
#pragma once

#include <string>
#include <string_view>

#include "kernel/http/request.h"

namespace http {

class StaticFolder {
 public:
  // `prefix` is the URL path without trailing "/" ("/static"); `root` the
  // folder. A folder that does not exist serves nothing.
  StaticFolder(std::string prefix, std::string root);

  // True when `path` (decoded) is the prefix itself or lies below it.
  bool Matches(std::string_view path) const;

  // The file for a decoded request path under the prefix, or 404. Only GET
  // and HEAD; HEAD gets the headers alone.
  Response Serve(const Request& request) const;

  const std::string& prefix() const { return prefix_; }

 private:
  std::string prefix_;
  std::string root_;
};

// The content type for a file name, by its extension; application/
// octet-stream when unknown.
std::string_view ContentTypeFor(std::string_view file_name);

// The path below the prefix as a relative file path, or empty when any piece
// of it is refused (see the file comment). `rest` starts after the prefix.
std::string SafeRelativePath(std::string_view rest);

}  // namespace http
