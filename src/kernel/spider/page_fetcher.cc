/*
 * Fetches one page per call through the shared HTTP client and hands the body back as it arrived,
 * together with its Content-Encoding. The limits are handed to the client once, at construction;
 * each Get then only escapes the address, adds the fixed headers and translates the client's
 * answer or failure into the spider's own types.
 */
#include "kernel/spider/page_fetcher.h"

#include <vector>

namespace quillon {
namespace {

using common::Result;
using common::Status;

bool NeedsEscape(unsigned char c) {
  if (c >= 0x80 || c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

net::ClientOptions ClientOptionsFor(const FetchOptions& fetch) {
  net::ClientOptions options;
  options.connect_timeout = fetch.connect_timeout;
  options.request_timeout = fetch.request_timeout;
  options.max_body_bytes = fetch.max_body_bytes;
  options.max_redirects = FetchOptions::kMaxRedirects;
  options.abandon = fetch.abandon;
  // The body is decoded by the spider itself (gzip by its signature too), so
  // libcurl must neither add its own Accept-Encoding nor decode.
  options.decode_content = false;
  // The spider sets no User-Agent of its own; the library's name stands in.
  options.user_agent = net::LibraryUserAgent();
  return options;
}

}  // namespace

std::string EncodeRequestUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (size_t i = 0; i < url.size(); ++i) {
    // Unsigned, because the value is split into two table indexes: byte 0xE4 gives 14 and 4, hence
    // "%E4", where a negative char would index before the table.
    const unsigned char c = static_cast<unsigned char>(url[i]);
    // The length test comes first, so the two look-aheads stay inside the view. "100%" becomes
    // "100%25" and "%2G" becomes "%252G", while "%20" is kept, so encoding an encoded address
    // again changes nothing.
    const bool stray_percent = c == '%' && !(i + 2 < url.size() && IsHex(url[i + 1]) && IsHex(url[i + 2]));
    if (NeedsEscape(c) || stray_percent) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

PageFetcher::PageFetcher(FetchOptions options) : options_(options), client_(ClientOptionsFor(options)) {}

PageFetcher::~PageFetcher() = default;

Result<HttpResponse> PageFetcher::Get(std::string_view url) {
  net::ClientRequest request;
  request.url = EncodeRequestUrl(url);
  request.headers = {std::string("Accept: ") + std::string(kAccept),
                     std::string("Accept-Encoding: ") + std::string(kAcceptEncoding),
                     std::string("Accept-Language: ") + std::string(kAcceptLanguage)};
  auto answer = client_.Send(request);
  if (!answer.ok()) {
    // This code is taken to mean that the body cap was passed and is reported with the limit;
    // other failures keep the client's message.
    if (answer.status().code() == common::StatusCode::kInvalidArgument) {
      return Status::Invalid("http: body passes " + std::to_string(options_.max_body_bytes) + " bytes");
    }
    return Status::IoError("http: " + answer.status().message());
  }
  HttpResponse response;
  // No HTTP status is turned into an error here, so callers must check it themselves.
  response.status = answer->status;
  response.content_encoding = std::move(answer->content_encoding);
  response.body = std::move(answer->body);
  return response;
}

}  // namespace quillon
