// A small JSON reader and writer for the cloud exchange's request and answer
// bodies. Numbers are kept as their text; strings are UTF-8 (\u escapes,
// surrogate pairs included, are decoded). Nesting depth and input size are the
// caller's to bound; the reader itself refuses nesting deeper than
// kMaxDepth so no input can exhaust the stack.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"

namespace cloud::json {

constexpr int kMaxDepth = 16;

struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string text;  // kString: the decoded text; kNumber: the number as written
  std::vector<Value> items;                            // kArray
  std::vector<std::pair<std::string, Value>> members;  // kObject, in order

  bool is_null() const { return kind == Kind::kNull; }
  bool is_string() const { return kind == Kind::kString; }
  bool is_array() const { return kind == Kind::kArray; }
  bool is_object() const { return kind == Kind::kObject; }
  // The first member of that name, or nullptr.
  const Value* Find(std::string_view name) const;
};

// The whole text must be one value (white space around it allowed).
common::Result<Value> Parse(std::string_view text);

// Appends `s` as a JSON string literal. Bytes are passed through; quotes,
// backslashes and control characters are escaped.
void AppendString(std::string* out, std::string_view s);

}  // namespace cloud::json
