#include "kernel/template/escape.h"

#include <cstring>

#include "common/text.h"
#include "kernel/template/escapers.h"

namespace tmpl {
namespace {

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

Context ErrorContext(std::string msg) {
  Context c;
  c.state = State::kError;
  c.err = std::move(msg);
  return c;
}

std::string Describe(const Context& c) {
  static const char* kStates[] = {
      "stateText",       "stateTag",       "stateAttrName", "stateAfterName",  "stateBeforeValue", "stateHTMLCmt",
      "stateRCDATA",     "stateAttr",      "stateURL",      "stateSrcset",     "stateJS",          "stateJSDqStr",
      "stateJSSqStr",    "stateJSTmplLit", "stateJSRegexp", "stateJSBlockCmt", "stateJSLineCmt",   "stateCSS",
      "stateCSSDqStr",   "stateCSSSqStr",  "stateCSSDqURL", "stateCSSSqURL",   "stateCSSURL",      "stateCSSBlockCmt",
      "stateCSSLineCmt", "stateError"};
  static const char* kDelims[] = {"delimNone", "delimDoubleQuote", "delimSingleQuote", "delimSpaceOrTagEnd"};
  static const char* kUrls[] = {"urlPartNone", "urlPartPreQuery", "urlPartQueryOrFrag", "urlPartUnknown"};
  static const char* kJs[] = {"jsCtxRegexp", "jsCtxDivOp", "jsCtxUnknown"};
  static const char* kAttrs[] = {"attrNone", "attrScript", "attrScriptType", "attrStyle", "attrURL", "attrSrcset"};
  static const char* kElems[] = {"elementNone", "elementScript", "elementStyle", "elementTextarea", "elementTitle"};
  return std::string("{") + kStates[static_cast<int>(c.state)] + " " + kDelims[static_cast<int>(c.delim)] + " " +
         kUrls[static_cast<int>(c.url)] + " " + kJs[static_cast<int>(c.js)] + " " + kAttrs[static_cast<int>(c.attr)] +
         " " + kElems[static_cast<int>(c.element)] + " <nil>}";
}

bool IsComment(State s) {
  return s == State::kHtmlCmt || s == State::kJsBlockCmt || s == State::kJsLineCmt || s == State::kCssBlockCmt ||
         s == State::kCssLineCmt;
}
bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiAlnum(char c) { return IsAsciiAlpha(c) || (c >= '0' && c <= '9'); }

bool StartsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (common::AsciiLower(s[i]) != prefix[i]) return false;
  }
  return true;
}

// The state an element's content starts in.
Context ContentContext(Element e) {
  Context c;
  c.element = e;
  switch (e) {
    case Element::kScript:
      c.state = State::kJs;
      break;
    case Element::kStyle:
      c.state = State::kCss;
      break;
    case Element::kTextarea:
    case Element::kTitle:
      c.state = State::kRcdata;
      break;
    case Element::kNone:
      c.state = State::kText;
      break;
  }
  return c;
}

const char* EndTagName(Element e) {
  switch (e) {
    case Element::kScript:
      return "script";
    case Element::kStyle:
      return "style";
    case Element::kTextarea:
      return "textarea";
    case Element::kTitle:
      return "title";
    case Element::kNone:
      break;
  }
  return nullptr;
}

// Where "</name" closes the element's raw content in s, or npos.
size_t FindEndTag(std::string_view s, Element e) {
  const char* name = EndTagName(e);
  size_t n = std::strlen(name);
  for (size_t i = s.find("</"); i != std::string_view::npos; i = s.find("</", i + 2)) {
    if (!StartsWithFold(s.substr(i + 2), name)) continue;
    size_t after = i + 2 + n;
    if (after < s.size() && (IsHtmlSpace(s[after]) || s[after] == '/' || s[after] == '>')) return i;
  }
  return std::string_view::npos;
}

// --- JavaScript -----------------------------------------------------------

// Whether a '/' after the JS code `s` starts a regular expression or is a
// division, judged from the last token of s.
JsCtx JsCtxAfter(std::string_view s, JsCtx prev) {
  size_t end = s.size();
  while (end > 0 && IsHtmlSpace(s[end - 1])) --end;
  if (end == 0) return prev;
  char c = s[end - 1];
  switch (c) {
    case '+':
    case '-': {
      size_t run = 0;
      while (run < end && s[end - 1 - run] == c) ++run;
      // "x++ /" divides; "x + /re/" and "---" ("-- -") start expressions.
      return (run % 2 == 1) ? JsCtx::kRegexp : JsCtx::kDivOp;
    }
    case '.':
      return (end >= 2 && s[end - 2] >= '0' && s[end - 2] <= '9') ? JsCtx::kDivOp : JsCtx::kRegexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}':
      return JsCtx::kRegexp;
    default:
      break;
  }
  // A keyword that may precede an expression, or an identifier/number/')'.
  size_t start = end;
  while (start > 0 && (IsAsciiAlnum(s[start - 1]) || s[start - 1] == '_' || s[start - 1] == '$')) --start;
  std::string_view word = s.substr(start, end - start);
  static const std::string_view kKeywords[] = {"break", "case",       "continue", "delete", "do",  "else",   "finally",
                                               "in",    "instanceof", "return",   "throw",  "try", "typeof", "void"};
  for (std::string_view k : kKeywords) {
    if (word == k) return JsCtx::kRegexp;
  }
  return JsCtx::kDivOp;
}

