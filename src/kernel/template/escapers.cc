/*
 * Turns a value into text for one place in a page by appending it, rewritten, to a caller's
 * string. ApplyEscaper picks the rewriting: some escapers replace characters one by one (HTML, JS
 * strings, CSS, URLs), others judge the whole value and write the failsafe when they refuse it
 * (attribute names, URL schemes, CSS values, srcset items). AppendJsValue takes the value itself
 * and goes through a JSON writer. ClassifyAttr sorts attribute names, and the attribute-name
 * escaper uses it to refuse names that are not plain. The functions share constant tables and keep
 * no state between calls.
 */
#include "kernel/template/escapers.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "common/text.h"
#include "kernel/template/float_format.h"
#include "kernel/template/format.h"

namespace tmpl {
namespace {

constexpr char kHexLower[] = "0123456789abcdef";
constexpr char kHexUpper[] = "0123456789ABCDEF";

// HTML escaping for text and attribute values. `keep_amp` leaves '&' alone
// (the value is known markup whose entities are already written);
// `nospace` also escapes what would end an unquoted attribute value.
struct HtmlTable {
  // Indexed by byte; null means the byte is copied as it stands. HtmlReplace looks up bytes below
  // 0x80 here, so the upper half stays null.
  const char* rep[256] = {};
};

HtmlTable MakeHtmlTable(bool keep_amp, bool nospace) {
  HtmlTable t;
  // NUL becomes U+FFFD, as raw UTF-8 in text and quoted values but as a reference in unquoted
  // ones, which is how HtmlReplace writes that character there.
  t.rep[0] = nospace ? "&#xfffd;" : "\xEF\xBF\xBD";
  t.rep[static_cast<unsigned char>('"')] = "&#34;";
  // With keep_amp the entity in "a &amp; b" survives; escaped again it would become "&amp;amp;"
  // and show its source to the reader.
  t.rep[static_cast<unsigned char>('&')] = keep_amp ? nullptr : "&amp;";
  t.rep[static_cast<unsigned char>('\'')] = "&#39;";
  t.rep[static_cast<unsigned char>('+')] = "&#43;";
  t.rep[static_cast<unsigned char>('<')] = "&lt;";
  t.rep[static_cast<unsigned char>('>')] = "&gt;";
  if (nospace) {
    t.rep[static_cast<unsigned char>('\t')] = "&#9;";
    t.rep[static_cast<unsigned char>('\n')] = "&#10;";
    t.rep[static_cast<unsigned char>('\v')] = "&#11;";
    t.rep[static_cast<unsigned char>('\f')] = "&#12;";
    t.rep[static_cast<unsigned char>('\r')] = "&#13;";
    t.rep[static_cast<unsigned char>(' ')] = "&#32;";
    t.rep[static_cast<unsigned char>('=')] = "&#61;";
    t.rep[static_cast<unsigned char>('`')] = "&#96;";
  }
  return t;
}

// Copies unchanged runs in one append: `written` marks the first byte not yet output, and a
// replacement first flushes s[written, i). For "a<b", 'a' is flushed at i = 1, "&lt;" follows, and
// the last append writes "b".
void HtmlReplace(std::string_view s, bool keep_amp, bool nospace, std::string* out) {
  static const HtmlTable kTables[4] = {MakeHtmlTable(false, false), MakeHtmlTable(true, false),
                                       MakeHtmlTable(false, true), MakeHtmlTable(true, true)};
  // The index must match the order of kTables: keep_amp counts 1 and nospace 2, so markup in an
  // unquoted value uses table 3.
  const HtmlTable& t = kTables[(keep_amp ? 1 : 0) + (nospace ? 2 : 0)];
  const size_t n = s.size();
  size_t written = 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // The table's characters are ASCII and cannot occur inside a multi-byte sequence, so here
      // the bytes can join the current run without decoding.
      if (!nospace) {
        ++i;
        continue;
      }
      // Noncharacters and specials (and broken UTF-8) are written as
      // references in unquoted values, where some browsers refuse them.
      size_t j = i;
      uint32_t r = common::Utf8Next(s, &j);
      if ((r >= 0xFDD0 && r <= 0xFDEF) || (r >= 0xFFF0 && r <= 0xFFFF)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "&#x%x;", r);
        out->append(s.data() + written, i - written);
        out->append(buf);
        written = j;
      }
      i = j;
      continue;
    }
    const char* rep = t.rep[c];
    if (rep != nullptr) {
      out->append(s.data() + written, i - written);
      out->append(rep);
      written = i + 1;
    }
    ++i;
  }
  out->append(s.data() + written, n - written);
}

