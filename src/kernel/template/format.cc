/*
 * Turns template values into text, either joined plainly or laid out by a printf format.
 * AppendSprintf parses a directive into a FormatDirective and hands it with one argument to
 * FormatOne, which chooses a formatter by the value's kind; scalars are built in a temporary
 * string and sent through Pad for the width. Lists, maps and records call back into FormatOne with
 * the same directive for their elements. AppendValue is the short path for the form %v has without
 * flags. Output is appended to the caller's string, and a mistake in a format shows up there as %!
 * text instead of stopping the rendering.
 */
#include "kernel/template/format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text.h"
#include "kernel/template/float_format.h"

namespace tmpl {
namespace {

// One formatting directive of a printf format, "%-+# 08.3v": its flags,
// width and precision (the verb travels beside it).
struct FormatDirective {
  bool left_align = false;      // '-': pad on the right
  bool always_sign = false;     // '+': a sign on positive numbers too
  bool alternate = false;       // '#': 0x prefixes, Go syntax, ...
  bool space_for_sign = false;  // ' ': a space where a positive sign would be
  bool zero_pad = false;        // '0': pad with zeros after the sign
  bool field_names = false;     // "%+v": records show their field names, no signs
  int width = -1;               // -1: none given
  // The meaning depends on the verb: least number of digits for integers, the usual printf
  // precision for floats, characters kept for %s and bytes kept for %x of a string.
  int precision = -1;           // -1: none given
};

// Appends `body` filled up to the width. The width counts UTF-8 characters, not bytes, so accented
// text lines up. A body that already fills the width is written whole, never cut. `numeric` tells
// whether a leading sign or space may be split off from the digits.
void Pad(const std::string& body, const FormatDirective& sp, bool numeric, std::string* out) {
  size_t n = common::Utf8Length(body);
  if (sp.width < 0 || n >= static_cast<size_t>(sp.width)) {
    out->append(body);
    return;
  }
  size_t fill = sp.width - n;
  if (sp.left_align) {
    out->append(body);
    out->append(fill, ' ');
  } else if (sp.zero_pad) {
    // Zeros go after a sign.
    size_t at = 0;
    // The sign is written first and the zeros follow it: "-3.14" at width 8 has a fill of 3 and
    // becomes "-0003.14". Text that merely begins with a dash is not split, since its callers pass
    // numeric as false.
    if (numeric && !body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) {
      out->push_back(body[0]);
      at = 1;
    }
    out->append(fill, '0');
    out->append(body, at, std::string::npos);
  } else {
    out->append(fill, ' ');
    out->append(body);
  }
}

void FormatInt(int64_t v, char verb, const FormatDirective& sp, std::string* out) {
  std::string body;
  // The magnitude is taken in unsigned arithmetic because negating the smallest int64_t would
  // overflow; 0 minus its unsigned image gives 2^63 as wanted.
  uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  int base = 10;
  const char* digits = "0123456789abcdef";
  switch (verb) {
    case 'x':
      base = 16;
      break;
    case 'X':
      base = 16;
      digits = "0123456789ABCDEF";
      break;
    case 'o':
    case 'O':
      base = 8;
      break;
    case 'b':
      base = 2;
      break;
    default:
      break;
  }
  std::string num;
  // Digits come out lowest first, so each is inserted at the front. The do-while runs once even
  // for 0, which gives "0" and not an empty string.
  do {
    num.insert(num.begin(), digits[mag % base]);
    mag /= base;
  } while (mag != 0);
  // Precision is a minimum digit count: 42 with %.4d gives "0042". An explicit precision of 0
  // prints the value 0 with no digits at all.
  if (sp.precision >= 0) {
    if (sp.precision == 0 && v == 0) num.clear();
    if (num.size() < static_cast<size_t>(sp.precision))
      num.insert(0, static_cast<size_t>(sp.precision) - num.size(), '0');
  }
  if (v < 0)
    body.push_back('-');
  else if (sp.always_sign)
    body.push_back('+');
  else if (sp.space_for_sign)
    body.push_back(' ');
  // %O carries its 0o prefix with or without '#'. For %#o the prefix is a single 0, left out when
  // precision has already put a zero in front.
  if (sp.alternate || verb == 'O') {
    if (verb == 'x') body += "0x";
    if (verb == 'X') body += "0X";
    if (verb == 'o' && (num.empty() || num[0] != '0')) body += "0";
    if (verb == 'O') body += "0o";
    if (verb == 'b') body += "0b";
  }
  body += num;
  FormatDirective s2 = sp;
  // A precision overrides the '0' flag, so %08.3d of 7 is five spaces and "007". The copy is
  // needed because the caller's directive is const and is used again for the next element of a
  // list.
  if (sp.precision >= 0) s2.zero_pad = false;
  Pad(body, s2, true, out);
}

void FormatFloat(double d, char verb, const FormatDirective& sp, std::string* out) {
  std::string body;
  // NaN and the infinities are settled first, since zero padding makes no sense for them: %08f of
  // positive infinity is four spaces and "+Inf". The ' ' flag only has an effect on NaN here,
  // because the infinities already carry a sign.
  if (AppendSpecialFloat(d, &body, sp.always_sign)) {
    FormatDirective s2 = sp;
    s2.zero_pad = false;
    if (sp.space_for_sign && body[0] != '-' && body[0] != '+') body.insert(body.begin(), ' ');
    Pad(body, s2, true, out);
    return;
  }
  if (verb == 'b' || verb == 'x' || verb == 'X') {
    body = FloatBinary(d, verb, verb == 'b' ? -1 : sp.precision);
  } else if ((verb == 'g' || verb == 'G' || verb == 'v') && sp.precision < 0) {
    AppendFloat(d, &body);
    if (verb == 'G') {
      for (char& c : body)
        if (c == 'e') c = 'E';
    }
  } else {
    // Only the precision and verb go to snprintf; sign flags and width are applied below, so that
    // Pad can count and split the body the same way for each float form.
    char fmt[8] = {'%', '.', '*', verb == 'v' ? 'g' : verb, 0};
    int prec = sp.precision < 0 ? 6 : sp.precision;
    // The first call only measures, as %f of a large number or a large precision can need any
    // length. The buffer then has one byte more for the terminator snprintf writes, and the last
    // resize drops it.
    int n = std::snprintf(nullptr, 0, fmt, prec, d);
    if (n > 0) {
      body.resize(static_cast<size_t>(n) + 1);
      std::snprintf(body.data(), body.size(), fmt, prec, d);
      body.resize(static_cast<size_t>(n));
    }
  }
  // Up to here only a minus sign has been written. The plus or space must be in place before Pad
  // runs, or zeros would come before it: %+08.2f of 3.14159 gives "+0003.14".
  if (body[0] != '-') {
    if (sp.always_sign)
      body.insert(body.begin(), '+');
    else if (sp.space_for_sign)
      body.insert(body.begin(), ' ');
  }
  Pad(body, sp, true, out);
}

// Declared ahead because BadVerb and FormatComposite call it and it calls them. `nested` is true
// for a value printed inside another one or inside a bad-verb message, and changes only how null
// is shown.
void FormatOne(const Value& v, char verb, const FormatDirective& sp, std::string* out, bool nested = false);

// A verb that does not suit the value: %!verb(type=value), the value
// printed with the same flags and width.
void BadVerb(char verb, const Value& v, const FormatDirective& sp, std::string* out) {
  out->append("%!");
  out->push_back(verb);
  out->push_back('(');
  if (v.is_null()) {
    out->append("<nil>");
  } else {
    out->append(TypeName(v));
    out->push_back('=');
    // %d of "hi" gives "%!d(string=hi)". The recursion cannot come back here for the same value,
    // since FormatOne accepts 'v' for each kind.
    FormatOne(v, 'v', sp, out, true);
  }
  out->push_back(')');
}

// Lists, maps and records apply the verb to each element, in the shape %v
// gives them.
void FormatComposite(const Value& v, char verb, const FormatDirective& sp, std::string* out) {
  // The width applies to each element and not to the whole: %3d of a list of 1 and 2 gives "[  1
  // 2]". An element the verb does not suit gets its own %! text and the rest go on.
  if (v.kind() == Kind::kList) {
    out->push_back('[');
    bool first = true;
    for (const Value& e : v.list()) {
      if (!first) out->push_back(' ');
      first = false;
      FormatOne(e, verb, sp, out, true);
    }
    out->push_back(']');
    return;
  }
  out->append(v.kind() == Kind::kMap ? "map[" : "{");
  bool first = true;
  for (const auto& f : v.fields()) {
    if (!first) out->push_back(' ');
    first = false;
    // Map keys are wrapped in a Value so that the verb and width apply to them as well. Record
    // names are plain labels, written as they are and only for %+v: {A:1 B:2} instead of {1 2}.
    if (v.kind() == Kind::kMap) {
      FormatOne(Value(f.first), verb, sp, out, true);
      out->push_back(':');
    } else if (sp.field_names) {
      out->append(f.first);
      out->push_back(':');
    }
    FormatOne(f.second, verb, sp, out, true);
  }
  out->push_back(v.kind() == Kind::kMap ? ']' : '}');
}

// %#v: the value as Go source would write it, for the kinds that have a
// literal form.
void FormatGoSyntax(const Value& v, std::string* out) {
  // Recursive and free of flags; FormatOne pads the finished text as one piece. A list of 1, "a"
  // and null gives []interface {}{1, "a", interface {}(nil)}. A null at the top, the other scalars
  // and records take the default branch and look as they do with plain %v.
  switch (v.kind()) {
    case Kind::kText:
    case Kind::kHtml:
      AppendQuoted(v.str(), out);
      return;
    case Kind::kList: {
      out->append("[]interface {}{");
      bool first = true;
      for (const Value& e : v.list()) {
        if (!first) out->append(", ");
        first = false;
        if (e.is_null()) {
          out->append("interface {}(nil)");
        } else {
          FormatGoSyntax(e, out);
        }
      }
      out->push_back('}');
      return;
    }
    case Kind::kMap: {
      out->append("map[string]interface {}{");
      bool first = true;
      for (const auto& [k, e] : v.fields()) {
        if (!first) out->append(", ");
        first = false;
        AppendQuoted(k, out);
        out->push_back(':');
        if (e.is_null()) {
          out->append("interface {}(nil)");
        } else {
          FormatGoSyntax(e, out);
        }
      }
      out->push_back('}');
      return;
    }
    default:
      AppendValue(v, out);
      return;
  }
}

void FormatOne(const Value& v, char verb, const FormatDirective& sp, std::string* out, bool nested) {
  // %#v and %T are handled before the switch on kind because they suit any value, null included.
  if (verb == 'v' && sp.alternate) {
    std::string body;
    FormatGoSyntax(v, &body);
    FormatDirective plain = sp;
    plain.alternate = false;
    Pad(body, plain, false, out);
    return;
  }
  if (verb == 'T') {
    Pad(TypeName(v), sp, false, out);
    return;
  }
  switch (v.kind()) {
    case Kind::kNull:
      // Inside a list or map a nil prints as such whatever the verb.
      if (nested) {
        // Written without padding, so a width on a list leaves its null elements at their natural
        // length.
        out->append("<nil>");
      } else if (verb == 'v') {
        Pad("<nil>", sp, false, out);
      } else {
        BadVerb(verb, v, sp, out);
      }
      return;
    case Kind::kBool:
      if (verb == 'v' || verb == 't') {
        Pad(v.bool_value() ? "true" : "false", sp, false, out);
      } else {
        BadVerb(verb, v, sp, out);
      }
      return;
    case Kind::kInt:
      switch (verb) {
        case 'v':
        case 'd':
          FormatInt(v.int_value(), 'd', sp, out);
          return;
        case 'x':
        case 'X':
        case 'o':
        case 'O':
        case 'b':
          FormatInt(v.int_value(), verb, sp, out);
          return;
        case 'c': {
          std::string s;
          common::AppendUtf8(static_cast<uint32_t>(v.int_value()), &s);
          Pad(s, sp, false, out);
          return;
        }
        // An integer as a quoted character: 65 gives 'A'. The order of the tests matters: once
        // printable ASCII, valid code points from 0x80 up and invalid ones (replaced by U+FFFD)
        // are gone, only control characters and 0x7f remain for the escapes.
        case 'q': {
          std::string s = "'";
          int64_t r = v.int_value();
          if (r == '\'')
            s += "\\'";
          else if (r == '\\')
            s += "\\\\";
          else if (r >= 0x20 && r < 0x7f)
            s.push_back(static_cast<char>(r));
          else if (r >= 0x80 && r <= 0x10FFFF && !(r >= 0xD800 && r < 0xE000))
            common::AppendUtf8(static_cast<uint32_t>(r), &s);
          else if (r < 0 || r > 0x10FFFF || (r >= 0xD800 && r < 0xE000))
            common::AppendUtf8(0xFFFD, &s);
          else if (r == '\n')
            s += "\\n";
          else if (r == '\t')
            s += "\\t";
          else if (r == '\r')
            s += "\\r";
          else {
            char b[16];
            std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned>(r & 0xff));
            s += b;
          }
          s += "'";
          Pad(s, sp, false, out);
          return;
        }
        // At least four hexadecimal digits, more when needed: 65 gives U+0041 and 0x1F600 gives
        // U+1F600. The longest result, 16 digits, fits the buffer.
        case 'U': {
          char b[32];
          std::snprintf(b, sizeof b, "U+%04llX", static_cast<unsigned long long>(v.int_value()));
          Pad(b, sp, false, out);
          return;
        }
        default:
          BadVerb(verb, v, sp, out);
          return;
      }
    case Kind::kFloat:
      switch (verb) {
        case 'b':
        case 'x':
        case 'X':
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          FormatFloat(v.float_value(), verb, sp, out);
          return;
        default:
          BadVerb(verb, v, sp, out);
          return;
      }
    case Kind::kText:
    case Kind::kHtml: {
      const std::string& s = v.str();
      switch (verb) {
        case 'v':
        case 's': {
          // Precision counts characters, stepping with Utf8Next so that the cut never falls inside
          // a sequence: %.2s of "héllo" keeps "hé", which is three bytes.
          if (sp.precision >= 0) {
            size_t i = 0;
            for (int n = 0; n < sp.precision && i < s.size(); ++n) common::Utf8Next(s, &i);
            Pad(s.substr(0, i), sp, false, out);
          } else {
            Pad(s, sp, false, out);
          }
          return;
        }
        case 'q': {
          std::string q;
          AppendQuoted(s, &q);
          Pad(q, sp, false, out);
          return;
        }
        case 'x':
        case 'X': {
          const char* hex = verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
          std::string h;
          size_t n = s.size();
          // Here precision counts bytes, unlike %s.
          if (sp.precision >= 0 && static_cast<size_t>(sp.precision) < n) n = sp.precision;
          for (size_t i = 0; i < n; ++i) {
            // The space flag separates the bytes, and with '#' it also repeats the prefix: "ab"
            // gives 6162 with %x, "61 62" with "% x", 0x6162 with %#x and "0x61 0x62" with "%# x".
            if (i > 0 && sp.space_for_sign) h.push_back(' ');
            if (sp.alternate && (i == 0 || sp.space_for_sign)) h += verb == 'x' ? "0x" : "0X";
            // Unsigned, because a negative char would give a negative index into the digit table
            // for bytes from 0x80 up.
            unsigned char c = s[i];
            h.push_back(hex[c >> 4]);
            h.push_back(hex[c & 15]);
          }
          Pad(h, sp, false, out);
          return;
        }
        default:
          BadVerb(verb, v, sp, out);
          return;
      }
    }
    case Kind::kList:
    case Kind::kRecord:
    case Kind::kMap:
      FormatComposite(v, verb, sp, out);
      return;
  }
}

}  // namespace

