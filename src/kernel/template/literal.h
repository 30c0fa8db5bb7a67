// The literals of the template language, decoded as Go decodes them:
// quoted strings ("..." with escapes, `raw`), character constants ('x')
// and numbers (decimal, 0x, 0o, 0b, underscores, floats).
#pragma once

#include <string>
#include <string_view>

#include "kernel/template/value.h"

namespace tmpl {

// Decodes a quoted string or character constant, quotes included.
// False when an escape is malformed.
bool Unquote(std::string_view quoted, std::string* out);

// A number token as an integer when it is one and fits in 64 bits, else
// as a float. False when it is no number.
bool ParseNumber(std::string_view text, Value* out);

}  // namespace tmpl