// --- URLs -----------------------------------------------------------------

void UrlAfter(Context* c, std::string_view s) {
  if (s.find_first_of("#?") != std::string_view::npos) {
    c->url = UrlPart::kQueryOrFrag;
    return;
  }
  if (c->url == UrlPart::kNone) {
    for (char ch : s) {
      if (!IsHtmlSpace(ch)) {
        c->url = UrlPart::kPreQuery;
        return;
      }
    }
  }
}

// --- HTML entities in attribute values ------------------------------------

// Decodes the character references that matter for finding token
// boundaries in attribute values (quotes, brackets, the ones in common use).
std::string DecodeEntities(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out.push_back(s[i]);
      continue;
    }
    size_t semi = s.find(';', i);
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    if (!name.empty() && name[0] == '#') {
      bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      std::string_view digits = name.substr(hex ? 2 : 1);
      bool ok = !digits.empty();
      for (char d : digits) {
        int v = (d >= '0' && d <= '9')          ? d - '0'
                : (hex && d >= 'a' && d <= 'f') ? d - 'a' + 10
                : (hex && d >= 'A' && d <= 'F') ? d - 'A' + 10
                                                : -1;
        if (v < 0) {
          ok = false;
          break;
        }
        cp = cp * (hex ? 16 : 10) + static_cast<uint32_t>(v);
        if (cp > 0x10FFFF) cp = 0xFFFD;
      }
      if (!ok) {
        out.push_back('&');
        continue;
      }
    } else {
      static const std::pair<std::string_view, uint32_t> kNamed[] = {
          {"quot", '"'},   {"amp", '&'},    {"lt", '<'},        {"gt", '>'},    {"apos", '\''},
          {"nbsp", 0xA0},  {"sol", '/'},    {"lpar", '('},      {"rpar", ')'},  {"grave", '`'},
          {"bsol", '\\'},  {"equals", '='}, {"num", '#'},       {"quest", '?'}, {"colon", ':'},
          {"semi", ';'},   {"Tab", '\t'},   {"NewLine", '\n'},  {"ast", '*'},   {"midast", '*'},
          {"excl", '!'},   {"dollar", '$'}, {"percnt", '%'},    {"plus", '+'},  {"comma", ','},
          {"period", '.'}, {"lowbar", '_'}, {"hyphen", 0x2010}, {"lsqb", '['},  {"rsqb", ']'},
          {"lbrack", '['}, {"rbrack", ']'}, {"lcub", '{'},      {"rcub", '}'},  {"lbrace", '{'},
          {"rbrace", '}'}, {"verbar", '|'}, {"vert", '|'},      {"Hat", '^'},   {"commat", '@'},
          {"QUOT", '"'},   {"AMP", '&'},    {"LT", '<'},        {"GT", '>'},    {"DiacriticalGrave", '`'},
      };
      for (const auto& [n, v] : kNamed) {
        if (n == name) cp = v;
      }
      if (cp == 0) {
        out.push_back('&');
        continue;
      }
    }
    common::AppendUtf8(cp, &out);
    i = semi;
  }
  return out;
}

// --- One step of the text grammar -------------------------------------------

// Consumes a prefix of s (the whole of it, or up to and including the token
// that changes the state) and updates *c. Returns the bytes consumed; 0 only
// when the state changed without consuming.
size_t StepInner(Context* c, std::string_view s);

// Reads an attribute name from s[*i]; quotes and '<' cannot be part of one.
bool EatAttrName(Context* c, std::string_view s, size_t* i) {
  size_t start = *i;
  for (; *i < s.size(); ++*i) {
    char ch = s[*i];
    if (IsHtmlSpace(ch) || ch == '=' || ch == '>') break;
    if (ch == '"' || ch == '\'' || ch == '<') {
      *c = ErrorContext(std::string("\"") + ch + "\" in attribute name: \"" + std::string(s.substr(start, 32)) + "\"");
      return false;
    }
  }
  return true;
}

