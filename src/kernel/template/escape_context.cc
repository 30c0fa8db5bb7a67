/*
 * Tracks how far a template's text has got through the HTML, URL, JavaScript and CSS grammars, so
 * that the position reached at an action is known. A Context holds what is carried from one call
 * to the next. Step applies the limits set from outside, the end of an attribute value or of a
 * raw-text element, and hands the text within them to StepInner, which picks a scanner by
 * c->state. Each call consumes a prefix and may change the context, so a caller repeats it on what
 * is left. Nudge moves a context to where an action's output would put it, and Join merges the
 * contexts of two branches. Failures travel as a Context in kError, which StepInner leaves as it
 * is and Join passes on.
 */
#include "kernel/template/escape_context.h"

#include <cstring>

#include "common/text.h"
#include "kernel/template/escapers.h"

namespace tmpl {

// Fields other than state and err keep their defaults, so a context that becomes an error forgets
// the element, delimiter and attribute it had.
Context ErrorContext(std::string msg) {
  Context c;
  c.state = State::kError;
  c.err = std::move(msg);
  return c;
}

std::string Describe(const Context& c) {
  // These tables are indexed by the numeric value of the enumerators, so their order must match
  // the declarations. A new enumerator needs its string at the same position, or later names shift
  // and the last one reads past the array.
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

// Just s is lowered, so prefix must already be lower case: "SCRIPT>" matches "script", but a
// prefix "Script" would match nothing. An empty prefix matches any s.
bool StartsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (common::AsciiLower(s[i]) != prefix[i]) return false;
  }
  return true;
}

namespace {

bool IsHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The state an element's content starts in.
Context ContentContext(Element e) {
  // Starting from a fresh Context means nothing learned from the tag's attributes carries over
  // into the content. The element is kept, because InRawText and the search for the end tag depend
  // on it.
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

// Names are lower case, as StartsWithFold requires of its prefix. kNone has no end tag and yields
// nullptr.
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
    // A dot after a digit ends a number such as "5.", which can be divided.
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
  while (start > 0 && (common::IsAsciiAlnum(s[start - 1]) || s[start - 1] == '_' || s[start - 1] == '$')) --start;
  // The whole word is compared, so "return" leads to a regexp while "myreturn" is an identifier
  // and leads to a division. After ')' or ']' the word is empty, matches no keyword and also gives
  // kDivOp.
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
  // The part moves forward as text arrives: from kNone, " " changes nothing, "/a" gives kPreQuery,
  // and "/a?x=" gives kQueryOrFrag at once. Later text without '#' or '?' leaves kQueryOrFrag in
  // place, and likewise kUnknown, which a '#' or '?' resolves.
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
    // An '&' with no ';' within ten bytes is ordinary text, as in "a=1&b=2". Here and in the other
    // failure cases below, the '&' alone is copied and the scan resumes at the next character, so
    // nothing of the input is lost.
    if (semi == std::string_view::npos || semi - i > 10) {
      out.push_back('&');
      continue;
    }
    std::string_view name = s.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    // Numeric references: "&#39;" and "&#x27;" both give a single quote. A missing or invalid
    // digit clears ok, and the reference stays as literal text.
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
        // 0x10FFFF is the last Unicode code point. "&#x110000;" passes it on its final digit and
        // becomes the replacement character.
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
      // No entry in the table maps to 0, so 0 here means the name was not found.
      if (cp == 0) {
        out.push_back('&');
        continue;
      }
    }
    common::AppendUtf8(cp, &out);
    // Leaves i on the ';', and the loop's own increment moves past it.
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
  // On success *i rests on the character that ended the name, or at s.size() if the text ran out,
  // and *c is untouched. On failure *c has been replaced by an error, so callers must stop using
  // the old context.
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

// Handles the space between attributes, where the next thing is the end of the tag or a new name.
// White space and '/' are skipped, so "<br/>" needs no special case.
size_t StepTag(Context* c, std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (IsHtmlSpace(s[i]) || s[i] == '/')) ++i;
  if (i == s.size()) return i;
  if (s[i] == '>') {
    // The element must be copied out before *c is overwritten. It selects the content grammar:
    // "<style>" goes on in kCss, an end tag or ordinary element in kText.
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
  // The kind is settled on the name and stored in c->attr until the value begins, when StepInner
  // or Nudge turns it into a starting state. The check on "type" after the switch overrides this
  // result for script elements.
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
  // If the text ran out, the name may go on in what follows, so the state stays within the name.
  // Otherwise a terminator was seen and the name is complete.
  c->state = i == s.size() ? State::kAttrName : State::kAfterName;
  return i;
}

// Looks for the next '<' that opens a comment or a tag. Others, as in "a < b", are stepped over
// and remain text, and so is a '<' that is the last byte. For "a <b>" the call returns 4, just
// past the name, and leaves the '>' to StepTag.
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
    if (j >= s.size() || !common::IsAsciiAlpha(s[j])) {
      i = lt + 1;
      continue;
    }
    size_t name_start = j;
    while (j < s.size() && (common::IsAsciiAlnum(s[j]) || s[j] == '-' || s[j] == ':')) ++j;
    std::string name;
    for (size_t k = name_start; k < j; ++k) name.push_back(common::AsciiLower(s[k]));
    Element e = Element::kNone;
    // An end tag keeps Element::kNone, so "</script>" leads back to plain text rather than into
    // script content again.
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
    // The tag starts from a fresh Context, so the element is the one thing known about it.
    c->state = State::kTag;
    c->element = e;
    return j;
  }
}

