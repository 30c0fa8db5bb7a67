// Conditional requests on cached pages: whether the client's copy is still
// the page we would send, so the answer can be 304 without a body.
//
// If-None-Match wins over If-Modified-Since when both are sent (as HTTP
// says); tags compare weakly (W/"x" matches "x"), "*" matches any page.
#pragma once

#include <ctime>
#include <string_view>

#include "kernel/http/request.h"

namespace quillon {

// True when a list of entity tags (an If-None-Match value) holds `etag`.
bool EtagListMatches(std::string_view list, std::string_view etag);

// True when the request's validators say its copy of a page with this tag
// and date is current.
bool NotModified(const http::Request& request, std::string_view etag, std::time_t modified);

}  // namespace quillon