// The text of markup with its tags, comments and the content of script and
// style elements removed, for placing trusted HTML inside an attribute.
std::string StripTags(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '<' && i + 1 < s.size()) {
      if (s.compare(i, 4, "<!--") == 0) {
        size_t e = s.find("-->", i + 4);
        // An unclosed comment swallows the rest of the input.
        i = e == std::string_view::npos ? s.size() : e + 3;
        continue;
      }
      char n = s[i + 1];
      // Before anything else a '<' is plain text and is kept, so "1 < 2" comes out whole.
      bool tag = (n == '/' || n == '!' || n == '?' || (n >= 'a' && n <= 'z') || (n >= 'A' && n <= 'Z'));
      if (tag) {
        size_t j = i + 1 + (n == '/' ? 1 : 0);
        size_t name_start = j;
        while (j < s.size() && common::IsAsciiAlnum(s[j])) ++j;
        std::string name;
        for (size_t k = name_start; k < j; ++k) name.push_back(common::AsciiLower(s[k]));
        // Skip to the end of the tag, minding quoted attribute values.
        char quote = 0;
        while (j < s.size()) {
          char d = s[j++];
          // Inside quotes '>' does not end the tag: in <a title="x>y">z the tag runs to the second
          // '>' and z is left. A tag without its '>' takes the rest of the input with it.
          if (quote) {
            if (d == quote) quote = 0;
          } else if (d == '"' || d == '\'') {
            quote = d;
          } else if (d == '>') {
            break;
          }
        }
        // The content of these two is not text, so j moves to the matching end tag, compared
        // without regard to case. It stops at the '<', and the outer loop then removes the end tag
        // like an ordinary one. With no end tag the rest is dropped.
        if (n != '/' && (name == "script" || name == "style")) {
          std::string end = "</" + name;
          size_t k = j;
          while (k < s.size()) {
            size_t e = s.find("</", k);
            if (e == std::string_view::npos) {
              k = s.size();
              break;
            }
            bool match = e + end.size() <= s.size();
            for (size_t m = 0; match && m < end.size(); ++m) match = common::AsciiLower(s[e + m]) == end[m];
            if (match) {
              k = e;
              break;
            }
            k = e + 2;
          }
          j = k;
        }
        i = j;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// A colon ends a scheme only when no '/' comes before it, so "/a:b" and "//host:80/" pass as
// relative URLs while "javascript:x" is refused. Apart from case the match is exact, so " http:x"
// with its leading space is refused too. Empty input passes.
bool IsSafeScheme(std::string_view s) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  if (s.substr(0, colon).find('/') != std::string_view::npos) return true;
  std::string scheme;
  for (size_t i = 0; i < colon; ++i) scheme.push_back(common::AsciiLower(s[i]));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Percent-encoding. `normalize` keeps the characters that have a meaning in
// a URL (and valid %xx escapes) so a whole URL stays what it was.
void UrlProcess(std::string_view s, bool normalize, std::string* out) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // These stay in both modes. Bytes of multi-byte characters are encoded one at a time, so
    // U+00E9 becomes %c3%a9.
    bool keep = common::IsAsciiAlnum(s[i]) || c == '-' || c == '.' || c == '_' || c == '~';
    if (!keep && normalize) {
      // Spaces, quotes, parentheses, '<' and '>' are absent from this list, so they are encoded
      // even in a whole URL.
      switch (c) {
        case '!':
        case '#':
        case '$':
        case '&':
        case '*':
        case '+':
        case ',':
        case '/':
        case ':':
        case ';':
        case '=':
        case '?':
        case '@':
        case '[':
        case ']':
          keep = true;
          break;
        case '%':
          // Keeping a valid escape stops "%20" from turning into "%2520"; a lone '%', as in "5%",
          // becomes "%25".
          keep = i + 2 < s.size() + 0 && IsHex(s[i + 1]) && IsHex(s[i + 2]);
          break;
        default:
          break;
      }
    }
    if (keep) {
      out->push_back(static_cast<char>(c));
    } else {
      out->push_back('%');
      out->push_back(kHexLower[c >> 4]);
      out->push_back(kHexLower[c & 15]);
    }
  }
}