size_t StepTag(Context* c, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (IsHtmlSpace(s[i]) || s[i] == '/')) ++i;
  if (i == s.size()) return i;
  if (s[i] == '>') {
    Element e = c->element;
    *c = ContentContext(e);
    return i + 1;
  }
  if (s[i] == '=') {
    *c = ErrorContext("\"=\" in attribute name: \"" + std::string(s.substr(i, 32)) + "\"");
    return s.size();
  }
  size_t start = i;
  if (!EatAttrName(c, s, &i)) return s.size();
  std::string_view name = s.substr(start, i - start);
  switch (ClassifyAttr(name)) {
    case AttrKind::kUrl:
      c->attr = Attr::kUrl;
      break;
    case AttrKind::kJs:
      c->attr = Attr::kScript;
      break;
    case AttrKind::kCss:
      c->attr = Attr::kStyle;
      break;
    case AttrKind::kSrcset:
      c->attr = Attr::kSrcset;
      break;
    case AttrKind::kPlain:
      c->attr = Attr::kNone;
      break;
  }
  // A script's type decides whether its content is script at all.
  if (c->element == Element::kScript && name.size() == 4 && StartsWithFold(name, "type")) c->attr = Attr::kScriptType;
  c->state = i == s.size() ? State::kAttrName : State::kAfterName;
  return i;
}

size_t StepText(Context* c, std::string_view s) {
  size_t i = 0;
  while (true) {
    size_t lt = s.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= s.size()) return s.size();
    if (s.compare(lt, 4, "<!--") == 0) {
      c->state = State::kHtmlCmt;
      return lt + 4;
    }
    size_t j = lt + 1;
    bool end_tag = s[j] == '/';
    if (end_tag) ++j;
    if (j >= s.size() || !IsAsciiAlpha(s[j])) {
      i = lt + 1;
      continue;
    }
    size_t name_start = j;
    while (j < s.size() && (IsAsciiAlnum(s[j]) || s[j] == '-' || s[j] == ':')) ++j;
    std::string name;
    for (size_t k = name_start; k < j; ++k) name.push_back(common::AsciiLower(s[k]));
    Element e = Element::kNone;
    if (!end_tag) {
      if (name == "script")
        e = Element::kScript;
      else if (name == "style")
        e = Element::kStyle;
      else if (name == "textarea")
        e = Element::kTextarea;
      else if (name == "title")
        e = Element::kTitle;
    }
    *c = Context();
    c->state = State::kTag;
    c->element = e;
    return j;
  }
}

size_t StepJs(Context* c, std::string_view s) {
  size_t i = s.find_first_of("\"'`/");
  if (i == std::string_view::npos) {
    c->js = JsCtxAfter(s, c->js);
    return s.size();
  }
  c->js = JsCtxAfter(s.substr(0, i), c->js);
  switch (s[i]) {
    case '"':
      c->state = State::kJsDqStr;
      c->js = JsCtx::kRegexp;
      return i + 1;
    case '\'':
      c->state = State::kJsSqStr;
      c->js = JsCtx::kRegexp;
      return i + 1;
    case '`':
      c->state = State::kJsTmplLit;
      c->js = JsCtx::kRegexp;
      return i + 1;
    default:
      break;
  }
  // '/'
  if (i + 1 < s.size() && s[i + 1] == '/') {
    c->state = State::kJsLineCmt;
    return i + 2;
  }
  if (i + 1 < s.size() && s[i + 1] == '*') {
    c->state = State::kJsBlockCmt;
    return i + 2;
  }
  switch (c->js) {
    case JsCtx::kRegexp:
      c->state = State::kJsRegexp;
      break;
    case JsCtx::kDivOp:
      c->js = JsCtx::kRegexp;
      break;
    case JsCtx::kUnknown:
      *c = ErrorContext("'/' could start a division or regexp: \"" + std::string(s.substr(i, 32)) + "\"");
      return s.size();
  }
  return i + 1;
}

// Inside a JS string, template literal or regular expression.
size_t StepJsLiteral(Context* c, std::string_view s) {
  char quote = c->state == State::kJsDqStr     ? '"'
               : c->state == State::kJsSqStr   ? '\''
               : c->state == State::kJsTmplLit ? '`'
                                               : '/';
  bool in_class = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char ch = s[i];
    if (ch == '\\') {
      if (++i == s.size()) {
        *c = ErrorContext("unfinished escape sequence in JS string: \"" + std::string(s.substr(0, 32)) + "\"");
        return s.size();
      }
      continue;
    }
    if (quote == '/') {
      if (in_class) {
        if (ch == ']') in_class = false;
        continue;
      }
      if (ch == '[') {
        in_class = true;
        continue;
      }
    }
    if (ch == quote) {
      c->state = State::kJs;
      c->js = JsCtx::kDivOp;
      return i + 1;
    }
  }
  if (in_class) {
    // A class left open at an action: the value would land in it, which the
    // regexp escaper does not handle.
    *c = ErrorContext("unfinished JS regexp charset: \"" + std::string(s.substr(0, 32)) + "\"");
    return s.size();
  }
  return s.size();
}

