#include "json_value.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "kernel/template/format.h"

namespace quillon_render {
namespace {

class JsonParser {
 public:
  JsonParser(std::string_view s, ObjectMode mode) : s_(s), mode_(mode) {}

  common::Result<tmpl::Value> Run() {
    // Editors on Windows like to start UTF-8 files with a byte-order mark.
    if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    tmpl::Value v;
    if (!ParseValue(&v, 0)) return Error();
    SkipSpace();
    if (pos_ != s_.size()) {
      msg_ = "unexpected data after the value";
      return Error();
    }
    return v;
  }

 private:
  common::Status Error() const {
    size_t line = 1, col = 1;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    return common::Status::Invalid("json: line " + std::to_string(line) + " column " + std::to_string(col) + ": " +
                                   msg_);
  }
  bool Fail(const char* m) {
    msg_ = m;
    return false;
  }
  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  bool Literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return Fail("invalid literal");
    pos_ += word.size();
    return true;
  }

  bool ParseValue(tmpl::Value* out, int depth) {
    if (depth > kMaxJsonDepth) return Fail("nesting too deep");
    SkipSpace();
    if (pos_ >= s_.size()) return Fail("unexpected end of input");
    char c = s_[pos_];
    switch (c) {
      case '{': return ParseObject(out, depth);
      case '[': {
        ++pos_;
        std::vector<tmpl::Value> items;
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          *out = tmpl::Value::List(std::move(items));
          return true;
        }
        while (true) {
          tmpl::Value v;
          if (!ParseValue(&v, depth + 1)) return false;
          items.push_back(std::move(v));
          SkipSpace();
          if (pos_ < s_.size() && s_[pos_] == ',') {
            ++pos_;
            continue;
          }
          if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            break;
          }
          return Fail("expected ',' or ']'");
        }
        *out = tmpl::Value::List(std::move(items));
        return true;
      }
      case '"': {
        std::string s;
        if (!ParseString(&s)) return false;
        *out = tmpl::Value(std::move(s));
        return true;
      }
      case 't': *out = tmpl::Value(true); return Literal("true");
      case 'f': *out = tmpl::Value(false); return Literal("false");
      case 'n': *out = tmpl::Value(); return Literal("null");
      default: return ParseNumber(out);
    }
  }

  bool ParseObject(tmpl::Value* out, int depth) {
    ++pos_;
    std::vector<tmpl::Value::Field> fields;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
    } else {
      while (true) {
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != '"') return Fail("expected a string key");
        std::string key;
        if (!ParseString(&key)) return false;
        SkipSpace();
        if (pos_ >= s_.size() || s_[pos_] != ':') return Fail("expected ':'");
        ++pos_;
        tmpl::Value v;
        if (!ParseValue(&v, depth + 1)) return false;
        fields.emplace_back(std::move(key), std::move(v));
        SkipSpace();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == '}') {
          ++pos_;
          break;
        }
        return Fail("expected ',' or '}'");
      }
    }
    if (mode_ == ObjectMode::kGoMaps) {
      *out = tmpl::Value::Map(std::move(fields));
      return true;
    }
    if (fields.size() == 1 && fields[0].first == "$html") {
      if (!fields[0].second.is_string()) return Fail("\"$html\" needs a string");
      *out = tmpl::Value::Html(fields[0].second.str());
      return true;
    }
    bool record = true;
    if (mode_ == ObjectMode::kStructOrMap) {
      record = !fields.empty();
      for (const auto& f : fields) {
        if (f.first.empty() || f.first[0] < 'A' || f.first[0] > 'Z') record = false;
      }
    }
    *out = record ? tmpl::Value::Record(std::move(fields)) : tmpl::Value::Map(std::move(fields));
    return true;
  }

  bool Hex4(uint32_t* v) {
    if (pos_ + 4 > s_.size()) return Fail("bad \\u escape");
    *v = 0;
    for (int i = 0; i < 4; ++i) {
      char h = s_[pos_++];
      int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
      if (d < 0) return Fail("bad \\u escape");
      *v = *v * 16 + static_cast<uint32_t>(d);
    }
    return true;
  }

  bool ParseString(std::string* out) {
    ++pos_;  // opening quote
    while (true) {
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char c = s_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail("control character in string");
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return Fail("unterminated string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(&cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00 && s_.substr(pos_, 2) == "\\u") {
            size_t save = pos_;
            pos_ += 2;
            uint32_t lo;
            if (!Hex4(&lo)) return false;
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              pos_ = save;
              cp = 0xFFFD;
            }
          } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
          }
          tmpl::AppendRune(cp, out);
          break;
        }
        default: return Fail("bad escape in string");
      }
    }
  }

  bool ParseNumber(tmpl::Value* out) {
    size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    if (pos_ >= s_.size() || s_[pos_] < '0' || s_[pos_] > '9') return Fail("invalid value");
    bool integral = true;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c >= '0' && c <= '9') {
        ++pos_;
      } else if (c == '.' || c == 'e' || c == 'E' || ((c == '+' || c == '-') && (s_[pos_ - 1] == 'e' || s_[pos_ - 1] == 'E'))) {
        integral = false;
        ++pos_;
      } else {
        break;
      }
    }
    std::string_view text = s_.substr(start, pos_ - start);
    if (integral && mode_ != ObjectMode::kGoMaps) {
      int64_t i;
      auto r = std::from_chars(text.data(), text.data() + text.size(), i);
      if (r.ec == std::errc() && r.ptr == text.data() + text.size()) {
        *out = tmpl::Value(i);
        return true;
      }
    }
    std::string copy(text);
    char* end = nullptr;
    double d = std::strtod(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return Fail("invalid number");
    *out = tmpl::Value(d);
    return true;
  }

  std::string_view s_;
  ObjectMode mode_;
  size_t pos_ = 0;
  std::string msg_;
};

}  // namespace

common::Result<tmpl::Value> ParseJson(std::string_view text, ObjectMode mode) {
  return JsonParser(text, mode).Run();
}

}  // namespace quillon_render