void Srcset(std::string_view s, std::string* out) {
  size_t start = 0;
  while (true) {
    size_t comma = s.find(',', start);
    std::string_view item = s.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    size_t i = 0;
    while (i < item.size() &&
           (item[i] == ' ' || item[i] == '\t' || item[i] == '\n' || item[i] == '\f' || item[i] == '\r'))
      ++i;
    size_t url_end = i;
    while (url_end < item.size() && !(item[url_end] == ' ' || item[url_end] == '\t' || item[url_end] == '\n' ||
                                      item[url_end] == '\f' || item[url_end] == '\r')) {
      ++url_end;
    }
    std::string_view url = item.substr(i, url_end - i);
    std::string_view meta = item.substr(url_end);
    bool ok = IsSafeScheme(url);
    // The descriptor is copied unencoded, so it is limited to letters, digits and white space, as
    // in "2x" or "100w". Another character makes the whole item fail.
    for (char c : meta) {
      if (!(common::IsAsciiAlnum(c) || c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r')) ok = false;
    }
    if (ok) {
      out->append(item.substr(0, i));
      UrlProcess(url, true, out);
      out->append(meta);
    } else {
      out->append("#");
      out->append(kFilterFailsafe);
    }
    if (comma == std::string_view::npos) break;
    out->push_back(',');
    start = comma + 1;
  }
}

// Escaping inside JS strings and regular expressions.
void JsStrReplace(std::string_view s, bool regexp, std::string* out) {
  size_t i = 0;
  while (i < s.size()) {
    size_t st = i;
    // Decoding whole characters lets U+2028 and U+2029 be matched below. A character without a
    // replacement is copied from its source bytes, not encoded anew.
    uint32_t r = common::Utf8Next(s, &i);
    const char* rep = nullptr;
    char buf[8];
    switch (r) {
      case 0:
        rep = "\\u0000";
        break;
      case '\t':
        rep = "\\t";
        break;
      case '\n':
        rep = "\\n";
        break;
      case '\v':
        rep = "\\u000b";
        break;
      case '\f':
        rep = "\\f";
        break;
      case '\r':
        rep = "\\r";
        break;
      case '"':
        rep = "\\u0022";
        break;
      case '&':
        rep = "\\u0026";
        break;
      case '\'':
        rep = "\\u0027";
        break;
      case '+':
        rep = "\\u002b";
        break;
      case '/':
        // An unescaped '/' would end a regular expression literal.
        rep = "\\/";
        break;
      case '<':
        rep = "\\u003c";
        break;
      case '>':
        rep = "\\u003e";
        break;
      case '\\':
        rep = "\\\\";
        break;
      case '`':
        // In a string context a backquote could end a template literal; in a regular expression it
        // has no meaning and stays.
        rep = regexp ? nullptr : "\\u0060";
        break;
      case 0x2028:
        rep = "\\u2028";
        break;
      case 0x2029:
        rep = "\\u2029";
        break;
      default:
        if (r < 0x20) {
          std::snprintf(buf, sizeof buf, "\\u%04x", r);
          rep = buf;
        } else if (regexp) {
          // Pattern operators get a backslash so the value matches itself: "a.b" becomes "a\.b".
          // '+', '/' and '\' are handled above for both modes.
          switch (r) {
            case '$':
            case '(':
            case ')':
            case '*':
            case '-':
            case '.':
            case '?':
            case '[':
            case ']':
            case '^':
            case '{':
            case '|':
            case '}':
              buf[0] = '\\';
              buf[1] = static_cast<char>(r);
              buf[2] = 0;
              rep = buf;
              break;
            default:
              break;
          }
        }
    }
    if (rep != nullptr) {
      out->append(rep);
    } else {
      out->append(s.substr(st, i - st));
    }
  }
}

// JSON string literal, as a JSON encoder that escapes HTML specials writes it.
void JsonString(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t st = i;
    uint32_t r = common::Utf8Next(s, &i);
    switch (r) {
      case '"':
        out->append("\\\"");
        continue;
      case '\\':
        out->append("\\\\");
        continue;
      case '\n':
        out->append("\\n");
        continue;
      case '\r':
        out->append("\\r");
        continue;
      case '\t':
        out->append("\\t");
        continue;
      default:
        break;
    }
    if (r < 0x20 || r == '<' || r == '>' || r == '&' || r == 0x2028 || r == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", r);
      out->append(buf);
    } else if (r == 0xFFFD && i - st == 1) {
      // One byte that decodes to U+FFFD is broken UTF-8; a real U+FFFD takes three bytes and is
      // copied below.
      out->append("\\ufffd");
    } else {
      out->append(s.substr(st, i - st));
    }
  }
  out->push_back('"');
}

// A JSON number as a JSON encoder writes a float64.
void JsonFloat(double d, std::string* out) {
  double a = std::fabs(d);
  char buf[64];
  std::to_chars_result r;
  // Zero and sizes from 1e-6 up to, but not including, 1e21 are written positionally. The sign
  // plays no part, since a is the absolute value.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // e-07 -> e-7, as JSON encoders write it.
    size_t e = s.find('e');
    // to_chars writes at least two exponent digits, so 1e-7 arrives as "1e-07" and loses the 0
    // here. "1e+21" has a 2 in that place and stays as it is.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0') s.erase(e + 2, 1);
    out->append(s);
    return;
  }
  AppendFloatPositional(d, out);
}

