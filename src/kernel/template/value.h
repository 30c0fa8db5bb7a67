// Value: the data handed to templates.
//
// One small type covers what pages need: null, bool, integer, float, text,
// trusted HTML, list, record (named fields in their given order, looked up
// by exact name, like a struct) and map (string keys, iterated in sorted key
// order). Payloads are immutable and shared, so copying a Value is cheap and
// one list can be placed under several keys or handed to many threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tmpl {

enum class Kind : uint8_t { kNull, kBool, kInt, kFloat, kText, kHtml, kList, kRecord, kMap };

class Value {
 public:
  using Field = std::pair<std::string, Value>;

  Value() : kind_(Kind::kNull), i_(0) {}                // null
  Value(bool b) : kind_(Kind::kBool), i_(b ? 1 : 0) {}  // NOLINT: implicit by design
  Value(int64_t i) : kind_(Kind::kInt), i_(i) {}        // NOLINT
  Value(int i) : kind_(Kind::kInt), i_(i) {}            // NOLINT
  // Other integer types (long long, size_t, ...) become integers too.
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, int> &&
                                             !std::is_same_v<T, int64_t>,
                                         int> = 0>
  Value(T i) : kind_(Kind::kInt), i_(static_cast<int64_t>(i)) {}  // NOLINT
  Value(double d) : kind_(Kind::kFloat), d_(d) {}                 // NOLINT
  Value(std::string s);                                           // NOLINT
  Value(const char* s) : Value(std::string(s)) {}                 // NOLINT
  Value(std::string_view s) : Value(std::string(s)) {}            // NOLINT

  // Trusted HTML: written unescaped in HTML text, handled by the escapers
  // elsewhere as they handle markup known to be safe.
  static Value Html(std::string s);
  static Value List(std::vector<Value> items);
  // Fields are looked up by exact, case-sensitive name; a missing field is an
  // execution error, as for a struct.
  static Value Record(std::vector<Field> fields);
  // Keys are kept sorted (the last of duplicate keys wins); a missing key
  // yields null.
  static Value Map(std::vector<Field> entries);

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  // Text or trusted HTML: both are strings to the template language.
  bool is_string() const { return kind_ == Kind::kText || kind_ == Kind::kHtml; }

  bool bool_value() const { return i_ != 0; }
  int64_t int_value() const { return i_; }
  double float_value() const { return d_; }
  // Valid for kText and kHtml.
  const std::string& str() const { return *static_cast<const std::string*>(p_.get()); }
  // Valid for kList.
  const std::vector<Value>& list() const { return *static_cast<const std::vector<Value>*>(p_.get()); }
  // Valid for kRecord (in order) and kMap (sorted by key).
  const std::vector<Field>& fields() const { return *static_cast<const std::vector<Field>*>(p_.get()); }

  // The field or key `name` of a record or map; nullptr when absent or when
  // this is neither. Does not allocate.
  const Value* Find(std::string_view name) const;

  // Go's notion of truth: false, 0, null and empty text/list/map are false;
  // records are always true.
  bool Truth() const;

 private:
  Kind kind_;
  union {
    int64_t i_;
    double d_;
  };
  std::shared_ptr<const void> p_;
};

// The null value, for where a reference to one is handed out.
inline const Value kNull;

}  // namespace tmpl
