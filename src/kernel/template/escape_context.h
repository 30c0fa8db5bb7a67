// The grammar the escaper follows: the context of a point in a page (HTML
// text, a tag, an attribute value, a URL, JavaScript or CSS, and the parts
// of each) and how template text moves it from one context to the next.
//
// Only the set escaper (escape.cc) uses these; they are apart from it so
// the grammar can be read, and changed, on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tmpl {

enum class State : uint8_t {
  kText,
  kTag,
  kAttrName,
  kAfterName,
  kBeforeValue,
  kHtmlCmt,
  kRcdata,
  kAttr,
  kUrl,
  kSrcset,
  kJs,
  kJsDqStr,
  kJsSqStr,
  kJsTmplLit,
  kJsRegexp,
  kJsBlockCmt,
  kJsLineCmt,
  kCss,
  kCssDqStr,
  kCssSqStr,
  kCssDqUrl,
  kCssSqUrl,
  kCssUrl,
  kCssBlockCmt,
  kCssLineCmt,
  kError,
};
enum class Delim : uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };
enum class UrlPart : uint8_t { kNone, kPreQuery, kQueryOrFrag, kUnknown };
enum class JsCtx : uint8_t { kRegexp, kDivOp, kUnknown };
enum class Attr : uint8_t { kNone, kScript, kScriptType, kStyle, kUrl, kSrcset };
enum class Element : uint8_t { kNone, kScript, kStyle, kTextarea, kTitle };

struct Context {
  State state = State::kText;
  Delim delim = Delim::kNone;
  UrlPart url = UrlPart::kNone;
  JsCtx js = JsCtx::kRegexp;
  Attr attr = Attr::kNone;
  Element element = Element::kNone;
  std::string err;  // kError only

  bool operator==(const Context& o) const {
    return state == o.state && delim == o.delim && url == o.url && js == o.js && attr == o.attr &&
           element == o.element && err == o.err;
  }
  bool operator!=(const Context& o) const { return !(*this == o); }
  std::string Key() const {
    char k[6] = {static_cast<char>('a' + static_cast<int>(state)), static_cast<char>('a' + static_cast<int>(delim)),
                 static_cast<char>('a' + static_cast<int>(url)),   static_cast<char>('a' + static_cast<int>(js)),
                 static_cast<char>('a' + static_cast<int>(attr)),  static_cast<char>('a' + static_cast<int>(element))};
    return std::string(k, 6);
  }
};

Context ErrorContext(std::string msg);
// The context in the words of the reference escaper's messages.
std::string Describe(const Context& c);
// Whether `s` is inside an HTML, JS or CSS comment.
bool IsComment(State s);
// Whether `s` starts with `prefix` (lower case) but for ASCII case.
bool StartsWithFold(std::string_view s, std::string_view prefix);

// Whether the element's end tag is looked for in this context (raw text
// of script, style, textarea or title, outside its tags).
bool InRawText(const Context& c);
// Where "</name" closes the element's raw content in s, or npos.
size_t FindEndTag(std::string_view s, Element e);
// One step, including the ends of attribute values and of raw-text
// elements, which cut across the inner grammars. `end_tag` is where the
// element's end tag starts in s (npos if nowhere), when InRawText(*c).
// Consumes a prefix of s and updates *c; returns the bytes consumed (0
// only when the state changed without consuming).
size_t Step(Context* c, std::string_view s, size_t end_tag);

// Tag-level states in which an action means "an attribute name" or "an
// unquoted value" are moved there first.
Context Nudge(Context c);
// The context after two branches that ended in `a` and `b`, or an error
// naming the block (`what`) when they cannot be reconciled.
Context Join(const Context& a, const Context& b, const char* what);

}  // namespace tmpl
