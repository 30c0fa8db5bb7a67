/*
 * Turns requests and result tables into JSON bodies and back. The encoders put the text together
 * by hand and leave the quoting to json::AppendString; the decoders run json::Parse and check the
 * shape of the tree as they copy it, so a malformed body gives an error and never a half-filled
 * result. ColumnIndex and Text then look up cells of a table by column name.
 */
#include "manager/core/cloud/wire_format.h"

#include <strings.h>

#include "common/text.h"
#include "manager/core/cloud/json_text.h"

namespace cloud {

using common::Result;
using common::Status;

// Mode kOpen with command c gives {"mode":"open","command":"c"}; any other mode is written as
// "execute".
std::string EncodeRequest(const WireRequest& request) {
  std::string out = "{\"mode\":";
  json::AppendString(&out, request.mode == CommandMode::kOpen ? "open" : "execute");
  out += ",\"command\":";
  json::AppendString(&out, request.command);
  out += '}';
  return out;
}

// Members other than the two are ignored, and an empty command text is accepted. The mode must
// match in exact lower case.
Result<WireRequest> DecodeRequest(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok()) return doc.status();
  if (!doc->is_object()) return Status::Invalid("request: not a JSON object");
  const json::Value* mode = doc->Find("mode");
  const json::Value* command = doc->Find("command");
  if (mode == nullptr || !mode->is_string()) return Status::Invalid("request: no \"mode\" text");
  if (command == nullptr || !command->is_string()) return Status::Invalid("request: no \"command\" text");
  WireRequest request;
  if (mode->text == "open") {
    request.mode = CommandMode::kOpen;
  } else if (mode->text == "execute") {
    request.mode = CommandMode::kExecute;
  } else {
    return Status::Invalid("request: \"mode\" must be \"open\" or \"execute\"");
  }
  request.command = command->text;
  return request;
}

int CloudTable::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i) {
    // The lengths are compared first because strncasecmp looks only at the given number of
    // characters: without that, "id" would match a column "idx". When two columns share a name,
    // the first wins.
    if (columns[i].size() == name.size() && ::strncasecmp(columns[i].data(), name.data(), name.size()) == 0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// An unknown column, a row past the end and a null cell all give the empty string; a caller that
// must tell them apart has to look at `rows`. Each row must be as wide as `columns`, which
// DecodeTable ensures for the tables it returns.
std::string CloudTable::Text(size_t row, std::string_view column) const {
  const int i = ColumnIndex(column);
  if (i < 0 || row >= rows.size()) return std::string();
  const auto& v = rows[row][static_cast<size_t>(i)];
  return v ? *v : std::string();
}

std::string EncodeTable(const CloudTable& table) {
  std::string out = "{\"columns\":[";
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (i) out += ',';
    json::AppendString(&out, table.columns[i]);
  }
  out += "],\"rows\":[";
  for (size_t r = 0; r < table.rows.size(); ++r) {
    if (r) out += ',';
    out += '[';
    for (size_t i = 0; i < table.rows[r].size(); ++i) {
      if (i) out += ',';
      // Null is written as a bare word so that it stays distinct from an empty text, which becomes
      // "".
      if (table.rows[r][i]) {
        json::AppendString(&out, *table.rows[r][i]);
      } else {
        out += "null";
      }
    }
    out += ']';
  }
  out += "],\"record_count\":";
  out += std::to_string(table.record_count());
  out += '}';
  return out;
}

Result<CloudTable> DecodeTable(std::string_view body) {
  auto doc = json::Parse(body);
  if (!doc.ok()) return doc.status();
  // A body that is not an object leaves all three pointers null, so the check below refuses it
  // too.
  const json::Value* columns = doc->is_object() ? doc->Find("columns") : nullptr;
  const json::Value* rows = doc->is_object() ? doc->Find("rows") : nullptr;
  const json::Value* count = doc->is_object() ? doc->Find("record_count") : nullptr;
  if (columns == nullptr || !columns->is_array() || rows == nullptr || !rows->is_array()) {
    return Status::Invalid("answer: no columns and rows");
  }
  CloudTable table;
  for (const auto& c : columns->items) {
    if (!c.is_string()) return Status::Invalid("answer: a column name is not a text");
    table.columns.push_back(c.text);
  }
  for (const auto& r : rows->items) {
    // Equal width is what lets Text use a column index on a row without a further check.
    if (!r.is_array() || r.items.size() != table.columns.size()) {
      return Status::Invalid("answer: a row does not match the columns");
    }
    std::vector<std::optional<std::string>> row;
    row.reserve(r.items.size());
    for (const auto& v : r.items) {
      if (v.is_null()) {
        row.emplace_back(std::nullopt);
      } else if (v.is_string() || v.kind == json::Value::Kind::kNumber) {
        // A number is stored as it was written, so 1.50 stays "1.50"; EncodeTable would send it
        // back as a quoted text. Booleans, arrays and objects are refused.
        row.emplace_back(v.text);
      } else {
        return Status::Invalid("answer: a value is neither text nor null");
      }
    }
    table.rows.push_back(std::move(row));
  }
  // Compared last, once the table holds all its rows, so that a body whose stated count differs
  // from what it carries is refused.
  if (count == nullptr || count->kind != json::Value::Kind::kNumber ||
      common::ParseDecimal(count->text) != table.record_count()) {
    return Status::Invalid("answer: record_count does not match the rows");
  }
  return table;
}

}  // namespace cloud
