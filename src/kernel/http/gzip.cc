#include "kernel/http/gzip.h"

#include <zlib.h>

#include <memory>

namespace http {

namespace {

// Fast settings: pages are small and assembled per request, so a cheap level
// keeps the CPU per page low while still shrinking HTML several times.
constexpr int kLevel = 4;
constexpr int kGzipWindowBits = 15 + 16;  // +16: gzip header and trailer
constexpr int kMemLevel = 8;

struct DeflateStream {
  z_stream z{};
  bool open = false;
  ~DeflateStream() {
    if (open) deflateEnd(&z);
  }
};

}  // namespace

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
