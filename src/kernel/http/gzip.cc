#include "kernel/http/gzip.h"

#include <zlib.h>

#include <cctype>
#include <memory>

namespace http {

namespace {

// Fast settings: pages are small and assembled per request, so a cheap level
// keeps the CPU per page low while still shrinking HTML several times.
constexpr int kLevel = 4;
constexpr int kGzipWindowBits = 15 + 16;  // +16: gzip header and trailer
constexpr int kMemLevel = 8;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Quality of one list element's parameters ("q=0.5"); 1 when absent. Any q
// made only of zeros ("0", "0.0", "0.000") is zero.
bool QualityAboveZero(std::string_view params) {
  while (!params.empty()) {
    const size_t semi = params.find(';');
    std::string_view p = Trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() >= 2 && (p[0] == 'q' || p[0] == 'Q') && p[1] == '=') {
      std::string_view q = Trim(p.substr(2));
      for (char c : q) {
        if (c >= '1' && c <= '9') return true;
      }
      return false;
    }
  }
  return true;
}

struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

}  // namespace

bool AcceptsGzip(std::string_view header) {
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t semi = item.find(';');
    std::string_view coding = Trim(item.substr(0, semi));
    std::string_view params = semi == std::string_view::npos ? std::string_view() : item.substr(semi + 1);
    if (EqualsNoCase(coding, "gzip") || EqualsNoCase(coding, "x-gzip") || coding == "*") {
      if (QualityAboveZero(params)) return true;
    }
  }
  return false;
}

bool IsCompressible(std::string_view type) {
  return type.starts_with("text/") || type.starts_with("application/javascript") ||
         type.starts_with("application/json") || type.starts_with("image/svg+xml") ||
         type.starts_with("application/xml");
}

common::Result<std::string> GzipCompress(std::string_view data) {
  DeflateStream s;
  if (deflateInit2(&s.z, kLevel, Z_DEFLATED, kGzipWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK) {
    return common::Status::Internal("gzip: deflateInit2 failed");
  }
  s.open = true;
  std::string out;
  out.resize(deflateBound(&s.z, data.size()));
  s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.z.avail_in = static_cast<uInt>(data.size());
  s.z.next_out = reinterpret_cast<Bytef*>(out.data());
  s.z.avail_out = static_cast<uInt>(out.size());
  // deflateBound guarantees one call with Z_FINISH completes.
  if (deflate(&s.z, Z_FINISH) != Z_STREAM_END) return common::Status::Internal("gzip: deflate failed");
  out.resize(s.z.total_out);
  return out;
}

}  // namespace http