// Writes v and what it holds, depth first. On false, *err has the reason and *out keeps the part
// written so far, which the caller must discard.
bool JsonValue(const Value& v, std::string* out, std::string* err) {
  switch (v.kind()) {
    case Kind::kNull:
      out->append("null");
      return true;
    case Kind::kBool:
      out->append(v.bool_value() ? "true" : "false");
      return true;
    case Kind::kInt:
      out->append(std::to_string(v.int_value()));
      return true;
    case Kind::kFloat:
      // JSON has no form for NaN or infinity, so one such number deep inside a list or map fails
      // the whole value.
      if (std::isnan(v.float_value()) || std::isinf(v.float_value())) {
        std::string f;
        AppendFloat(v.float_value(), &f);
        *err = "json: unsupported value: " + f;
        return false;
      }
      JsonFloat(v.float_value(), out);
      return true;
    case Kind::kText:
    case Kind::kHtml:
      // Trusted HTML gets no special treatment: to a script it is a string like plain text.
      JsonString(v.str(), out);
      return true;
    case Kind::kList: {
      out->push_back('[');
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out->push_back(',');
        first = false;
        if (!JsonValue(e, out, err)) return false;
      }
      out->push_back(']');
      return true;
    }
    case Kind::kRecord:
    case Kind::kMap: {
      out->push_back('{');
      bool first = true;
      for (const auto& f : v.fields()) {
        if (!first) out->push_back(',');
        first = false;
        // Keys get the same escaping as string values, so a quote in a key cannot end the literal.
        JsonString(f.first, out);
        out->push_back(':');
        if (!JsonValue(f.second, out, err)) return false;
      }
      out->push_back('}');
      return true;
    }
  }
  return true;
}

// Counts all code points from 0x80 up as identifier parts instead of testing Unicode classes; a
// wrong yes costs AppendJsValue two extra spaces.
bool IsJsIdentPart(uint32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || (r >= '0' && r <= '9') || r == '_' || r == '$' ||
         r >= 0x80;
}