size_t StepCss(Context* c, std::string_view s) {
  size_t i = 0;
  while (true) {
    size_t k = s.find_first_of("(\"'/", i);
    if (k == std::string_view::npos) return s.size();
    switch (s[k]) {
      case '(': {
        // url( ... starts a URL.
        size_t e = k;
        while (e > 0 && IsHtmlSpace(s[e - 1])) --e;
        bool is_url = e >= 3 && common::AsciiLower(s[e - 3]) == 'u' && common::AsciiLower(s[e - 2]) == 'r' &&
                      common::AsciiLower(s[e - 1]) == 'l' &&
                      (e == 3 || !(IsAsciiAlnum(s[e - 4]) || s[e - 4] == '-' || s[e - 4] == '_' ||
                                   static_cast<unsigned char>(s[e - 4]) >= 0x80));  // "中url(" is a name
        if (!is_url) {
          i = k + 1;
          continue;
        }
        size_t j = k + 1;
        while (j < s.size() && IsHtmlSpace(s[j])) ++j;
        c->url = UrlPart::kNone;
        if (j < s.size() && s[j] == '"') {
          c->state = State::kCssDqUrl;
          return j + 1;
        }
        if (j < s.size() && s[j] == '\'') {
          c->state = State::kCssSqUrl;
          return j + 1;
        }
        c->state = State::kCssUrl;
        return j;
      }
      case '"':
        c->state = State::kCssDqStr;
        c->url = UrlPart::kNone;
        return k + 1;
      case '\'':
        c->state = State::kCssSqStr;
        c->url = UrlPart::kNone;
        return k + 1;
      default:
        if (k + 1 < s.size() && s[k + 1] == '*') {
          c->state = State::kCssBlockCmt;
          return k + 2;
        }
        if (k + 1 < s.size() && s[k + 1] == '/') {
          c->state = State::kCssLineCmt;
          return k + 2;
        }
        i = k + 1;
        continue;
    }
  }
}

// Inside a CSS string or url(...): a string ends at its quote, an unquoted
// URL at ')' or white space. A backslash escapes the next character.
size_t StepCssLiteral(Context* c, std::string_view s) {
  const char* ends = c->state == State::kCssDqStr || c->state == State::kCssDqUrl   ? "\\\""
                     : c->state == State::kCssSqStr || c->state == State::kCssSqUrl ? "\\'"
                                                                                    : "\\) \t\n\f\r";
  size_t i = 0;
  while (true) {
    size_t k = s.find_first_of(ends, i);
    if (k == std::string_view::npos) {
      UrlAfter(c, s);
      return s.size();
    }
    if (s[k] == '\\') {
      i = k + 2;
      if (i > s.size()) {
        *c = ErrorContext("unfinished escape sequence in CSS string: \"" + std::string(s.substr(0, 32)) + "\"");
        return s.size();
      }
      if (i == s.size()) {
        UrlAfter(c, s);
        return s.size();
      }
      continue;
    }
    UrlAfter(c, s.substr(0, k));
    c->state = State::kCss;
    c->url = UrlPart::kNone;
    return k + 1;
  }
}

size_t StepInner(Context* c, std::string_view s) {
  switch (c->state) {
    case State::kText:
      return StepText(c, s);
    case State::kTag:
      return StepTag(c, s);
    case State::kAttrName: {
      size_t i = 0;
      if (!EatAttrName(c, s, &i)) return s.size();
      if (i < s.size()) c->state = State::kAfterName;
      return i;
    }
    case State::kAfterName: {
      size_t i = 0;
      while (i < s.size() && IsHtmlSpace(s[i])) ++i;
      if (i == s.size()) return i;
      if (s[i] == '=') {
        c->state = State::kBeforeValue;
        return i + 1;
      }
      c->state = State::kTag;  // an attribute without a value
      c->attr = Attr::kNone;
      return i;
    }
    case State::kBeforeValue: {
      size_t i = 0;
      while (i < s.size() && IsHtmlSpace(s[i])) ++i;
      if (i == s.size()) return i;
      Delim d = Delim::kSpaceOrTagEnd;
      if (s[i] == '"') d = Delim::kDoubleQuote;
      if (s[i] == '\'') d = Delim::kSingleQuote;
      if (d != Delim::kSpaceOrTagEnd) ++i;
      Attr a = c->attr;
      c->delim = d;
      switch (a) {
        case Attr::kUrl:
          c->state = State::kUrl;
          c->url = UrlPart::kNone;
          break;
        case Attr::kScript:
          c->state = State::kJs;
          c->js = JsCtx::kRegexp;
          break;
        case Attr::kStyle:
          c->state = State::kCss;
          break;
        case Attr::kSrcset:
          c->state = State::kSrcset;
          break;
        case Attr::kScriptType:
        case Attr::kNone:
          c->state = State::kAttr;
          break;
      }
      return i;
    }
    case State::kHtmlCmt: {
      size_t e = s.find("-->");
      if (e == std::string_view::npos) return s.size();
      c->state = State::kText;
      return e + 3;
    }
    case State::kRcdata:
    case State::kAttr:
    case State::kSrcset:
      return s.size();
    case State::kUrl:
      UrlAfter(c, s);
      return s.size();
    case State::kJs:
      return StepJs(c, s);
    case State::kJsDqStr:
    case State::kJsSqStr:
    case State::kJsTmplLit:
    case State::kJsRegexp:
      return StepJsLiteral(c, s);
    case State::kJsBlockCmt:
    case State::kCssBlockCmt: {
      size_t e = s.find("*/");
      if (e == std::string_view::npos) return s.size();
      c->state = c->state == State::kJsBlockCmt ? State::kJs : State::kCss;
      return e + 2;
    }
    case State::kJsLineCmt:
    case State::kCssLineCmt: {
      size_t e = s.find('\n');
      if (e == std::string_view::npos) return s.size();
      c->state = c->state == State::kJsLineCmt ? State::kJs : State::kCss;
      return e;  // the newline belongs to the code
    }
    case State::kCss:
      return StepCss(c, s);
    case State::kCssDqStr:
    case State::kCssSqStr:
    case State::kCssDqUrl:
    case State::kCssSqUrl:
    case State::kCssUrl:
      return StepCssLiteral(c, s);
    case State::kError:
      return s.size();
  }
  return s.size();
}

