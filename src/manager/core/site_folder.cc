/*
 * Forms the paths of the operator's files by plain joining; only IsRegularFile looks at what a
 * path names.
 */
#include "manager/core/site_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace manager {

std::string SiteFolder() {
  char buf[PATH_MAX];
  if (::getcwd(buf, sizeof buf) == nullptr) return ".";
  return buf;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder yields the bare name, a relative path, rather than one under the root.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

std::string ImportFilePath(std::string_view folder, int n) { return JoinPath(folder, std::to_string(n) + ".txt"); }

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace manager