bool IsCssSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The text a CSS value stands for: escapes (\hex digits with one optional
// space after them, or \ and any other character) replaced by what they
// mean.
std::string DecodeCss(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out.push_back(s[i]);
      continue;
    }
    ++i;
    // A backslash at the very end stands for nothing and is dropped.
    if (i == s.size()) break;
    if (!IsHex(s[i])) {
      out.push_back(s[i]);
      continue;
    }
    uint32_t r = 0;
    size_t n = 0;
    // At most six digits belong to the escape. h | 0x20 lowers 'A' to 'F', so "\3C" gives 3 * 16 +
    // 12 = 60, which is '<'.
    for (; n < 6 && i < s.size() && IsHex(s[i]); ++n, ++i) {
      char h = s[i];
      r = r * 16 + static_cast<uint32_t>((h >= '0' && h <= '9') ? h - '0' : (h | 0x20) - 'a' + 10);
    }
    // i now stands behind the digits. A space there belongs to the escape and is passed over by
    // the loop's ++i, with CR LF counting as one. Otherwise i steps back so that ++i lands on the
    // next ordinary character. "\41 b" gives "Ab".
    if (i < s.size() && IsCssSpace(s[i])) {
      if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      --i;
    }
    common::AppendUtf8(r, &out);
  }
  return out;
}

// A CSS value that cannot leave its property: no quotes, brackets,
// comments, at-rules or expression()/binding values. Returns the decoded
// value, or the failsafe.
void CssValueFilter(std::string_view raw, std::string* out) {
  // The checks must see decoded text, since an escape can hide a character: "\28" is '(' and
  // "expre\73 sion" is "expression". The decoded form is also what gets written, so what was
  // checked is what the page receives.
  std::string s = DecodeCss(raw);
  std::string id;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    switch (c) {
      case '\0':
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
        out->append(kFilterFailsafe);
        return;
      case '-':
        // Single hyphens are common, as in "inline-block"; two in a row, as in "a--b", are
        // refused.
        if (i != 0 && s[i - 1] == '-') {
          out->append(kFilterFailsafe);
          return;
        }
        break;
      default:
        break;
    }
    // Hyphens never reach the name: "-moz-binding" is looked for as "mozbinding".
    if (common::IsAsciiAlnum(c) || c == '_') id.push_back(common::AsciiLower(c));
  }
  // Spaces and punctuation are gone from id and it is searched at every position, so "EXPR ession"
  // is refused as well.
  if (id.find("expression") != std::string::npos || id.find("mozbinding") != std::string::npos) {
    out->append(kFilterFailsafe);
    return;
  }
  out->append(s);
}

// Writes the listed characters as a backslash and hex without leading zeros: '<' becomes "\3c" and
// a newline "\a". Bytes from 0x80 up are copied, which keeps UTF-8 intact.
void CssEscape(std::string_view s, std::string* out) {
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool esc = false;
    switch (c) {
      case 0:
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '"':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '+':
      case '/':
      case ':':
      case ';':
      case '<':
      case '>':
      case '{':
      case '}':
        esc = true;
        break;
      case '\\':
        out->append("\\\\");
        continue;
      default:
        break;
    }
    if (!esc) {
      out->push_back(static_cast<char>(c));
      continue;
    }
    out->push_back('\\');
    if (c >= 16) out->push_back(kHexLower[c >> 4]);
    out->push_back(kHexLower[c & 15]);
    // The escape ends at a space when what follows could extend it; the
    // next action's output is unknown here, so the end counts as such.
    if (i + 1 == s.size() || IsHex(s[i + 1]) || IsCssSpace(s[i + 1])) out->push_back(' ');
  }
}

}  // namespace