bool IsJsMimeType(std::string_view value);

// Whether the element's end tag is looked for in this context (raw text
// of script, style, textarea or title, outside its tags).
bool InRawText(const Context& c) {
  return c.delim == Delim::kNone && c.element != Element::kNone && c.state != State::kTag &&
         c.state != State::kAttrName && c.state != State::kAfterName && c.state != State::kBeforeValue;
}

// One step, including the ends of attribute values and of raw-text
// elements, which cut across the inner grammars. `end_tag` is where the
// element's end tag starts in s (npos if nowhere), when InRawText(*c).
size_t Step(Context* c, std::string_view s, size_t end_tag) {
  if (c->delim == Delim::kNone) {
    if (InRawText(*c)) {
      size_t end = end_tag;
      if (end == 0) {
        *c = Context();
        return 0;
      }
      if (end != std::string_view::npos) s = s.substr(0, end);
    }
    return StepInner(c, s);
  }
  size_t end;
  if (c->delim == Delim::kSpaceOrTagEnd) {
    end = s.find_first_of(" \t\n\f\r>");
    std::string_view value = s.substr(0, end == std::string_view::npos ? s.size() : end);
    size_t bad = value.find_first_of("\"'<=`");
    if (bad != std::string_view::npos) {
      *c = ErrorContext("\"" + std::string(1, value[bad]) + "\" in unquoted attr: \"" + std::string(value) + "\"");
      return s.size();
    }
  } else {
    end = s.find(c->delim == Delim::kDoubleQuote ? '"' : '\'');
  }
  if (end == std::string_view::npos) {
    // The value goes on past this text: follow its decoded content.
    std::string decoded = DecodeEntities(s);
    std::string_view u = decoded;
    while (!u.empty() && c->state != State::kError) {
      State before = c->state;
      size_t n = StepInner(c, u);
      if (n == 0 && c->state == before) break;
      u.remove_prefix(n);
    }
    return s.size();
  }
  // The value ends here; the tag goes on with no memory of the attribute.
  Element e = c->element;
  Delim d = c->delim;
  if (c->state == State::kAttr && e == Element::kScript && c->attr == Attr::kScriptType &&
      !IsJsMimeType(s.substr(0, end))) {
    e = Element::kNone;  // e.g. a text/template block: its content is plain HTML text to us
  }
  *c = Context();
  c->state = State::kTag;
  c->element = e;
  return d == Delim::kSpaceOrTagEnd ? end : end + 1;
}

// Whether a script element's type attribute names JavaScript or JSON (only
// the text after the last action of the value counts).
bool IsJsMimeType(std::string_view value) {
  std::string mime;
  for (char ch : value.substr(0, value.find(';'))) mime.push_back(common::AsciiLower(ch));
  while (!mime.empty() && IsHtmlSpace(mime.back())) mime.pop_back();
  size_t lead = 0;
  while (lead < mime.size() && IsHtmlSpace(mime[lead])) ++lead;
  mime.erase(0, lead);
  static const std::string_view kTypes[] = {"application/ecmascript",
                                            "application/javascript",
                                            "application/json",
                                            "application/ld+json",
                                            "application/x-ecmascript",
                                            "application/x-javascript",
                                            "module",
                                            "text/ecmascript",
                                            "text/javascript",
                                            "text/javascript1.0",
                                            "text/javascript1.1",
                                            "text/javascript1.2",
                                            "text/javascript1.3",
                                            "text/javascript1.4",
                                            "text/javascript1.5",
                                            "text/jscript",
                                            "text/livescript",
                                            "text/x-ecmascript",
                                            "text/x-javascript"};
  for (std::string_view t : kTypes) {
    if (mime == t) return true;
  }
  return false;
}

