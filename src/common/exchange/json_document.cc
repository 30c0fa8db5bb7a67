#include "common/exchange/json_document.h"

namespace exchange {

common::Result<nlohmann::json> ParseJsonDocument(std::string_view text) {
  bool too_deep = false;
  // The callback sees the depth of every value as it is read; a value past
  // the limit is dropped and the document refused below.
  auto guard = [&too_deep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > kMaxJsonDepth) too_deep = true;
    return !too_deep;
  };
  nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), guard, /*allow_exceptions=*/false);
  if (too_deep) return common::Status::Invalid("json: nesting too deep");
  if (doc.is_discarded()) return common::Status::Invalid("json: not a well-formed JSON text");
  return doc;
}

std::string JsonText(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace exchange
