// Domain names as the group stores and matches them: one normal form for
// every way a name comes in (an import line, a typed box, a stored row from
// an older version, a request's Host header), and the checks that decide
// whether a name can be served at all.
//
// The stored form is the ASCII form: lower case, no scheme, path, port or
// trailing dot, no leading "www." (the kernel serves both names), and an
// internationalised name in its punycode ("xn--") form by IDNA 2008 with the
// UTS #46 mapping (libidn2). People read names in their Unicode form
// (DomainNameForDisplay). Everything here is a pure function of its input and
// safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace common {

// Why a name cannot be stored. kInvalid covers empty names, characters
// outside letters, digits and hyphens, a label that starts or ends with a
// hyphen, an empty label and a single label; kTooLong a label over
// kMaxLabelChars or a name over kMaxDomainNameChars (both in its ASCII form).
enum class DomainNameProblem { kNone, kInvalid, kTooLong };

inline constexpr size_t kMaxLabelChars = 63;
inline constexpr size_t kMaxDomainNameChars = 253;

struct NormalizedDomain {
  std::string name;  // the ASCII form; meaningful only when problem is kNone
  DomainNameProblem problem = DomainNameProblem::kNone;

  bool ok() const { return problem == DomainNameProblem::kNone; }
};

// The stored form of `input`: blanks around it (ASCII white space, the
// ideographic space and a byte-order mark) trimmed; a scheme ("http://"),
// a path, query or fragment, a numeric port and one trailing dot removed;
// lower-cased; an internationalised name converted to ASCII; one leading
// "www." removed. Then checked by CheckDomainName.
NormalizedDomain NormalizeDomainName(std::string_view input);

// The checks on a name already in ASCII form: labels of a-z, 0-9 and "-"
// (lower case only), none starting or ending with "-", 1 to 63 characters
// each, at most 253 in all, at least two labels; an "xn--" label must be
// valid punycode.
DomainNameProblem CheckDomainName(std::string_view ascii);

// The Unicode form of a stored (ASCII) name for people to read; the name
// as it is when it holds no "xn--" label or does not convert.
std::string DomainNameForDisplay(std::string_view ascii);

// A request's Host header as the domain map is keyed: the port (the part
// after the last ":") and one trailing dot removed, ASCII letters
// lower-cased; a host with non-ASCII bytes is converted to ASCII as above
// (left as it is when that fails, so it matches nothing). "www." stays:
// the map holds both names.
std::string NormalizeHostHeader(std::string_view host);

// "invalid" or "too long", for messages; "" for kNone.
std::string_view DomainNameProblemText(DomainNameProblem problem);

}  // namespace common
