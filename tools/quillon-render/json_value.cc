#include "json_value.h"

#include <cstdlib>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/text.h"

namespace quillon_render {
namespace {

using nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The code unit of a "\uXXXX" escape at s[pos] (pos at the backslash), or -1.
long EscapedUnit(std::string_view s, size_t pos) {
  if (pos + 6 > s.size() || s[pos] != '\\' || s[pos + 1] != 'u') return -1;
  for (size_t k = pos + 2; k < pos + 6; ++k) {
    if (!IsHex(s[k])) return -1;
  }
  return std::strtol(std::string(s.substr(pos + 2, 4)).c_str(), nullptr, 16);
}

// What Go's encoding/json accepts and the JSON library refuses, rewritten
// into what Go makes of it, so both read the same data: bytes that are not
// UTF-8 and \u escapes of a lone surrogate are U+FFFD.
std::string AsGoReadsIt(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (size_t pos = 0; pos < s.size();) {
    const char c = s[pos];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const size_t start = pos;
      const char32_t cp = common::Utf8Next(s, &pos);
      if (cp == 0xFFFD && pos - start == 1) {
        common::AppendUtf8(0xFFFD, &out);
      } else {
        out.append(s.substr(start, pos - start));
      }
      continue;
    }
    if (!in_string) {
      if (c == '"') in_string = true;
      out.push_back(c);
      ++pos;
      continue;
    }
    if (c == '"') in_string = false;
    if (c != '\\') {
      out.push_back(c);
      ++pos;
      continue;
    }
    const long unit = EscapedUnit(s, pos);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      const long low = EscapedUnit(s, pos + 6);
      if (unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
        out.append(s.substr(pos, 12));
        pos += 12;
      } else {
        out += "\\uFFFD";
        pos += 6;
      }
      continue;
    }
    // Any other escape: the backslash and the character after it.
    out.append(s.substr(pos, 2));
    pos += 2;
  }
  return out;
}

// Builds template values from the library's reading events.
class ValueBuilder : public nlohmann::json_sax<json> {
 public:
  explicit ValueBuilder(ObjectMode mode) : mode_(mode) {}

  bool null() override { return Add(tmpl::Value()); }
  bool boolean(bool b) override { return Add(tmpl::Value(b)); }
  // The library reports a number without fraction or exponent as an integer
  // when it fits in 64 bits (signed, or unsigned when positive), and as a
  // float otherwise.
  bool number_integer(number_integer_t n) override { return Add(tmpl::Value(int64_t{n})); }
  bool number_unsigned(number_unsigned_t n) override {
    if (n <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Add(tmpl::Value(static_cast<int64_t>(n)));
    }
    return Add(tmpl::Value(static_cast<double>(n)));
  }
  bool number_float(number_float_t d, const string_t&) override { return Add(tmpl::Value(d)); }
  bool string(string_t& s) override { return Add(tmpl::Value(std::move(s))); }
  bool binary(binary_t&) override { return Fail("binary values are not JSON"); }

  bool start_object(std::size_t) override { return Open(/*object=*/true); }
  bool key(string_t& k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override {
    Frame frame = std::move(open_.back());
    open_.pop_back();
    auto object = MakeObject(std::move(frame.fields));
    if (!object) return false;
    return Add(std::move(*object));
  }
  bool start_array(std::size_t) override { return Open(/*object=*/false); }
  bool end_array() override {
    Frame frame = std::move(open_.back());
    open_.pop_back();
    return Add(tmpl::Value::List(std::move(frame.items)));
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // The library's text reads "[json.exception.parse_error.101] parse error
    // at line 1, column 5: why"; keep where and why.
    std::string what = e.what();
    const size_t at = what.find(" at line ");
    msg_ = at == std::string::npos ? what : what.substr(at + 4);
    return false;
  }

  const std::string& message() const { return msg_; }
  tmpl::Value Take() { return std::move(result_); }

 private:
  struct Frame {
    bool object = false;
    std::string key;
    std::vector<tmpl::Value::Field> fields;
    std::vector<tmpl::Value> items;
  };

  bool Fail(std::string m) {
    msg_ = std::move(m);
    return false;
  }

  bool Open(bool object) {
    if (open_.size() >= static_cast<size_t>(kMaxJsonDepth)) return Fail("nesting too deep");
    open_.push_back({object, {}, {}, {}});
    return true;
  }

  bool Add(tmpl::Value v) {
    if (open_.empty()) {
      result_ = std::move(v);
    } else if (open_.back().object) {
      open_.back().fields.emplace_back(std::move(open_.back().key), std::move(v));
    } else {
      open_.back().items.push_back(std::move(v));
    }
    return true;
  }

  std::optional<tmpl::Value> MakeObject(std::vector<tmpl::Value::Field> fields) {
    if (fields.size() == 1 && fields[0].first == "$html") {
      if (!fields[0].second.is_string()) {
        Fail("\"$html\" needs a string");
        return std::nullopt;
      }
      return tmpl::Value::Html(fields[0].second.str());
    }
    if (mode_ == ObjectMode::kGoMaps) return tmpl::Value::Map(std::move(fields));
    bool record = true;
    if (mode_ == ObjectMode::kStructOrMap) {
      record = !fields.empty();
      for (const auto& f : fields) {
        if (f.first.empty() || f.first[0] < 'A' || f.first[0] > 'Z') record = false;
      }
    }
    return record ? tmpl::Value::Record(std::move(fields)) : tmpl::Value::Map(std::move(fields));
  }

  const ObjectMode mode_;
  std::vector<Frame> open_;
  tmpl::Value result_;
  std::string msg_;
};

}  // namespace

common::Result<tmpl::Value> ParseJson(std::string_view text, ObjectMode mode) {
  // Editors on Windows like to start UTF-8 files with a byte-order mark.
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) text.remove_prefix(kByteOrderMark.size());
  const std::string input = AsGoReadsIt(text);
  ValueBuilder builder(mode);
  if (!json::sax_parse(input, &builder)) return common::Status::Invalid("json: " + builder.message());
  return builder.Take();
}

}  // namespace quillon_render
