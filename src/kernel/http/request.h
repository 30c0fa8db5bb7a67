// The kernel's pages speak the shared HTTP request and answer types
// (common/net/message.h); these names keep the pages' code short.
#pragma once

#include "common/net/message.h"

namespace http {

using net::FileBody;
using net::ParseQuery;
using net::PercentDecode;
using net::Request;
using net::Response;

}  // namespace http
