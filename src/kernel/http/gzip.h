// Response compression: which answers are worth it, and the compression.
// Whether a client takes gzip is read with the request (net::AcceptsGzip).
#pragma once

#include <string>
#include <string_view>

#include "common/status.h"

namespace http {

// True for content types worth compressing (text, scripts, JSON, SVG).
bool IsCompressible(std::string_view content_type);

// `data` as a gzip stream.
common::Result<std::string> GzipCompress(std::string_view data);

}  // namespace http