// Tag-level states in which an action means "an attribute name" or "an
// unquoted value" are moved there first.
Context Nudge(Context c) {
  switch (c.state) {
    case State::kTag:
      c.state = State::kAttrName;
      break;
    case State::kAfterName:
      c.state = State::kAttrName;
      c.attr = Attr::kNone;
      break;
    case State::kBeforeValue:
      // An unquoted value starts with the action; the attribute's kind is
      // forgotten from here on.
      c.delim = Delim::kSpaceOrTagEnd;
      switch (c.attr) {
        case Attr::kUrl:
          c.state = State::kUrl;
          c.url = UrlPart::kNone;
          break;
        case Attr::kScript:
          c.state = State::kJs;
          c.js = JsCtx::kRegexp;
          break;
        case Attr::kStyle:
          c.state = State::kCss;
          break;
        case Attr::kSrcset:
          c.state = State::kSrcset;
          break;
        case Attr::kScriptType:
        case Attr::kNone:
          c.state = State::kAttr;
          break;
      }
      c.attr = Attr::kNone;
      break;
    default:
      break;
  }
  return c;
}

Context Join(const Context& a, const Context& b, const char* what) {
  if (a.state == State::kError) return a;
  if (b.state == State::kError) return b;
  if (a == b) return a;
  Context c = a;
  c.url = b.url;
  if (c == b) {
    c.url = UrlPart::kUnknown;
    return c;
  }
  c = a;
  c.js = b.js;
  if (c == b) {
    c.js = JsCtx::kUnknown;
    return c;
  }
  Context na = Nudge(a), nb = Nudge(b);
  if (!(na == a && nb == b)) {
    Context j = Join(na, nb, what);
    if (j.state != State::kError) return j;
  }
  return ErrorContext(std::string("{{") + what + "}} branches end in different contexts: " + Describe(a) + ", " +
                      Describe(b));
}

// --- The set escaper --------------------------------------------------------

// How deep blocks and template calls may nest while escaping; bounds the
// stack the escaper needs.
constexpr int kMaxEscapeDepth = 1000;
// Range bodies that end in another context are escaped twice, so hostile
// nesting could make the work grow without bound; this caps it.
constexpr uint64_t kMaxEscapeWork = 20000000;

class SetEscaper {
 public:
  explicit SetEscaper(const std::map<std::string, std::shared_ptr<Tree>>& parsed) : parsed_(parsed) {}

  EscapedSet Run() {
    EscapedSet out;
    for (const auto& [name, tree] : parsed_) {
      const Tree* t = nullptr;
      std::string where;
      Context end = EscapeTemplate(name, Context(), &t);
      std::string err;
      if (end.state == State::kError) {
        err = end.err;
      } else if (end.state != State::kText) {
        err = "html/template:" + name + ": ends in a non-text context: " + Describe(end);
      }
      if (!err.empty()) {
        out.errors[name] = common::Status::Invalid(err);
        continue;
      }
      out.entries[name] = trees_[name + '\0' + Context().Key()].tree;
    }
    for (auto& [key, d] : trees_) out.derived.push_back(d.tree);
    return out;
  }

 private:
  struct Escaped {
    std::shared_ptr<Tree> tree;
    enum { kInProgress, kDone, kFailed } status = kInProgress;
    bool recursed = false;
    Context end;
  };

  Context Fail(const Node& n, const std::string& msg) {
    return ErrorContext("html/template:" + owner_->file + ":" + std::to_string(n.line) + ": " + msg);
  }

  Context EscapeTemplate(const std::string& name, const Context& c, const Tree** target) {
    std::string key = name + '\0' + c.Key();
    auto it = trees_.find(key);
    if (it != trees_.end()) {
      Escaped& e = it->second;
      *target = e.tree.get();
      if (e.status == Escaped::kInProgress) {
        // A recursive call: assume the template ends where it started and
        // check that assumption when it is done.
        e.recursed = true;
        return c;
      }
      return e.end;
    }
    auto src = parsed_.find(name);
    if (src == parsed_.end()) return ErrorContext("no such template \"" + name + "\"");
    Escaped& e = trees_[key];
    e.tree = std::make_shared<Tree>(*src->second);
    *target = e.tree.get();
    const Tree* saved = owner_;
    owner_ = e.tree.get();
    Context end = EscapeList(c, &e.tree->root);
    owner_ = saved;
    if (end.state != State::kError && e.recursed && end != c) {
      end = ErrorContext("html/template:" + name + ": cannot compute output context for template " + name);
    }
    e.end = end;
    e.status = end.state == State::kError ? Escaped::kFailed : Escaped::kDone;
    return end;
  }

  Context EscapeList(Context c, std::vector<Node>* list) {
    if (list->empty()) return c;
    if (depth_ >= kMaxEscapeDepth) {
      return Fail(list->front(),
                  "blocks and template calls nest deeper than " + std::to_string(kMaxEscapeDepth) + " levels");
    }
    ++depth_;
    c = EscapeNodes(c, list);
    --depth_;
    return c;
  }

  Context EscapeNodes(Context c, std::vector<Node>* list) {
    for (Node& n : *list) {
      c = EscapeNode(c, &n);
      if (c.state == State::kError) return c;
    }
    return c;
  }

