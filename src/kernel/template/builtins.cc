/*
 * Implements the template functions over arrays of already evaluated arguments and binds them to
 * names and ids in one constant table. A function either writes its result and returns true, or
 * fills the error, mostly through CallError, and returns false. The comparison functions share
 * Equal and Less, which signal refusal through a string that stays empty on success. Functions
 * that read args[0] or args[1] unconditionally rely on the caller having enforced the arity in
 * their table row.
 */
#include "kernel/template/builtins.h"

#include <array>
#include <cstdlib>
#include <utility>
#include <vector>

#include "kernel/template/escapers.h"
#include "kernel/template/format.h"

namespace tmpl {
namespace {

using Args = std::span<const Value* const>;

// Returns false so that a refusing function can fill the error and leave in one return statement.
bool CallError(BuiltinError* error, std::string text) {
  *error = {std::move(text), true};
  return false;
}

// Go's comparison classes: values of different classes never compare.
enum class Basic { kBool, kInt, kFloat, kString, kOther };

// Plain text and HTML share a class, so they compare by content alone. Lists, maps and null end up
// in kOther.
Basic BasicOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool:
      return Basic::kBool;
    case Kind::kInt:
      return Basic::kInt;
    case Kind::kFloat:
      return Basic::kFloat;
    case Kind::kText:
    case Kind::kHtml:
      return Basic::kString;
    default:
      return Basic::kOther;
  }
}

// Compares a and b for eq; false with *err set when Go would refuse.
bool Equal(const Value& a, const Value& b, std::string* err) {
  // Null has to be settled before the classes, since BasicOf would put it in kOther and have it
  // refused. Null equals null, and null against 5 is simply false without an error.
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  Basic ka = BasicOf(a), kb = BasicOf(b);
  if (ka == Basic::kOther || kb == Basic::kOther) {
    const Value& bad = ka == Basic::kOther ? a : b;
    std::string shown;
    AppendValue(bad, &shown);
    *err = "non-comparable type " + shown + ": " + TypeName(bad);
    return false;
  }
  // Numbers are not converted: 1 and 1.0 are kInt and kFloat, so comparing them is an error rather
  // than true.
  if (ka != kb) {
    *err = "incompatible types for comparison";
    return false;
  }
  switch (ka) {
    case Basic::kBool:
      return a.bool_value() == b.bool_value();
    case Basic::kInt:
      return a.int_value() == b.int_value();
    case Basic::kFloat:
      return a.float_value() == b.float_value();
    default:
      return a.str() == b.str();
  }
}

// Unlike Equal this has no null case, so null is refused along with lists, maps and bools. The
// false returned with *err set is no answer; callers must look at *err first. Texts are ordered
// bytewise, so "10" sorts before "9".
bool Less(const Value& a, const Value& b, std::string* err) {
  Basic ka = BasicOf(a), kb = BasicOf(b);
  if (ka == Basic::kOther || kb == Basic::kOther || ka == Basic::kBool || kb == Basic::kBool) {
    *err = "invalid type for comparison";
    return false;
  }
  if (ka != kb) {
    *err = "incompatible types for comparison";
    return false;
  }
  switch (ka) {
    case Basic::kInt:
      return a.int_value() < b.int_value();
    case Basic::kFloat:
      return a.float_value() < b.float_value();
    default:
      return a.str() < b.str();
  }
}

// Floats and numeric texts are not converted, and *i is left untouched on failure.
bool ToIndex(const Value& v, int64_t* i) {
  if (v.kind() != Kind::kInt) return false;
  *i = v.int_value();
  return true;
}

std::string BadIndexType(const Value& idx) {
  return std::string("cannot index slice/array with type ") + TypeName(idx);
}

bool Not(Args args, Value* result, BuiltinError*) {
  *result = Value(!args[0]->Truth());
  return true;
}

bool Len(Args args, Value* result, BuiltinError* error) {
  const Value& v = *args[0];
  int64_t n;
  switch (v.kind()) {
    case Kind::kText:
    case Kind::kHtml:
      // Counts bytes, not characters: a two-byte UTF-8 letter adds 2.
      n = static_cast<int64_t>(v.str().size());
      break;
    case Kind::kList:
      n = static_cast<int64_t>(v.list().size());
      break;
    case Kind::kMap:
      n = static_cast<int64_t>(v.fields().size());
      break;
    case Kind::kNull:
      return CallError(error, "len of nil pointer");
    default:
      return CallError(error, std::string("len of type ") + TypeName(v));
  }
  *result = Value(n);
  return true;
}

