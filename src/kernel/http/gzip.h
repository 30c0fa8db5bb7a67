// Response compression: whether a client takes gzip, and the compression.
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace http {

// True when an Accept-Encoding header value lists gzip (or "*") with a
// quality above zero: "gzip", "deflate, gzip;q=0.5", "*". "gzip;q=0" and
// "identity" do not count.
bool AcceptsGzip(std::string_view accept_encoding);

// True for content types worth compressing (text, scripts, JSON, SVG).
bool IsCompressible(std::string_view content_type);

// `data` as a gzip stream.
common::Result<std::string> GzipCompress(std::string_view data);

}  // namespace http