  Context EscapeNode(Context c, Node* n) {
    if (++work_ > kMaxEscapeWork) {
      return Fail(*n, "template set too complex to escape (more than " + std::to_string(kMaxEscapeWork) + " steps)");
    }
    switch (n->type) {
      case Node::kText:
        return EscapeText(c, &n->text);
      case Node::kAction:
        return EscapeAction(c, n);
      case Node::kIf:
      case Node::kWith: {
        const char* what = n->type == Node::kIf ? "if" : "with";
        Context a = EscapeList(c, &n->list);
        Context b = EscapeList(c, &n->else_list);
        Context j = Join(a, b, what);
        if (j.state == State::kError && j.err.compare(0, 5, "html/") != 0) return Fail(*n, j.err);
        return j;
      }
      case Node::kRange: {
        Context a = EscapeList(c, &n->list);
        if (a.state == State::kError) return a;
        // The body may run again from where it ended; when that is where
        // it started, the first pass already covered it.
        Context j = a;
        if (a != c) {
          std::vector<Node> again = n->list;
          Context a2 = EscapeList(a, &again);
          j = Join(a, a2, "range");
        }
        if (j.state == State::kError) {
          if (j.err.compare(0, 5, "html/") == 0) return j;
          return Fail(*n, "on range loop re-entry: " + j.err);
        }
        Context b = EscapeList(c, &n->else_list);
        Context r = Join(j, b, "range");
        if (r.state == State::kError && r.err.compare(0, 5, "html/") != 0) return Fail(*n, r.err);
        return r;
      }
      case Node::kTemplate: {
        const Tree* target = nullptr;
        Context end = EscapeTemplate(n->text, c, &target);
        if (end.state == State::kError && end.err.compare(0, 5, "html/") != 0) return Fail(*n, end.err);
        n->target = target;
        return end;
      }
      case Node::kBreak:
      case Node::kContinue:
        return c;
    }
    return c;
  }

  Context EscapeAction(Context c, Node* n) {
    if (!n->pipe->decl.empty()) return c;  // an assignment prints nothing
    c = Nudge(c);
    std::vector<Escaper> esc;
    auto url_part = [&](bool css_string) -> bool {
      switch (c.url) {
        case UrlPart::kNone:
          esc.push_back(Escaper::kUrlFilter);
          [[fallthrough]];
        case UrlPart::kPreQuery:
          esc.push_back(css_string ? Escaper::kCssEscaper : Escaper::kUrlNormalizer);
          return true;
        case UrlPart::kQueryOrFrag:
          esc.push_back(Escaper::kUrlEscaper);
          return true;
        case UrlPart::kUnknown:
          return false;
      }
      return false;
    };
    switch (c.state) {
      case State::kUrl:
      case State::kCssDqUrl:
      case State::kCssSqUrl:
      case State::kCssUrl:
      case State::kCssDqStr:
      case State::kCssSqStr:
        if (!url_part(c.state == State::kCssDqStr || c.state == State::kCssSqStr)) {
          return Fail(*n, n->src + " appears in an ambiguous context within a URL");
        }
        break;
      case State::kJs:
        esc.push_back(Escaper::kJsVal);
        c.js = JsCtx::kDivOp;
        break;
      case State::kJsDqStr:
      case State::kJsSqStr:
        esc.push_back(Escaper::kJsStr);
        break;
      case State::kJsTmplLit:
        return Fail(*n, n->src + " appears in a JS template literal");
      case State::kJsRegexp:
        esc.push_back(Escaper::kJsRegexp);
        break;
      case State::kCss:
        esc.push_back(Escaper::kCssValue);
        break;
      case State::kText:
        esc.push_back(Escaper::kHtml);
        break;
      case State::kRcdata:
        esc.push_back(Escaper::kRcdata);
        break;
      case State::kAttr:
        break;
      case State::kAttrName:
      case State::kTag:
        c.state = State::kAttrName;
        esc.push_back(Escaper::kAttrName);
        break;
      case State::kSrcset:
        esc.push_back(Escaper::kSrcset);
        break;
      default:
        if (IsComment(c.state)) {
          esc.push_back(Escaper::kComment);
          break;
        }
        return Fail(*n, "unexpected context " + Describe(c) + " for " + n->src);
    }
    switch (c.delim) {
      case Delim::kNone:
        break;
      case Delim::kSpaceOrTagEnd:
        esc.push_back(Escaper::kNospace);
        break;
      default:
        esc.push_back(Escaper::kAttr);
        break;
    }
    // html and urlquery written by the operator may only end the pipeline
    // (and html may not feed an unquoted attribute value). {{html a b}}
    // prints its arguments first and then escapes like a piped html. When
    // one of the escapers of ours does the same job as the operator's
    // function, the function runs in its place; otherwise it runs first.
    const auto& cmds = n->pipe->cmds;
    for (size_t i = 0; i < cmds.size(); ++i) {
      const Arg& a = cmds[i].args[0];
      if (a.type != Arg::kFunc || (a.func != Builtin::kHtml && a.func != Builtin::kUrlquery)) continue;
      const bool html = a.func == Builtin::kHtml;
      if (i + 1 != cmds.size() || (html && c.state == State::kAttr && c.delim == Delim::kSpaceOrTagEnd)) {
        return Fail(*n,
                    std::string("predefined escaper \"") + (html ? "html" : "urlquery") + "\" disallowed in template");
      }
      const Escaper mine = html ? Escaper::kPredefinedHtml : Escaper::kPredefinedUrlquery;
      // In x | html y, a merged html takes only x: its own arguments go.
      const bool own_args = cmds[i].args.size() > 1 && cmds.size() == 1;
      bool merged = false;
      for (Escaper& e : esc) {
        bool same = html ? (e == Escaper::kHtml || e == Escaper::kRcdata || e == Escaper::kAttr)
                         : (e == Escaper::kUrlEscaper || e == Escaper::kUrlNormalizer);
        if (same) {
          e = mine;
          merged = true;
        }
      }
      if (merged) {
        n->last_cmd_moved = true;
      } else if (own_args) {
        esc.insert(esc.begin(), mine);
        n->last_cmd_moved = true;
      }
    }
    n->escapers = std::move(esc);
    return c;
  }