bool Index(Args args, Value* result, BuiltinError* error) {
  const Value* v = args[0];
  if (v->is_null()) return CallError(error, "index of untyped nil");
  // Declared outside the loop because v may point to it after the iteration that filled it.
  Value byte;  // an indexed byte of a text
  // Each index applies to what the previous one found, so index x 1 2 reads x[1][2]. Without
  // indexes the item itself is the result.
  for (const Value* idx : args.subspan(1)) {
    int64_t k;
    switch (v->kind()) {
      case Kind::kList:
        if (!ToIndex(*idx, &k)) return CallError(error, BadIndexType(*idx));
        if (k < 0 || static_cast<size_t>(k) >= v->list().size()) {
          return CallError(error, "index out of range: " + std::to_string(k));
        }
        v = &v->list()[static_cast<size_t>(k)];
        break;
      case Kind::kText:
      case Kind::kHtml:
        if (!ToIndex(*idx, &k)) return CallError(error, BadIndexType(*idx));
        if (k < 0 || static_cast<size_t>(k) >= v->str().size()) {
          return CallError(error, "index out of range: " + std::to_string(k));
        }
        // Going through unsigned char keeps bytes above 127 positive: 0xE9 gives 233, not -23. The
        // result is an integer, so a further index on it ends in the default case.
        byte = Value(static_cast<int64_t>(static_cast<unsigned char>(v->str()[static_cast<size_t>(k)])));
        v = &byte;
        break;
      case Kind::kMap: {
        if (!idx->is_string()) {
          return CallError(error, std::string("value has type ") + TypeName(*idx) + "; should be string");
        }
        const Value* f = v->Find(idx->str());
        // A missing key is no error by itself and yields kNull.
        v = f ? f : &kNull;
        break;
      }
      case Kind::kNull:
        // A null first argument was refused before the loop, so this is a null reached through an
        // earlier index.
        return CallError(error, "index of untyped nil");
      default:
        return CallError(error, std::string("can't index item of type ") + TypeName(*v));
    }
  }
  *result = *v;
  return true;
}