// Consumes code up to and including the next quote or '/'. The code before that character decides
// c->js first, because a '/' can be read just by what precedes it: in "a / b" the "a " gives
// kDivOp, in "= /b/" the "= " gives kRegexp.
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
      // Inside a literal c->js is set to one fixed value, so that two branches ending in the same
      // kind of string compare equal in Join whatever code came before it.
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
    // c->js is left alone on entering a comment, so the code after it is judged by the code before
    // it.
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
      // The division sign itself is an operator, so an operand comes next and another '/' would
      // start a regexp.
      c->js = JsCtx::kRegexp;
      break;
    // Join sets kUnknown when branches disagree. It does no harm until a '/' arrives before other
    // code has settled the question, and then there is no right reading.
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
      // A backslash takes the next character with it, so an escaped quote does not close the
      // literal. If the text stops right after the backslash, the escape would swallow the start
      // of what follows, hence the error.
      if (++i == s.size()) {
        *c = ErrorContext("unfinished escape sequence in JS string: \"" + std::string(s.substr(0, 32)) + "\"");
        return s.size();
      }
      continue;
    }
    if (quote == '/') {
      // In a regexp a '/' between brackets is an ordinary character: "/[/]/" ends at the third
      // slash, not the second.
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
      // A finished literal is a value, so a '/' after it divides.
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

// Skips to the next character that can open a string, a URL or a comment. A '(' not preceded by
// url, or a lone '/', is passed over and the search goes on from there.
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
        // Letter case and white space before '(' do not matter, but "url" must be a word of its
        // own: "URL (" qualifies, "my-url(" does not. The test for e == 3 keeps s[e - 4] from
        // being read before the start.
        bool is_url = e >= 3 && common::AsciiLower(s[e - 3]) == 'u' && common::AsciiLower(s[e - 2]) == 'r' &&
                      common::AsciiLower(s[e - 1]) == 'l' &&
                      (e == 3 || !(common::IsAsciiAlnum(s[e - 4]) || s[e - 4] == '-' || s[e - 4] == '_' ||
                                   static_cast<unsigned char>(s[e - 4]) >= 0x80));  // "中url(" is a name
        if (!is_url) {
          i = k + 1;
          continue;
        }
        size_t j = k + 1;
        while (j < s.size() && IsHtmlSpace(s[j])) ++j;
        // Each URL or string begins with no part seen, so that UrlAfter classifies its text from
        // the start. Strings are tracked as well, since StepCssLiteral serves them too.
        c->url = UrlPart::kNone;
        if (j < s.size() && s[j] == '"') {
          c->state = State::kCssDqUrl;
          return j + 1;
        }
        if (j < s.size() && s[j] == '\'') {
          c->state = State::kCssSqUrl;
          return j + 1;
        }
        // With no quote, nothing past the white space is consumed; the URL's first character is
        // left for StepCssLiteral.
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
  // The first character of each set is the backslash, so that an escape is met before the
  // character it protects. In a double-quoted string a single quote is plain content, and the
  // reverse.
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
      // Skips the backslash and the character after it. An i beyond the end means nothing followed
      // the backslash, which is an error; an i equal to the end means the escape was complete and
      // the text simply ran out.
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

// Does not look for the end of the surrounding attribute value or raw-text element; Step has to
// deal with that. A return of 0 on non-empty text still counts as progress if the state changed.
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
      // What follows is a new name or '>', so it is left for StepTag. The kind must be cleared, or
      // a valueless attribute's kind would linger in the tag state and keep it from matching
      // another branch.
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
      // An opening quote is consumed here. For "href=x" nothing is consumed and 0 may be returned,
      // but c->delim is now set, so the next Step bounds the value.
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
    // These have no inner structure to follow. Their end comes from outside: the end tag for
    // kRcdata, the delimiter for the other two.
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
      // The state is still the comment's own at this point, and it alone tells which language to
      // return to.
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

// Whether a script element's type attribute names JavaScript or JSON (only
// the text after the last action of the value counts).
bool IsJsMimeType(std::string_view value) {
  // The value is cut at the first ';', lowered and trimmed, so " Text/JavaScript; charset=utf-8"
  // compares as "text/javascript".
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

}  // namespace

// Returns the offset of the '<', or npos. The name must be followed by white space, '/' or '>', so
// "</scripts>" is skipped and so is a name that ends the text. Callers must not pass kNone, which
// has no name to measure.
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

// True in the content of a script, style, textarea or title element. The tag states are excluded
// because c.element is already set while the element's start tag is still being read.
bool InRawText(const Context& c) {
  return c.delim == Delim::kNone && c.element != Element::kNone && c.state != State::kTag &&
         c.state != State::kAttrName && c.state != State::kAfterName && c.state != State::kBeforeValue;
}

// The parameter end_tag counts just in raw text: the offset of the closing tag within s, or npos
// for none. It is relative to s, so it has to follow as text is consumed. A return of 0 with a
// changed context is normal, and the caller should step again on the same text.
size_t Step(Context* c, std::string_view s, size_t end_tag) {
  if (c->delim == Delim::kNone) {
    if (InRawText(*c)) {
      size_t end = end_tag;
      // The closing tag is next. It ends the element even inside an open string or comment, so the
      // whole context is dropped, and the next step reads "</script" as a tag through StepText.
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
    // An unquoted value runs to white space or '>'. Quotes, '<', '=' and backquotes are refused
    // within it, even when its end is not in sight.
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
    // Scanning runs on the decoded value, because that is what the inner language sees:
    // onclick="f(&quot;x leaves the script inside a string. The final return still counts the
    // bytes of the raw s, not of the decoded copy.
    std::string_view u = decoded;
    while (!u.empty() && c->state != State::kError) {
      State before = c->state;
      size_t n = StepInner(c, u);
      // Without this check, a step that neither consumed nor changed state would loop forever.
      if (n == 0 && c->state == before) break;
      u.remove_prefix(n);
    }
    return s.size();
  }
  // The value ends here; the tag goes on with no memory of the attribute.
  Element e = c->element;
  Delim d = c->delim;
  // For type="text/template" the element is forgotten, so the '>' that follows opens kText instead
  // of kJs. A recognised type keeps kScript.
  if (c->state == State::kAttr && e == Element::kScript && c->attr == Attr::kScriptType &&
      !IsJsMimeType(s.substr(0, end))) {
    e = Element::kNone;  // e.g. a text/template block: its content is plain HTML text to us
  }
  *c = Context();
  c->state = State::kTag;
  c->element = e;
  // A closing quote belongs to the value and is consumed. The white space or '>' after an unquoted
  // one belongs to the tag and is left for StepTag.
  return d == Delim::kSpaceOrTagEnd ? end : end + 1;
}

// Gives the context in which an action's output lands. In a tag that is an attribute name; after
// '=' it is an unquoted value. Other states come back unchanged, including those produced here, so
// nudging twice equals nudging once.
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

// An error in either branch wins, and a is preferred when both failed. The parameter what just
// names the action in the message.
Context Join(const Context& a, const Context& b, const char* what) {
  if (a.state == State::kError) return a;
  if (b.state == State::kError) return b;
  if (a == b) return a;
  // Copying one field from b and comparing shows whether that field is the sole difference.
  // Branches ending in "/a" and "/a?x=" differ in url alone and join as kUnknown; a difference in
  // both url and js passes neither test.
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
  // Two contexts that differ now may agree once an action prints: in a tag, one branch adding "b "
  // ends in kAfterName and an empty one in kTag, and both nudge to kAttrName. Since nudged
  // contexts no longer change, the recursion goes one level deep. Its error is discarded, so the
  // message describes the original contexts.
  if (!(na == a && nb == b)) {
    Context j = Join(na, nb, what);
    if (j.state != State::kError) return j;
  }
  return ErrorContext(std::string("{{") + what + "}} branches end in different contexts: " + Describe(a) + ", " +
                      Describe(b));
}

}  // namespace tmpl