  // Follows text through the grammar and rewrites it: comments go (a JS or
  // CSS block comment leaves a space, or a newline when a JS comment held
  // one, so the code around it keeps its meaning), and a '<' that starts
  // no tag in HTML text becomes "&lt;". Text that needs no change is kept
  // as it is.
  Context EscapeText(Context c, std::string* text) {
    std::string_view s = *text;
    std::string out;
    size_t written = 0;
    size_t i = 0;
    // Where the current raw-text element ends, found once rather than at
    // every step (which would make long scripts quadratic).
    Element end_tag_for = Element::kNone;
    size_t end_tag_at = std::string_view::npos;
    while (i < s.size()) {
      Context before = c;
      size_t end_tag = std::string_view::npos;
      if (InRawText(c)) {
        if (end_tag_for != c.element || (end_tag_at != std::string_view::npos && end_tag_at < i)) {
          end_tag_for = c.element;
          size_t found = FindEndTag(s.substr(i), c.element);
          end_tag_at = found == std::string_view::npos ? found : i + found;
        }
        end_tag = end_tag_at == std::string_view::npos ? end_tag_at : end_tag_at - i;
      }
      size_t n = Step(&c, s.substr(i), end_tag);
      if (n == 0 && c == before) {
        return ErrorContext("html/template:" + owner_->name + ": internal error: no progress in text");
      }
      if (c.state == State::kError) return ErrorContext("html/template:" + owner_->name + ": " + c.err);
      size_t i1 = i + n;
      if ((before.state == State::kText || before.state == State::kRcdata) && before.delim == Delim::kNone) {
        size_t end = i1;
        if (c.state != before.state) {
          for (size_t j = i1; j-- > i;) {
            if (s[j] == '<') {
              end = j;
              break;
            }
          }
        }
        for (size_t j = i; j < end; ++j) {
          if (s[j] == '<' && !StartsWithFold(s.substr(j), "<!doctype")) {
            out.append(s.substr(written, j - written));
            out.append("&lt;");
            written = j + 1;
          }
        }
      }
      if (before.state != c.state && IsComment(c.state) && c.delim == Delim::kNone) {
        size_t cs = i1 - (c.state == State::kHtmlCmt ? 4 : 2);  // before the comment opener
        out.append(s.substr(written, cs - written));
        written = i1;
      }
      if (IsComment(before.state) && before.delim == Delim::kNone) {
        if (before.state == State::kJsBlockCmt) {
          std::string_view gone = s.substr(written, i1 - written);
          bool line_break = gone.find_first_of("\n\r") != std::string_view::npos ||
                            gone.find("\u2028") != std::string_view::npos ||
                            gone.find("\u2029") != std::string_view::npos;
          out.push_back(line_break ? '\n' : ' ');
        } else if (before.state == State::kCssBlockCmt) {
          out.push_back(' ');
        }
        written = i1;
      }
      i = i1;
    }
    if (written != 0) {
      if (!(IsComment(c.state) && c.delim == Delim::kNone)) out.append(s.substr(written));
      *text = std::move(out);
    }
    return c;
  }

  const std::map<std::string, std::shared_ptr<Tree>>& parsed_;
  std::map<std::string, Escaped> trees_;
  const Tree* owner_ = nullptr;
  int depth_ = 0;      // nested lists being escaped, across template calls
  uint64_t work_ = 0;  // nodes visited, against runaway re-escaping
};

}  // namespace

EscapedSet EscapeTemplates(const std::map<std::string, std::shared_ptr<Tree>>& parsed) {
  return SetEscaper(parsed).Run();
}

}  // namespace tmpl