// Appends `s` in double quotes with escapes. Valid printable text is copied through byte for byte,
// so non-ASCII letters stay readable.
void AppendQuoted(std::string_view s, std::string* out) {
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    uint32_t r = common::Utf8Next(s, &i);
    // A decoding result of U+FFFD that used up one byte marks an invalid byte, which is shown as
    // \xNN so it is not lost. A real U+FFFD in the text takes three bytes and is copied like other
    // characters.
    if (r == 0xFFFD && i - start == 1 && static_cast<unsigned char>(s[start]) >= 0x80) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", static_cast<unsigned char>(s[start]));
      out->append(b);
      continue;
    }
    switch (r) {
      case '"':
        out->append("\\\"");
        // Inside this switch, continue goes on with the while loop and so skips the generic
        // handling below it.
        continue;
      case '\\':
        out->append("\\\\");
        continue;
      case '\a':
        out->append("\\a");
        continue;
      case '\b':
        out->append("\\b");
        continue;
      case '\f':
        out->append("\\f");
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
      case '\v':
        out->append("\\v");
        continue;
      default:
        break;
    }
    if (r < 0x20 || r == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", r);
      out->append(b);
    } else if ((r >= 0x80 && r < 0xA0) || r == 0xAD || r == 0x2028 || r == 0x2029 || r == 0xFEFF) {
      char b[16];
      std::snprintf(b, sizeof b, "\\u%04x", r);
      out->append(b);
    } else {
      out->append(s.substr(start, i - start));
    }
  }
  out->push_back('"');
}

