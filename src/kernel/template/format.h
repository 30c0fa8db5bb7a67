// Printing values the way the template language prints them: the default
// format of actions and print/println, and the printf verbs operators use
// (%v %+v %#v %T %s %q %d %x %X %o %b %c %U %t %e %E %f %g %G, with flags,
// width and precision). Mistakes in a format never fail; they print the
// language's %!verb(type=value) markers.
#pragma once

#include <string>
#include <string_view>

#include "kernel/template/value.h"

namespace tmpl {

// The default format (%v) of one value.
void AppendValue(const Value& v, std::string* out);

// print: operands joined, with a space between two operands when neither
// is a string.
void AppendSprint(const Value* const* args, size_t n, std::string* out);
// println: operands always separated by spaces, then a newline.
void AppendSprintln(const Value* const* args, size_t n, std::string* out);
void AppendSprintf(std::string_view format, const Value* const* args, size_t n, std::string* out);

// The language's name for the type of `v`, as used in error messages.
const char* TypeName(const Value& v);

// Appends `s` in double quotes with Go-style escapes (the %q verb).
void AppendQuoted(std::string_view s, std::string* out);

}  // namespace tmpl