// Judges a name by prefix first, then by exact match, then by its parts. "data-href" and
// "xlink:href" both count as "href", while the prefix "xmlns:" makes a URL of whatever follows it.
AttrKind ClassifyAttr(std::string_view raw) {
  std::string name;
  for (char c : raw) name.push_back(common::AsciiLower(c));
  if (name.compare(0, 5, "data-") == 0) {
    name.erase(0, 5);
  } else if (size_t colon = name.find(':'); colon != std::string::npos) {
    if (name.compare(0, colon, "xmlns") == 0) return AttrKind::kUrl;
    name.erase(0, colon + 1);
  }
  static const std::pair<std::string_view, AttrKind> kKnown[] = {
      {"action", AttrKind::kUrl},
      {"archive", AttrKind::kUrl},
      {"background", AttrKind::kUrl},
      {"cite", AttrKind::kUrl},
      {"classid", AttrKind::kUrl},
      {"codebase", AttrKind::kUrl},
      {"data", AttrKind::kUrl},
      {"formaction", AttrKind::kUrl},
      {"href", AttrKind::kUrl},
      {"icon", AttrKind::kUrl},
      {"longdesc", AttrKind::kUrl},
      {"manifest", AttrKind::kUrl},
      {"poster", AttrKind::kUrl},
      {"profile", AttrKind::kUrl},
      {"src", AttrKind::kUrl},
      {"usemap", AttrKind::kUrl},
      {"xmlns", AttrKind::kUrl},
      {"srcset", AttrKind::kSrcset},
      {"style", AttrKind::kCss},
      // Known attributes whose names would otherwise look like URLs.
      {"srcdoc", AttrKind::kPlain},
      {"srclang", AttrKind::kPlain},
  };
  // Exact names must come before the substring test below: "srcdoc", "srclang" and "srcset"
  // contain "src" and would otherwise be taken for URLs.
  for (const auto& [n, k] : kKnown) {
    if (n == name) return k;
  }
  // A name that begins with "on" counts as an event handler, known or not.
  if (name.compare(0, 2, "on") == 0) return AttrKind::kJs;
  // Unknown names are judged by their parts, so "data-img-url" gets URL treatment.
  if (name.find("src") != std::string::npos || name.find("uri") != std::string::npos ||
      name.find("url") != std::string::npos) {
    return AttrKind::kUrl;
  }
  return AttrKind::kPlain;
}

// trusted_html changes the result for kHtml, kRcdata, kAttr and kNospace; the other escapers
// ignore it and treat markup as plain text.
void ApplyEscaper(Escaper e, std::string_view s, bool trusted_html, std::string* out) {
  switch (e) {
    case Escaper::kHtml:
      if (trusted_html) {
        out->append(s);
      } else {
        HtmlReplace(s, false, false, out);
      }
      return;
    case Escaper::kRcdata:
      // Tags have no effect in such elements, so '<' is escaped even in trusted markup; passing
      // the flag as keep_amp spares the entities it already has.
      HtmlReplace(s, trusted_html, false, out);
      return;
    case Escaper::kAttr:
    case Escaper::kNospace:
      if (trusted_html) {
        // Trusted markup loses its tags but keeps its entities: "<b>a &amp; b</b>" becomes "a
        // &amp; b".
        HtmlReplace(StripTags(s), true, e == Escaper::kNospace, out);
      } else {
        HtmlReplace(s, false, e == Escaper::kNospace, out);
      }
      return;
    case Escaper::kAttrName: {
      std::string name;
      // The name is collected first and written at the end, so a bad character halfway leaves
      // nothing but the failsafe in out. Names such as "onclick", "href" or "style" are refused
      // below, because their values need other escaping than a plain attribute's.
      for (char c : s) {
        if (!common::IsAsciiAlnum(c)) {
          out->append(kFilterFailsafe);
          return;
        }
        name.push_back(common::AsciiLower(c));
      }
      if (name.empty() || ClassifyAttr(name) != AttrKind::kPlain) {
        out->append(kFilterFailsafe);
        return;
      }
      out->append(name);
      return;
    }
    case Escaper::kUrlFilter:
      // Judges just the scheme and copies the URL unencoded, so encoding is left to a later
      // escaper of the chain. The '#' makes a refused URL a fragment of the current page.
      if (IsSafeScheme(s)) {
        out->append(s);
      } else {
        out->push_back('#');
        out->append(kFilterFailsafe);
      }
      return;
    case Escaper::kUrlNormalizer:
      UrlProcess(s, true, out);
      return;
    case Escaper::kUrlEscaper:
      UrlProcess(s, false, out);
      return;
    case Escaper::kSrcset:
      Srcset(s, out);
      return;
    case Escaper::kJsVal:
      // s is already text, so "5" comes out as a quoted string, not a number.
      AppendJsValue(Value(std::string(s)), out);
      return;
    case Escaper::kJsStr:
      JsStrReplace(s, false, out);
      return;
    case Escaper::kJsRegexp:
      // An empty pattern would leave "//", which starts a line comment; (?:) matches the empty
      // string.
      if (s.empty()) {
        out->append("(?:)");
      } else {
        JsStrReplace(s, true, out);
      }
      return;
    case Escaper::kCssValue:
      CssValueFilter(s, out);
      return;
    case Escaper::kCssEscaper:
      CssEscape(s, out);
      return;
    case Escaper::kComment:
      // A value inside a comment is dropped.
      return;
    case Escaper::kPredefinedHtml:
      AppendHtmlEscaped(s, out);
      return;
    case Escaper::kPredefinedUrlquery:
      AppendQueryEscaped(s, out);
      return;
  }
}

