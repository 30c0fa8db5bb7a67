// Printing floating-point numbers: the shortest digits that read back the
// same, in the default form of the template language and in the
// positional form JSON encoders use, and the binary forms of the %b, %x
// and %X verbs.
#pragma once

#include <string>

namespace tmpl {

// Float in the default format: the shortest digits that read back the same,
// in exponent form below 1e-4 and from 1e6 on.
void AppendFloat(double d, std::string* out);

// Float with the shortest digits that read back the same, always in
// positional notation (no exponent), as JSON encoders write mid-range
// numbers.
void AppendFloatPositional(double d, std::string* out);

// NaN and the infinities as the language prints them ("NaN", "+Inf",
// "-Inf"; "+NaN" with `plus`). False, and nothing written, for any other
// number.
bool AppendSpecialFloat(double d, std::string* out, bool plus);

// %b of a float: decimal mantissa and binary exponent (5629499534213120p-51).
// %x/%X: hexadecimal mantissa and binary exponent of at least two digits
// (0x1.f4p+09), the shortest that is exact unless a precision is given.
// `prec` < 0: no precision given.
std::string FloatBinary(double d, char verb, int prec);

}  // namespace tmpl