// The name shown by %T and in the %! messages. The strings are literals, so the pointer stays
// valid for good.
const char* TypeName(const Value& v) {
  switch (v.kind()) {
    case Kind::kNull:
      return "<nil>";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kFloat:
      return "float64";
    case Kind::kText:
      return "string";
    case Kind::kHtml:
      return "template.HTML";
    case Kind::kList:
      return "[]interface {}";
    case Kind::kRecord:
      return "struct";
    case Kind::kMap:
      return "map[string]interface {}";
  }
  return "?";
}

// Gives the same text as %v without flags. HTML values are written as they stand; nothing is
// escaped here.
void AppendValue(const Value& v, std::string* out) {
  switch (v.kind()) {
    case Kind::kNull:
      out->append("<nil>");
      return;
    case Kind::kBool:
      out->append(v.bool_value() ? "true" : "false");
      return;
    case Kind::kInt: {
      // The longest int64_t takes 20 characters with its sign. to_chars writes no terminator,
      // hence the append up to r.ptr.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.int_value());
      out->append(buf, r.ptr);
      return;
    }
    case Kind::kFloat:
      AppendFloat(v.float_value(), out);
      return;
    case Kind::kText:
    case Kind::kHtml:
      out->append(v.str());
      return;
    default:
      FormatComposite(v, 'v', FormatDirective(), out);
      return;
  }
}

