/*
 * Parses JSON text by recursive descent into a tree of Value objects, and writes string literals
 * for the encoders. Parse builds a Reader whose Document reads one value and then demands the end
 * of the text. ReadValue chooses the reading method from the next character, and ReadArray and
 * ReadObject call back into it one level deeper. The reading methods share the cursor pos_, which
 * only moves forward, so a failed Reader cannot be resumed; the first error goes up through the
 * callers unchanged.
 */
#include "manager/core/cloud/json_text.h"

#include <cstdio>

#include "common/text.h"

namespace cloud::json {
namespace {

using common::Result;
using common::Status;

// Holds only a view, so the text must outlive the reader; the Value it returns owns copies of its
// strings. Made for a single Document() call, since nothing sets pos_ back to the start.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Result<Value> Document() {
    Value v;
    Status st = ReadValue(&v, 0);
    if (!st.ok()) return st;
    SkipSpace();
    // Without this check "1 2" would pass as 1: the value ends at byte 1, the space is skipped,
    // and byte 2 is still unread.
    if (pos_ != s_.size()) return Error("text after the value");
    return v;
  }

 private:
  Status Error(std::string_view what) const {
    return Status::Invalid("json: " + std::string(what) + " at byte " + std::to_string(pos_));
  }

  void SkipSpace() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }

  // Moves past `word` only on a full match, so a caller can try one word after another from the
  // same place. Near the end of the text substr returns a shorter piece, which compares unequal.
  bool Consume(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  // `depth` is the number of arrays and objects around this value, 0 for the outermost. With
  // kMaxDepth 16, a seventeenth nested array is still read at depth 16, but an element in it would
  // be at depth 17 and is refused.
  Status ReadValue(Value* v, int depth) {
    if (depth > kMaxDepth) return Error("nesting too deep");
    SkipSpace();
    if (pos_ >= s_.size()) return Error("unexpected end");
    const char c = s_[pos_];
    if (c == '{') return ReadObject(v, depth);
    if (c == '[') return ReadArray(v, depth);
    if (c == '"') {
      v->kind = Value::Kind::kString;
      return ReadString(&v->text);
    }
    // The character after the word is not looked at here: "nullx" reads as null, and the x is then
    // refused by whoever reads on, as text after the value or as a missing separator.
    if (Consume("null")) {
      v->kind = Value::Kind::kNull;
      return Status::Ok();
    }
    if (Consume("true")) {
      v->kind = Value::Kind::kBool;
      v->boolean = true;
      return Status::Ok();
    }
    if (Consume("false")) {
      v->kind = Value::Kind::kBool;
      v->boolean = false;
      return Status::Ok();
    }
    if (c == '-' || (c >= '0' && c <= '9')) return ReadNumber(v);
    return Error("unexpected character");
  }

  // The caller has already seen a minus or a digit at pos_. The number is only checked for shape
  // and never converted, so "-1.50e+3" keeps its exact spelling and loses no precision.
  Status ReadNumber(Value* v) {
    const size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    // Tells whether at least one digit was passed, which is what refuses "-", "1." and "1e".
    auto digits = [&] {
      const size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (!digits()) return Error("bad number");
    if (pos_ < s_.size() && s_[pos_] == '.') {
      ++pos_;
      if (!digits()) return Error("bad number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      if (!digits()) return Error("bad number");
    }
    v->kind = Value::Kind::kNumber;
    v->text = std::string(s_.substr(start, pos_ - start));
    return Status::Ok();
  }

  Status ReadHex4(char32_t* out) {
    // Checked once up front so that the four reads below stay inside the text.
    if (pos_ + 4 > s_.size()) return Error("bad \\u escape");
    char32_t cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[pos_++];
      // Each digit adds four bits at the low end: "00e9" ends as 0xE9.
      cp <<= 4;
      if (h >= '0' && h <= '9') cp |= static_cast<char32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') cp |= static_cast<char32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') cp |= static_cast<char32_t>(h - 'A' + 10);
      else return Error("bad \\u escape");
    }
    *out = cp;
    return Status::Ok();
  }

  // Must be called with pos_ on the opening quote, and leaves it just after the closing one. `out`
  // is cleared first; after an error it may hold the part decoded so far.
  Status ReadString(std::string* out) {
    ++pos_;  // the opening quote
    out->clear();
    while (true) {
      if (pos_ >= s_.size()) return Error("unterminated string");
      const char c = s_[pos_++];
      if (c == '"') return Status::Ok();
      // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would
      // otherwise be negative and count as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return Error("control character in string");
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) return Error("unterminated string");
      const char e = s_[pos_++];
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
          char32_t cp = 0;
          Status st = ReadHex4(&cp);
          if (!st.ok()) return st;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            // A high surrogate must be followed by its low half.
            char32_t low = 0;
            if (!Consume("\\u")) return Error("lone surrogate");
            st = ReadHex4(&low);
            if (!st.ok()) return st;
            if (low < 0xDC00 || low > 0xDFFF) return Error("lone surrogate");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return Error("lone surrogate");
          }
          common::AppendUtf8(cp, out);
          break;
        }
        default:
          return Error("bad escape");
      }
    }
  }

  Status ReadArray(Value* v, int depth) {
    ++pos_;
    v->kind = Value::Kind::kArray;
    SkipSpace();
    // The empty array is settled here because the loop demands a value after the bracket and after
    // each comma; that also refuses "[1,]", where ReadValue meets the closing bracket.
    if (pos_ < s_.size() && s_[pos_] == ']') {
      ++pos_;
      return Status::Ok();
    }
    while (true) {
      Value item;
      Status st = ReadValue(&item, depth + 1);
      if (!st.ok()) return st;
      v->items.push_back(std::move(item));
      SkipSpace();
      if (pos_ >= s_.size()) return Error("unterminated array");
      const char c = s_[pos_++];
      if (c == ']') return Status::Ok();
      if (c != ',') return Error("expected , or ]");
    }
  }

  Status ReadObject(Value* v, int depth) {
    ++pos_;
    v->kind = Value::Kind::kObject;
    SkipSpace();
    if (pos_ < s_.size() && s_[pos_] == '}') {
      ++pos_;
      return Status::Ok();
    }
    while (true) {
      SkipSpace();
      // Reached after the opening brace and after each comma, so a trailing comma as in {"a":1,}
      // is refused here.
      if (pos_ >= s_.size() || s_[pos_] != '"') return Error("expected a member name");
      std::string name;
      Status st = ReadString(&name);
      if (!st.ok()) return st;
      SkipSpace();
      if (pos_ >= s_.size() || s_[pos_] != ':') return Error("expected :");
      ++pos_;
      Value member;
      st = ReadValue(&member, depth + 1);
      if (!st.ok()) return st;
      // A repeated name is not an error: both members are kept in order, and Find returns the
      // earlier one.
      v->members.emplace_back(std::move(name), std::move(member));
      SkipSpace();
      if (pos_ >= s_.size()) return Error("unterminated object");
      const char c = s_[pos_++];
      if (c == '}') return Status::Ok();
      if (c != ',') return Error("expected , or }");
    }
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

// A linear search. On a Value that is not an object `members` is empty, so the answer is nullptr.
// The pointer refers into this Value and must not be used after it is changed or destroyed.
const Value* Value::Find(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

common::Result<Value> Parse(std::string_view text) { return Reader(text).Document(); }

void AppendString(std::string* out, std::string_view s) {
  out->push_back('"');
  for (const char c : s) {
    switch (c) {
      case '"': *out += "\\\""; break;
      case '\\': *out += "\\\\"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      case '\t': *out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          // The escape takes six characters and the closing NUL, which fits in the eight bytes.
          // The inner cast keeps the value from being sign-extended.
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          *out += buf;
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

}  // namespace cloud::json