// The JSON goes to a local string first, so a failure halfway leaves no partial text in out: a
// list of 1 and NaN becomes a comment and a single null.
void AppendJsValue(const Value& v, std::string* out) {
  std::string json, err;
  if (!JsonValue(v, &json, &err)) {
    // A value JSON cannot hold becomes null, with the reason in a comment.
    size_t p;
    while ((p = err.find("*/")) != std::string::npos) err.replace(p, 2, "* /");
    out->append(" /* ");
    out->append(err);
    out->append(" */null ");
    return;
  }
  size_t i = 0;
  uint32_t first = common::Utf8Next(json, &i);
  size_t last_start = json.size();
  while (last_start > 0 && (static_cast<unsigned char>(json[last_start - 1]) & 0xC0) == 0x80) --last_start;
  // last_start is now just behind the first byte of the last character, and one step back lands on
  // it. For an ASCII end such as ']' the loop does not run and this step alone finds it.
  if (last_start > 0) --last_start;
  size_t j = last_start;
  uint32_t last = common::Utf8Next(json, &j);
  // Keep a number or keyword from running into the code around it.
  bool pad = IsJsIdentPart(first) || IsJsIdentPart(last);
  // 5 becomes " 5 ", so it stays apart from a "return" before it. -5 is padded too, for its last
  // digit; a quoted string or a list is not.
  if (pad) out->push_back(' ');
  out->append(json);
  if (pad) out->push_back(' ');
}

// Escapes fewer characters than HtmlReplace: '+' is left alone. Characters without a replacement
// skip the flush below with continue, so rep is set whenever it is read.
void AppendHtmlEscaped(std::string_view s, std::string* out) {
  size_t written = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const char* rep;
    switch (s[i]) {
      case '\0':
        rep = "\xEF\xBF\xBD";
        break;
      case '"':
        rep = "&#34;";
        break;
      case '\'':
        rep = "&#39;";
        break;
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      default:
        continue;
    }
    out->append(s.data() + written, i - written);
    out->append(rep);
    written = i + 1;
  }
  out->append(s.data() + written, s.size() - written);
}

void AppendJsEscaped(std::string_view s, std::string* out) {
  size_t i = 0;
  while (i < s.size()) {
    size_t st = i;
    uint32_t r = common::Utf8Next(s, &i);
    switch (r) {
      case '\\':
        out->append("\\\\");
        continue;
      case '\'':
        out->append("\\'");
        continue;
      case '"':
        out->append("\\\"");
        continue;
      case '<':
        out->append("\\u003C");
        continue;
      case '>':
        out->append("\\u003E");
        continue;
      case '&':
        out->append("\\u0026");
        continue;
      case '=':
        out->append("\\u003D");
        continue;
      default:
        break;
    }
    // Besides the low controls this covers DEL and the C1 controls, 0x7f to 0x9f.
    if (r < 0x20 || (r >= 0x7f && r < 0xA0) || r == 0x2028 || r == 0x2029) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", r);
      out->append(buf);
    } else {
      out->append(s.substr(st, i - st));
    }
  }
}

// Form encoding for one part of a query: "a b&c" gives "a+b%26c". UrlProcess would write the space
// as %20 and its hex digits in lower case.
void AppendQueryEscaped(std::string_view s, std::string* out) {
  for (unsigned char c : s) {
    if (common::IsAsciiAlnum(static_cast<char>(c)) || c == '-' || c == '_' || c == '.' || c == '~') {
      out->push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out->push_back('+');
    } else {
      out->push_back('%');
      out->push_back(kHexUpper[c >> 4]);
      out->push_back(kHexUpper[c & 15]);
    }
  }
}

}  // namespace tmpl
