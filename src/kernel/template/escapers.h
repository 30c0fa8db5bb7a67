// The string functions that make a value safe for one place in a page, and
// the template language's own html, js and urlquery functions.
//
// Each escaper appends to `out`. `s` is the value already printed as text;
// `trusted_html` says it came from a trusted-HTML value (only the first
// escaper of a chain sees that; the rest get plain strings).
#pragma once

#include <string>
#include <string_view>

#include "kernel/template/parse.h"
#include "kernel/template/value.h"

namespace tmpl {

// What the escapers write in place of a rejected value.
inline constexpr std::string_view kFilterFailsafe = "ZgotmplZ";

void ApplyEscaper(Escaper e, std::string_view s, bool trusted_html, std::string* out);

// The JS-literal escaper works on the value itself (lists and maps become
// JSON), not on its printed form.
void AppendJsValue(const Value& v, std::string* out);

// The language's predefined functions.
void AppendHtmlEscaped(std::string_view s, std::string* out);   // html
void AppendJsEscaped(std::string_view s, std::string* out);     // js
void AppendQueryEscaped(std::string_view s, std::string* out);  // urlquery

// The kind of content an attribute holds, by its name.
enum class AttrKind : uint8_t { kPlain, kUrl, kJs, kCss, kSrcset };
AttrKind ClassifyAttr(std::string_view name);

}  // namespace tmpl
