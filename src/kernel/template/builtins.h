// The template language's built-in functions, as one table: a name, the
// arguments it takes and a small function per entry. The parser looks names
// up here and the executor calls the entries with their arguments already
// evaluated ("and" and "or", which evaluate only as far as needed, have no
// function: the executor runs them itself).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "kernel/template/parse.h"
#include "kernel/template/value.h"

namespace tmpl {

// Why a built-in refused its arguments. `call_error` texts are shown as Go
// shows a function's own error ("error calling len: ..."); the others stand
// alone.
struct BuiltinError {
  std::string text;
  bool call_error = true;
};

// Writes the result to *result, or fills *error and returns false.
using BuiltinFn = bool (*)(std::span<const Value* const> args, Value* result, BuiltinError* error);

struct BuiltinFunction {
  Builtin id;
  std::string_view name;
  size_t arity;   // arguments wanted
  bool at_least;  // true: `arity` or more
  BuiltinFn fn;   // nullptr for "and" and "or"
};

// The function of that name, or Builtin::kNone.
Builtin LookupBuiltin(std::string_view name);
// The entry of `id`; `id` must not be kNone.
const BuiltinFunction& BuiltinOf(Builtin id);

}  // namespace tmpl
