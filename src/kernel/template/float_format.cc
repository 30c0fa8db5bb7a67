#include "kernel/template/float_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace tmpl {
namespace {

// Shortest round-trip digits of |d| (d finite, non-zero): digits without a
// point and the decimal exponent of the first digit.
void ShortestDigits(double d, std::string* digits, int* exp10) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  digits->clear();
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') digits->push_back(s[i]);
  }
  *exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
}

void AppendExponent(int exp, std::string* out) {
  out->push_back(exp < 0 ? '-' : '+');
  int a = exp < 0 ? -exp : exp;
  if (a < 10) out->push_back('0');
  out->append(std::to_string(a));
}

// Lays out shortest digits with the decimal exponent of the first digit in
// positional notation.
void AppendPositional(const std::string& digits, int exp, std::string* out) {
  if (exp < 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-exp - 1), '0');
    out->append(digits);
    return;
  }
  size_t int_len = static_cast<size_t>(exp) + 1;
  if (digits.size() <= int_len) {
    out->append(digits);
    out->append(int_len - digits.size(), '0');
  } else {
    out->append(digits, 0, int_len);
    out->push_back('.');
    out->append(digits, int_len, std::string::npos);
  }
}

// How both shortest forms begin: NaN, the infinities and zero are written
// whole (false); any other number gets its sign written and its shortest
// digits with the decimal exponent of the first digit returned (true).
bool StartShortest(double d, std::string* out, std::string* digits, int* exp) {
  if (AppendSpecialFloat(d, out, false)) return false;
  if (d == 0) {
    out->append(std::signbit(d) ? "-0" : "0");
    return false;
  }
  ShortestDigits(d, digits, exp);
  if (d < 0) out->push_back('-');
  return true;
}

}  // namespace

bool AppendSpecialFloat(double d, std::string* out, bool plus) {
  if (std::isnan(d)) {
    out->append(plus ? "+NaN" : "NaN");
    return true;
  }
  if (std::isinf(d)) {
    out->append(d < 0 ? "-Inf" : "+Inf");
    return true;
  }
  return false;
}

// %b of a float: decimal mantissa and binary exponent (5629499534213120p-51).
// %x/%X: hexadecimal mantissa and binary exponent of at least two digits
// (0x1.f4p+09), the shortest that is exact unless a precision is given.
std::string FloatBinary(double d, char verb, int prec) {
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  bool neg = bits >> 63;
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  uint64_t mant = bits & ((uint64_t{1} << 52) - 1);
  std::string s = neg ? "-" : "";
  if (verb == 'b') {
    if (exp == 0) {
      exp = 1;
    } else {
      mant |= uint64_t{1} << 52;
    }
    s += std::to_string(mant) + "p";
    int e = exp - 1023 - 52;
    if (e >= 0) s += "+";
    s += std::to_string(e);
    return s;
  }
  const bool upper = verb == 'X';
  const char* hex = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int e2 = 0;
  if (exp == 0 && mant == 0) {
    e2 = 0;
  } else if (exp == 0) {
    // Subnormal: normalise so the leading digit is 1.
    e2 = -1022;
    while (!(mant & (uint64_t{1} << 52))) {
      mant <<= 1;
      --e2;
    }
    mant &= (uint64_t{1} << 52) - 1;
  } else {
    e2 = exp - 1023;
  }
  const bool zero = exp == 0 && mant == 0 && e2 == 0 && (bits << 1) == 0;
  std::string frac;
  for (int k = 0; k < 13; ++k) frac.push_back(hex[(mant >> (48 - 4 * k)) & 0xF]);
  int lead = zero ? 0 : 1;
  if (prec >= 0 && prec < 13) {
    // Round to nearest, ties to even, in hexadecimal digits.
    uint64_t full = (static_cast<uint64_t>(lead) << 52) | mant;
    int drop = 4 * (13 - prec);
    uint64_t half = uint64_t{1} << (drop - 1);
    uint64_t rest = full & ((uint64_t{1} << drop) - 1);
    full >>= drop;
    if (rest > half || (rest == half && (full & 1))) ++full;
    if (full >> (4 * prec + 1)) {  // carried into a second leading digit
      full >>= 1;
      ++e2;
    }
    lead = static_cast<int>(full >> (4 * prec));
    frac.clear();
    for (int k = prec - 1; k >= 0; --k) frac.push_back(hex[(full >> (4 * k)) & 0xF]);
  } else {
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    if (prec > 13) frac.append(static_cast<size_t>(prec - 13), '0');
  }
  s += upper ? "0X" : "0x";
  s.push_back(static_cast<char>('0' + lead));
  if (!frac.empty()) {
    s.push_back('.');
    s += frac;
  }
  s.push_back(upper ? 'P' : 'p');
  s.push_back(e2 < 0 ? '-' : '+');
  int a = e2 < 0 ? -e2 : e2;
  if (a < 10) s.push_back('0');
  s += std::to_string(a);
  return s;
}

void AppendFloat(double d, std::string* out) {
  std::string digits;
  int exp;
  if (!StartShortest(d, out, &digits, &exp)) return;
  if (exp < -4 || exp >= 6) {
    // The cut-over is at exponent 6 whatever the number of digits:
    // 1234567.5 prints as 1.2345675e+06.
    out->push_back(digits[0]);
    if (digits.size() > 1) {
      out->push_back('.');
      out->append(digits, 1, std::string::npos);
    }
    out->push_back('e');
    AppendExponent(exp, out);
    return;
  }
  AppendPositional(digits, exp, out);
}

void AppendFloatPositional(double d, std::string* out) {
  std::string digits;
  int exp;
  if (StartShortest(d, out, &digits, &exp)) AppendPositional(digits, exp, out);
}

}  // namespace tmpl
