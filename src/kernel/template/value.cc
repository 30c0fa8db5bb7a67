/*
 * Builds the values that templates read and answers questions about them. A value is a kind_ tag
 * with an inline number or a payload behind p_, and copies share that payload. Find and Truth
 * choose how to read it by kind, so a factory must set both to match. Map sorts its entries, and
 * Find depends on that order.
 */
#include "kernel/template/value.h"

#include <algorithm>
#include <cstring>

namespace tmpl {

Value::Value(std::string s) : kind_(Kind::kText), i_(0), p_(std::make_shared<const std::string>(std::move(s))) {}

Value Value::Html(std::string s) {
  Value v(std::move(s));
  v.kind_ = Kind::kHtml;
  return v;
}

Value Value::List(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kList;
  v.p_ = std::make_shared<const std::vector<Value>>(std::move(items));
  return v;
}

// Duplicate names stay in; Find returns the first, whereas Map keeps the last.
Value Value::Record(std::vector<Field> fields) {
  Value v;
  v.kind_ = Kind::kRecord;
  v.p_ = std::make_shared<const std::vector<Field>>(std::move(fields));
  return v;
}

Value Value::Map(std::vector<Field> entries) {
  // Stability keeps equal keys in given order, so the last one given is also the last the loop
  // meets.
  std::stable_sort(entries.begin(), entries.end(), [](const Field& a, const Field& b) { return a.first < b.first; });
  // Keep the last of equal keys, as assigning them in turn into a map would.
  std::vector<Field> unique;
  unique.reserve(entries.size());
  for (auto& e : entries) {
    if (!unique.empty() && unique.back().first == e.first) {
      unique.back().second = std::move(e.second);
    } else {
      unique.push_back(std::move(e));
    }
  }
  Value v;
  v.kind_ = Kind::kMap;
  v.p_ = std::make_shared<const std::vector<Field>>(std::move(unique));
  return v;
}

const Value* Value::Find(std::string_view name) const {
  if (kind_ == Kind::kRecord) {
    // Records are small: a linear scan that rejects on length and first
    // byte before comparing the rest.
    for (const Field& f : fields()) {
      // Equal lengths bound the memcmp; the empty check keeps name[0] from being read on an empty
      // name.
      if (f.first.size() == name.size() && (name.empty() || f.first[0] == name[0]) &&
          std::memcmp(f.first.data(), name.data(), name.size()) == 0) {
        return &f.second;
      }
    }
    return nullptr;
  }
  if (kind_ == Kind::kMap) {
    const auto& fs = fields();
    // Finds the first key not less than `name`, which may be a different key, hence the equality
    // test.
    auto it = std::lower_bound(fs.begin(), fs.end(), name,
                               [](const Field& f, std::string_view n) { return std::string_view(f.first) < n; });
    if (it != fs.end() && it->first == name) return &it->second;
  }
  return nullptr;
}

bool Value::Truth() const {
  switch (kind_) {
    case Kind::kNull:
      return false;
    case Kind::kBool:
    case Kind::kInt:
      return i_ != 0;
    case Kind::kFloat:
      return d_ != 0;
    case Kind::kText:
    case Kind::kHtml:
      return !str().empty();
    case Kind::kList:
      return !list().empty();
    case Kind::kMap:
      return !fields().empty();
    case Kind::kRecord:
      // True even with no fields, unlike an empty map.
      return true;
  }
  return false;
}

}  // namespace tmpl