// A space goes between two neighbours only when neither is a string: 1, 2, "a", 3 gives "1 2a3".
// The pointers in `args` must not be null.
void AppendSprint(const Value* const* args, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    if (i > 0 && !args[i]->is_string() && !args[i - 1]->is_string()) out->push_back(' ');
    AppendValue(*args[i], out);
  }
}

// Unlike AppendSprint, it puts a space between all neighbours, strings included, and ends with a
// newline even when there are no arguments.
void AppendSprintln(const Value* const* args, size_t n, std::string* out) {
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out->push_back(' ');
    AppendValue(*args[i], out);
  }
  out->push_back('\n');
}

// `i` is the position in the format and `argi` the next unused argument; '*' and the verbs both
// advance `argi`, so arguments are taken strictly from left to right.
void AppendSprintf(std::string_view f, const Value* const* args, size_t n, std::string* out) {
  size_t argi = 0;
  size_t i = 0;
  while (i < f.size()) {
    size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out->append(f.substr(i));
      break;
    }
    out->append(f.substr(i, pct - i));
    i = pct + 1;
    FormatDirective sp;
    // Flags may come in any order and repeat. '-' wins over '0' whichever comes first, since zeros
    // on the right would change a number.
    for (; i < f.size(); ++i) {
      char c = f[i];
      if (c == '-')
        sp.left_align = true, sp.zero_pad = false;
      else if (c == '+')
        sp.always_sign = true;
      else if (c == '#')
        sp.alternate = true;
      else if (c == ' ')
        sp.space_for_sign = true;
      else if (c == '0')
        sp.zero_pad = !sp.left_align;
      else
        break;
    }
    // Reads a number or '*' at `i` into *dst, which becomes -1 when there are no digits. A '*'
    // takes its value from the next argument; one that is not an integer is used up as well, so
    // the later arguments keep their places.
    auto read_num = [&](int* dst) {
      if (i < f.size() && f[i] == '*') {
        ++i;
        if (argi < n && args[argi]->kind() == Kind::kInt) {
          int64_t w = args[argi]->int_value();
          ++argi;
          if (w < 0) {
            sp.left_align = true;
            sp.zero_pad = false;
            w = -w;
          }
          *dst = static_cast<int>(std::min<int64_t>(w, 1000000));
        } else {
          out->append("%!(BADWIDTH)");
          if (argi < n) ++argi;
        }
        return;
      }
      int v = -1;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') {
        v = (v < 0 ? 0 : v) * 10 + (f[i] - '0');
        // Capping at each digit keeps the next multiplication within int and limits how much
        // padding one directive can ask for.
        if (v > 1000000) v = 1000000;
        ++i;
      }
      *dst = v;
    };
    read_num(&sp.width);
    if (i < f.size() && f[i] == '.') {
      ++i;
      read_num(&sp.precision);
      // A point with no digits after it means precision 0, not "none given", so %.s prints an
      // empty string.
      if (sp.precision < 0) sp.precision = 0;
    }
    // The format ended inside a directive: "50%" gives "50%!(NOVERB)". Arguments left over are
    // still reported after the loop.
    if (i >= f.size()) {
      out->append("%!(NOVERB)");
      break;
    }
    size_t vs = i;
    uint32_t verb = common::Utf8Next(f, &i);
    // Tested before the argument check, because a literal percent sign needs no argument.
    if (verb == '%') {
      out->push_back('%');
      continue;
    }
    // The loop goes on after a missing argument, so the remaining text is kept and each later
    // directive that lacks one is marked too.
    if (argi >= n) {
      out->append("%!");
      out->append(f.substr(vs, i - vs));
      out->append("(MISSING)");
      continue;
    }
    const Value& a = *args[argi++];
    // A verb outside ASCII does not fit the char that FormatOne takes, so its message is built
    // here from the verb's original bytes.
    if (verb >= 0x80) {
      out->append("%!");
      out->append(f.substr(vs, i - vs));
      out->push_back('(');
      out->append(TypeName(a));
      out->push_back('=');
      AppendValue(a, out);
      out->push_back(')');
      continue;
    }
    // For %v the plus asks for field names, so it is moved to its own flag; left in place, it
    // would put a sign on the numbers inside a record.
    if (verb == 'v' && sp.always_sign) {
      sp.always_sign = false;
      sp.field_names = true;
    }
    FormatOne(a, static_cast<char>(verb), sp, out);
  }
  // Unused arguments are listed with their types at the end: "%d" with 1 and "a" gives "1%!(EXTRA
  // string=a)".
  if (argi < n) {
    out->append("%!(EXTRA ");
    for (size_t k = argi; k < n; ++k) {
      if (k > argi) out->append(", ");
      if (args[k]->is_null()) {
        out->append("<nil>");
      } else {
        out->append(TypeName(*args[k]));
        out->push_back('=');
        AppendValue(*args[k], out);
      }
    }
    out->push_back(')');
  }
}

}  // namespace tmpl
