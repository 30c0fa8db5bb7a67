/*
 * Brings a file of uncertain encoding into memory as UTF-8 lines. The bytes are read under a size
 * limit, decoded by mark or by content, and then split at line breaks. Splitting comes last
 * because in UTF-16 a line break is two bytes wide and cannot be found in the raw bytes.
 * Undecodable UTF-16 or GB18030 input becomes U+FFFD instead of failing the read.
 */
#include "manager/core/text_file.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "common/text.h"

namespace manager {
namespace {

std::string FromUtf16(std::string_view bytes, bool big_endian) {
  std::string out;
  // Enough for the worst case: a two-byte unit gives at most three UTF-8 bytes, and a four-byte
  // surrogate pair gives four.
  out.reserve(bytes.size() * 3 / 2);
  auto unit = [&](size_t i) -> char32_t {
    const unsigned char a = static_cast<unsigned char>(bytes[i]);
    const unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
    return big_endian ? (char32_t(a) << 8 | b) : (char32_t(b) << 8 | a);
  };
  size_t i = 0;
  while (i + 1 < bytes.size()) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      const char32_t lo = unit(i);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        i += 2;
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        common::AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00), &out);
        continue;
      }
    }
    // Only this unit is replaced; the one after it has not been consumed and is decoded on its own
    // in the next round.
    if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // a lone surrogate
    common::AppendUtf8(u, &out);
  }
  if (i < bytes.size()) common::AppendUtf8(0xFFFD, &out);  // an odd last byte
  return out;
}

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

common::Result<std::string> FromGb18030(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "GB18030");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return common::Status::Internal(std::string("GB18030 decoder: ") + std::strerror(errno));
  }
  std::unique_ptr<void, IconvCloser> guard(cd);
  std::string out;
  std::string chunk(4096, '\0');
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  while (in_left > 0) {
    char* o = chunk.data();
    size_t o_left = chunk.size();
    // Moves `in` and `in_left` past what was converted, so each round resumes where the last one
    // stopped.
    const size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Appended before the result is looked at, because a call that stops with an error may already
    // have converted some text.
    out.append(chunk.data(), chunk.size() - o_left);
    if (r != static_cast<size_t>(-1)) continue;
    // The chunk is full, which is no fault of the input; the next round starts with an empty one.
    if (errno == E2BIG) continue;
    // A byte that is no GB18030 sequence (or a cut one at the end) becomes
    // U+FFFD, as a Windows reader would show it, and reading goes on.
    common::AppendUtf8(0xFFFD, &out);
    ++in;
    --in_left;
  }
  return out;
}

}  // namespace

common::Result<std::string> DecodeText(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return FromUtf16(bytes.substr(2), false);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return FromUtf16(bytes.substr(2), true);
  // Must come before GB18030, which would also accept many UTF-8 byte pairs and turn them into
  // wrong characters.
  if (common::IsValidUtf8(bytes)) return std::string(bytes);
  return FromGb18030(bytes);
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      // CR LF is stepped over as one break; taken singly it would add an empty line after each
      // line.
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

common::Result<std::string> ReadFileBytes(const std::string& path, size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Status::IoError("open " + path + ": " + std::strerror(errno));
  std::string bytes;
  char buf[65536];
  while (in) {
    in.read(buf, sizeof buf);
    // The last block is usually short and sets the fail state, but gcount() still tells how many
    // bytes arrived.
    bytes.append(buf, static_cast<size_t>(in.gcount()));
    // Checked after each block, so memory use passes the limit by one block at most. A file of
    // exactly `max_bytes` is accepted.
    if (bytes.size() > max_bytes) return common::Status::IoError("read " + path + ": file too large");
  }
  if (in.bad()) return common::Status::IoError("read " + path + ": " + std::strerror(errno));
  return bytes;
}

common::Result<std::vector<std::string>> ReadTextLines(const std::string& path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes.ok()) return bytes.status();
  auto text = DecodeText(*bytes);
  if (!text.ok()) return text.status().WithContext("read " + path);
  return SplitLines(*text);
}

}  // namespace manager
