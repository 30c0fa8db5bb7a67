/*
 * Answers GET and HEAD requests with files from one folder. Serve cuts the URL prefix off the
 * decoded path, has SafeRelativePath check the rest piece by piece, resolves symlinks and confirms
 * that the result still lies under the folder's real path. Only then is the file opened, and small
 * files are read into the body while larger ones are handed over as an open descriptor. The order
 * matters, since each later step relies on what the earlier ones refused. The object changes
 * nothing in itself while serving.
 */
#include "kernel/http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "common/text.h"
#include "kernel/http/limits.h"

namespace http {

namespace {

// realpath with a null buffer returns malloc memory, which must go back through free rather than
// delete.
struct FreeDeleter {
  void operator()(char* p) const { std::free(p); }
};

// The real path (symlinks resolved), or empty when it does not exist.
std::string RealPath(const std::string& path) {
  std::unique_ptr<char, FreeDeleter> p(realpath(path.c_str(), nullptr));
  return p ? std::string(p.get()) : std::string();
}

std::string_view BaseName(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One read may return fewer bytes than asked, so this loops until `size` is reached. An
// interrupted read is retried; an end of file before `size`, as when the file shrinks meanwhile,
// counts as failure.
bool ReadAll(int fd, uint64_t size, std::string* out) {
  out->resize(size);
  uint64_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out->data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 26> kTypes = {{
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"tmpl", "text/plain; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "application/javascript; charset=utf-8"},
      {"mjs", "application/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"txt", "text/plain; charset=utf-8"},
      {"xml", "application/xml; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/x-icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"pdf", "application/pdf"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"wasm", "application/wasm"},
  }};
  const std::string_view base = BaseName(name);
  // The dot is looked for in the last path piece only, so "dir.d/README" has no extension.
  // "a.tar.gz" yields "gz", which is not in the table.
  const size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view ext = base.substr(dot + 1);
  for (const auto& [e, type] : kTypes) {
    if (common::EqualsNoCase(e, ext)) return type;
  }
  return "application/octet-stream";
}

std::string SafeRelativePath(std::string_view rest) {
  if (rest.empty()) return {};
  std::string out;
  while (true) {
    const size_t slash = rest.find('/');
    // Without a further slash the length is npos, and the piece is the whole remainder.
    const std::string_view piece = rest.substr(0, slash);
    if (piece.empty() || piece.front() == '.') return {};  // "", ".", "..", hidden files
    for (char c : piece) {
      if (c == '\\' || c == '\0') return {};
    }
    if (!out.empty()) out.push_back('/');
    out.append(piece);
    if (slash == std::string_view::npos) break;
    // For "a/" this leaves an empty rest, which the next round refuses as an empty piece.
    rest.remove_prefix(slash + 1);
  }
  // Only the whole last piece counts: "x/Config.Txt" is refused, "config.txt.bak" passes.
  if (common::EqualsNoCase(BaseName(out), "config.txt")) return {};
  return out;
}

StaticFolder::StaticFolder(std::string prefix, std::string root) : prefix_(std::move(prefix)), root_(std::move(root)) {}

bool StaticFolder::Matches(std::string_view path) const {
  if (!path.starts_with(prefix_)) return false;
  // The prefix must end at a piece boundary, so "/staticx" does not match "/static". The length
  // test comes first and keeps the index in range.
  return path.size() == prefix_.size() || path[prefix_.size()] == '/';
}

Response StaticFolder::Serve(const Request& request) const {
  // HEAD goes through the same steps as GET here, so its answer carries the same size and type.
  if (request.method != "GET" && request.method != "HEAD") return Response::NotFound();
  if (!Matches(request.path)) return Response::NotFound();
  std::string_view rest = std::string_view(request.path).substr(prefix_.size());
  // Matches accepts the bare prefix, but it names no file.
  if (rest.empty() || rest.front() != '/') return Response::NotFound();
  const std::string rel = SafeRelativePath(rest.substr(1));
  if (rel.empty()) return Response::NotFound();

  // The root is resolved too, so that a root which is itself a symlink compares correctly with the
  // resolved file.
  const std::string root_real = RealPath(root_);
  if (root_real.empty()) return Response::NotFound();
  // Empty for a missing file, which the length test below turns into a 404.
  const std::string real = RealPath(root_ + "/" + rel);
  // The resolved file must still lie inside the folder: a symlink may point
  // anywhere, and only its target counts.
  if (real.size() <= root_real.size() + 1 || !real.starts_with(root_real) || real[root_real.size()] != '/') {
    // With the root /srv/static, the path /srv/static2/a shares the leading text but has no slash
    // at that position, so it ends here.
    return Response::NotFound();
  }
  // Checked again on the resolved name, because a link with another name may point at such a file
  // inside the folder.
  if (common::EqualsNoCase(BaseName(real), "config.txt")) return Response::NotFound();

  // O_NOFOLLOW: the path was just resolved, so a symlink here means it was
  // swapped in since; refuse it instead of following it out of the folder.
  // Owned here until it is handed to the answer (size not known yet).
  FileBody file(::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW), 0);
  if (file.fd() < 0) return Response::NotFound();
  struct stat st {};
  // Asking the open descriptor ties the answer to the very file that will be read. A directory can
  // be opened read-only, so it is turned away here.
  if (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return Response::NotFound();

  Response r;
  r.status = 200;
  // The type follows the resolved name, so a link without an extension gets its target's type.
  r.content_type = std::string(ContentTypeFor(real));
  const auto size = static_cast<uint64_t>(st.st_size);
  if (size <= kMaxBufferedFileBytes) {
    if (!ReadAll(file.fd(), size, &r.body)) return Response::Status(500);
  } else {
    // release() gives up ownership, leaving the answer as the descriptor's one owner. The real
    // size goes along because `file` was built with 0.
    r.file.emplace(file.release(), size);
  }
  return r;
}

}  // namespace http
