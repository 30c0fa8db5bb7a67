#include "kernel/spider/body_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "common/text.h"

namespace quillon {
namespace {

using common::Result;
using common::Status;

constexpr int kGzipWindowBits = 16 + MAX_WBITS;
constexpr int kZlibWindowBits = MAX_WBITS;
constexpr int kRawWindowBits = -MAX_WBITS;
constexpr size_t kChunk = 64 * 1024;

bool HasGzipSignature(std::string_view s) {
  return s.size() >= 2 && static_cast<unsigned char>(s[0]) == 0x1f && static_cast<unsigned char>(s[1]) == 0x8b;
}

// A z_stream that is always ended.
class Inflater {
 public:
  explicit Inflater(int window_bits) { ok_ = inflateInit2(&z_, window_bits) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  bool ok() const { return ok_; }
  z_stream* get() { return &z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

enum class Outcome { kDone, kCorrupt, kTooLarge, kTruncated };

// Inflates `in` with the given window bits into *out. With `members`, gzip
// members that follow one another are all read (a gzip file may hold several);
// bytes after the last one that do not start another member are ignored.
Outcome InflateAll(std::string_view in, int window_bits, bool members, size_t max_bytes, std::string* out,
                   bool* produced_any) {
  Inflater inf(window_bits);
  if (!inf.ok()) return Outcome::kCorrupt;
  z_stream* z = inf.get();
  z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z->avail_in = static_cast<uInt>(in.size());
  std::vector<char> buf(kChunk);
  *produced_any = false;
  while (true) {
    z->next_out = reinterpret_cast<Bytef*>(buf.data());
    z->avail_out = static_cast<uInt>(buf.size());
    const int rc = inflate(z, Z_NO_FLUSH);
    const size_t got = buf.size() - z->avail_out;
    if (got > 0) {
      *produced_any = true;
      if (out->size() + got > max_bytes) return Outcome::kTooLarge;
      out->append(buf.data(), got);
    }
    if (rc == Z_STREAM_END) {
      const std::string_view rest(reinterpret_cast<const char*>(z->next_in), z->avail_in);
      if (!members || !HasGzipSignature(rest)) return Outcome::kDone;
      if (inflateReset(z) != Z_OK) return Outcome::kCorrupt;
      continue;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR) {
      // No progress possible: either output room (never, we give a fresh
      // buffer each round) or input is missing.
      return z->avail_in == 0 ? Outcome::kTruncated : Outcome::kCorrupt;
    }
    return Outcome::kCorrupt;  // Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR
  }
}

Status FromOutcome(Outcome o, std::string_view what, size_t max_bytes) {
  switch (o) {
    case Outcome::kDone:
      return Status::Ok();
    case Outcome::kTooLarge:
      return Status::Invalid(std::string(what) + ": decoded body passes " + std::to_string(max_bytes) + " bytes");
    case Outcome::kTruncated:
      return Status::IoError(std::string(what) + ": truncated stream");
    case Outcome::kCorrupt:
      break;
  }
  return Status::IoError(std::string(what) + ": corrupt stream");
}

Result<std::string> Gunzip(std::string_view in, size_t max_bytes) {
  std::string out;
  bool any = false;
  Status s = FromOutcome(InflateAll(in, kGzipWindowBits, /*members=*/true, max_bytes, &out, &any), "gzip", max_bytes);
  if (!s.ok()) return s;
  return out;
}

// "deflate" means a zlib stream by the standard; some servers send raw
// deflate instead. A zlib stream is tried first; if it is refused before any
// output, the body is read as raw deflate.
Result<std::string> Inflate(std::string_view in, size_t max_bytes) {
  std::string out;
  bool any = false;
  Outcome o = InflateAll(in, kZlibWindowBits, /*members=*/false, max_bytes, &out, &any);
  if (o == Outcome::kCorrupt && !any) {
    out.clear();
    o = InflateAll(in, kRawWindowBits, /*members=*/false, max_bytes, &out, &any);
  }
  Status s = FromOutcome(o, "deflate", max_bytes);
  if (!s.ok()) return s;
  return out;
}

std::string Lower(std::string_view s) {
  std::string r(s);
  std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return r;
}

}  // namespace

Result<std::string> DecodeBody(std::string_view body, std::string_view content_encoding, size_t max_bytes) {
  std::string text(body);
  bool gunzipped = false;
  // Codings are listed in the order they were applied; undo them from the last.
  std::vector<std::string> codings = common::SplitAny(content_encoding, {","});
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    const std::string coding = Lower(common::TrimWhitespace(*it));
    if (coding == "gzip" || coding == "x-gzip") {
      // A body labelled gzip without the signature is taken as it stands;
      // servers mislabel plain pages more often than they corrupt streams.
      if (!HasGzipSignature(text)) continue;
      auto r = Gunzip(text, max_bytes);
      if (!r.ok()) return r.status();
      text = std::move(r).value();
      gunzipped = true;
    } else if (coding == "deflate") {
      auto r = Inflate(text, max_bytes);
      if (!r.ok()) return r.status();
      text = std::move(r).value();
    }
    // identity, and codings never asked for, leave the bytes alone.
  }
  if (!gunzipped && HasGzipSignature(text)) {
    auto r = Gunzip(text, max_bytes);
    if (!r.ok()) return r.status();
    text = std::move(r).value();
  }
  if (text.size() > max_bytes) {
    return Status::Invalid("body passes " + std::to_string(max_bytes) + " bytes");
  }
  return text;
}

}  // namespace quillon
