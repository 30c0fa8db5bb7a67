// Turns the body of a result page, as it came over the wire, into page text.
//
// The spider asks for "gzip, deflate". A body that starts with the gzip
// signature is gunzipped whatever the headers say (some sites compress without
// saying so); a body whose Content-Encoding names deflate is inflated, whether
// it is a zlib stream (as the HTTP standard says) or raw deflate (as some
// servers send). Bytes are not converted to any other character set: pages
// are read as UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/status.h"

namespace quillon {

// Fails on a corrupt or truncated stream, and when the decoded text would pass
// `max_bytes` (a small compressed answer can expand a thousandfold).
common::Result<std::string> DecodeBody(std::string_view body, std::string_view content_encoding, size_t max_bytes);

}  // namespace quillon
