// Base64 in its two alphabets: the standard one (with padding) for sealed
// keys, and the URL-safe one without padding that ACME's JOSE messages use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon::tls {

std::string Base64(std::string_view bytes);
std::optional<std::string> FromBase64(std::string_view text);
std::string Base64Url(std::string_view bytes);
std::optional<std::string> FromBase64Url(std::string_view text);

}  // namespace quillon::tls