bool Slice(Args args, Value* result, BuiltinError* error) {
  const Value& v = *args[0];
  // Needs at least one argument; with none the subtraction would wrap around.
  const size_t nidx = args.size() - 1;
  if (nidx > 3) return CallError(error, "too many slice indexes: " + std::to_string(nidx));
  size_t len;
  if (v.is_string()) {
    if (nidx == 3) return CallError(error, "cannot 3-index slice a string");
    len = v.str().size();
  } else if (v.kind() == Kind::kList) {
    len = v.list().size();
  } else if (v.is_null()) {
    return CallError(error, "slice of untyped nil");
  } else {
    return CallError(error, std::string("can't slice item of type ") + TypeName(v));
  }
  // Defaults cover the whole item, and given indexes overwrite them from the left. For slice
  // "hello" 1 3 this becomes {1, 3, 5}, and the result is "el".
  int64_t idx[3] = {0, static_cast<int64_t>(len), static_cast<int64_t>(len)};
  for (size_t i = 0; i < nidx; ++i) {
    if (!ToIndex(*args[i + 1], &idx[i])) return CallError(error, BadIndexType(*args[i + 1]));
    // An index equal to len is allowed, unlike in Index: it marks the end and can give an empty
    // slice.
    if (idx[i] < 0 || static_cast<size_t>(idx[i]) > len) {
      return CallError(error, "index out of range: " + std::to_string(idx[i]));
    }
  }
  if (nidx < 2) idx[1] = static_cast<int64_t>(len);
  // Keeps to - from below from wrapping around.
  if (idx[0] > idx[1]) {
    return CallError(error, "invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
  }
  // The third index is only checked; it does not affect the result.
  if (nidx == 3 && idx[1] > idx[2]) {
    return CallError(error, "invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
  }
  const auto from = static_cast<size_t>(idx[0]), to = static_cast<size_t>(idx[1]);
  if (v.is_string()) {
    // Offsets are bytes, so a cut can fall inside a multi-byte character. A slice of HTML stays
    // HTML.
    std::string s = v.str().substr(from, to - from);
    *result = v.kind() == Kind::kHtml ? Value::Html(std::move(s)) : Value(std::move(s));
  } else {
    *result = Value::List(std::vector<Value>(v.list().begin() + static_cast<ptrdiff_t>(from),
                                             v.list().begin() + static_cast<ptrdiff_t>(to)));
  }
  return true;
}

// Templates hold no function values, so every call is of a non-function.
bool Call(Args args, Value*, BuiltinError* error) {
  return CallError(error, std::string("non-function of type ") + TypeName(*args[0]));
}

// The result is plain text even when an argument was HTML; Println and Printf do the same.
bool Print(Args args, Value* result, BuiltinError*) {
  std::string s;
  AppendSprint(args.data(), args.size(), &s);
  *result = Value(std::move(s));
  return true;
}

bool Println(Args args, Value* result, BuiltinError*) {
  std::string s;
  AppendSprintln(args.data(), args.size(), &s);
  *result = Value(std::move(s));
  return true;
}

bool Printf(Args args, Value* result, BuiltinError* error) {
  // Sets the error directly instead of through CallError, because this message must stand alone.
  if (!args[0]->is_string()) {
    *error = {std::string("wrong type for value; expected string; got ") + TypeName(*args[0]), false};
    return false;
  }
  std::string s;
  // With only a format the count is 0 and the pointer is one past the end, which is valid as long
  // as it is not read.
  AppendSprintf(args[0]->str(), args.data() + 1, args.size() - 1, &s);
  *result = Value(std::move(s));
  return true;
}

bool Eq(Args args, Value* result, BuiltinError* error) {
  if (args.size() == 1) return CallError(error, "missing argument for comparison");
  bool any = false;
  std::string err;
  // True if the first argument equals one of the others. The search stops at the first match, so
  // eq 1 1 "x" is true, while eq 1 "x" 1 is refused at "x".
  for (const Value* other : args.subspan(1)) {
    const bool eq = Equal(*args[0], *other, &err);
    if (!err.empty()) return CallError(error, err);
    if (eq) {
      any = true;
      break;
    }
  }
  *result = Value(any);
  return true;
}

bool Ne(Args args, Value* result, BuiltinError* error) {
  std::string err;
  const bool eq = Equal(*args[0], *args[1], &err);
  // Must come before the negation, or a refused comparison would turn into true.
  if (!err.empty()) return CallError(error, err);
  *result = Value(!eq);
  return true;
}

// lt, le, gt and ge, all from Less with the arguments in either order.
template <bool kSwap, bool kNegate>
bool Compare(Args args, Value* result, BuiltinError* error) {
  std::string err;
  // a > b is computed as b < a, a <= b as !(b < a), and a >= b as !(a < b). For le 2 3, Less(3, 2)
  // is false and is negated to true.
  const bool less = kSwap ? Less(*args[1], *args[0], &err) : Less(*args[0], *args[1], &err);
  if (!err.empty()) return CallError(error, err);
  *result = Value(kNegate ? !less : less);
  return true;
}

// html, js and urlquery: one text argument is escaped as it is; anything
// else is printed first, a nil argument as "<no value>".
template <void (*kEscape)(std::string_view, std::string*)>
bool Escape(Args args, Value* result, BuiltinError*) {
  std::string printed;
  std::string_view s;
  if (args.size() == 1 && args[0]->is_string()) {
    s = args[0]->str();
  } else {
    static const Value kNoValue("<no value>");
    // A copy of the pointers, so nulls can be replaced without touching the caller's arguments.
    std::vector<const Value*> shown(args.begin(), args.end());
    for (const Value*& v : shown) {
      if (v->is_null()) v = &kNoValue;
    }
    AppendSprint(shown.data(), shown.size(), &printed);
    // The view refers to printed, which therefore has to outlive the kEscape call.
    s = printed;
  }
  std::string r;
  kEscape(s, &r);
  *result = Value(std::move(r));
  return true;
}

// Both lookups scan the rows, so their order is free. The size must match the number of rows: too
// large a size still compiles and leaves blank entries at the end. eq asks for one argument only,
// so that Eq itself reports a missing second one.
constexpr std::array<BuiltinFunction, 19> kBuiltins = {{
    {Builtin::kAnd, "and", 1, true, nullptr},
    {Builtin::kOr, "or", 1, true, nullptr},
    {Builtin::kNot, "not", 1, false, Not},
    {Builtin::kLen, "len", 1, false, Len},
    {Builtin::kIndex, "index", 1, true, Index},
    {Builtin::kSlice, "slice", 1, true, Slice},
    {Builtin::kCall, "call", 1, true, Call},
    {Builtin::kPrint, "print", 0, true, Print},
    {Builtin::kPrintf, "printf", 1, true, Printf},
    {Builtin::kPrintln, "println", 0, true, Println},
    {Builtin::kEq, "eq", 1, true, Eq},
    {Builtin::kNe, "ne", 2, false, Ne},
    {Builtin::kLt, "lt", 2, false, Compare<false, false>},
    {Builtin::kLe, "le", 2, false, Compare<true, true>},
    {Builtin::kGt, "gt", 2, false, Compare<true, false>},
    {Builtin::kGe, "ge", 2, false, Compare<false, true>},
    {Builtin::kHtml, "html", 0, true, Escape<AppendHtmlEscaped>},
    {Builtin::kJs, "js", 0, true, Escape<AppendJsEscaped>},
    {Builtin::kUrlquery, "urlquery", 0, true, Escape<AppendQueryEscaped>},
}};

}  // namespace

// The match is exact, including case. "and" and "or" are found too, though their fn is nullptr.
Builtin LookupBuiltin(std::string_view name) {
  for (const BuiltinFunction& f : kBuiltins) {
    if (f.name == name) return f.id;
  }
  return Builtin::kNone;
}

// The reference points into the constant table and stays valid for the whole run.
const BuiltinFunction& BuiltinOf(Builtin id) {
  for (const BuiltinFunction& f : kBuiltins) {
    if (f.id == id) return f;
  }
  // The parser only makes ids it found in the table.
  std::abort();
}

}  // namespace tmpl
