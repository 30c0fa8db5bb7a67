#include "common/exchange/wire_format.h"

#include <strings.h>

#include "common/exchange/json_document.h"

namespace cloud {

using common::Result;
using common::Status;
using nlohmann::json;

namespace {

// The member `name` of an object, or nullptr.
const json* Member(const json& doc, const char* name) {
  if (!doc.is_object()) return nullptr;
  auto it = doc.find(name);
  return it == doc.end() ? nullptr : &*it;
}

// A number in a table's row as the text it stands for.
std::string NumberText(const json& v) {
  if (v.is_number_integer())
    return v.is_number_unsigned() ? std::to_string(v.get<uint64_t>()) : std::to_string(v.get<int64_t>());
  return exchange::JsonText(v);
}

}  // namespace

std::string EncodeRequest(const WireRequest& request) {
  // Members in this order on the wire.
  nlohmann::ordered_json body;
  body["mode"] = request.mode == CommandMode::kOpen ? "open" : "execute";
  body["command"] = request.command;
  return body.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

Result<WireRequest> DecodeRequest(std::string_view body) {
  auto doc = exchange::ParseJsonDocument(body);
  if (!doc.ok()) return doc.status();
  if (!doc->is_object()) return Status::Invalid("request: not a JSON object");
  const json* mode = Member(*doc, "mode");
  const json* command = Member(*doc, "command");
  if (mode == nullptr || !mode->is_string()) return Status::Invalid("request: no \"mode\" text");
  if (command == nullptr || !command->is_string()) return Status::Invalid("request: no \"command\" text");
  WireRequest request;
  const auto& mode_text = mode->get_ref<const std::string&>();
  if (mode_text == "open") {
    request.mode = CommandMode::kOpen;
  } else if (mode_text == "execute") {
    request.mode = CommandMode::kExecute;
  } else {
    return Status::Invalid("request: \"mode\" must be \"open\" or \"execute\"");
  }
  request.command = command->get<std::string>();
  return request;
}

int CloudTable::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].size() == name.size() && ::strncasecmp(columns[i].data(), name.data(), name.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::string CloudTable::Text(size_t row, std::string_view column) const {
  const int i = ColumnIndex(column);
  if (i < 0 || row >= rows.size()) return std::string();
  const auto& v = rows[row][static_cast<size_t>(i)];
  return v ? *v : std::string();
}

std::string EncodeTable(const CloudTable& table) {
  nlohmann::ordered_json body;
  body["columns"] = table.columns;
  json rows = json::array();
  for (const auto& row : table.rows) {
    json values = json::array();
    for (const auto& v : row) values.push_back(v ? json(*v) : json(nullptr));
    rows.push_back(std::move(values));
  }
  body["rows"] = std::move(rows);
  body["record_count"] = table.record_count();
  return body.dump(-1, ' ', /*ensure_ascii=*/false, json::error_handler_t::replace);
}

Result<CloudTable> DecodeTable(std::string_view body) {
  auto doc = exchange::ParseJsonDocument(body);
  if (!doc.ok()) return doc.status();
  const json* columns = Member(*doc, "columns");
  const json* rows = Member(*doc, "rows");
  const json* count = Member(*doc, "record_count");
  if (columns == nullptr || !columns->is_array() || rows == nullptr || !rows->is_array()) {
    return Status::Invalid("answer: no columns and rows");
  }
  CloudTable table;
  for (const auto& c : *columns) {
    if (!c.is_string()) return Status::Invalid("answer: a column name is not a text");
    table.columns.push_back(c.get<std::string>());
  }
  for (const auto& r : *rows) {
    if (!r.is_array() || r.size() != table.columns.size()) {
      return Status::Invalid("answer: a row does not match the columns");
    }
    std::vector<std::optional<std::string>> row;
    row.reserve(r.size());
    for (const auto& v : r) {
      if (v.is_null()) {
        row.emplace_back(std::nullopt);
      } else if (v.is_string()) {
        row.emplace_back(v.get<std::string>());
      } else if (v.is_number()) {
        row.emplace_back(NumberText(v));
      } else {
        return Status::Invalid("answer: a value is neither text nor null");
      }
    }
    table.rows.push_back(std::move(row));
  }
  if (count == nullptr || !count->is_number_integer() || count->get<int64_t>() != table.record_count()) {
    return Status::Invalid("answer: record_count does not match the rows");
  }
  return table;
}

}  // namespace cloud
