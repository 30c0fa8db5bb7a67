/*
 * Cuts template text into tokens in one pass from front to back. Run alternates between two modes:
 * it emits the text up to the next "{{" as one token, then LexAction emits the tokens of that
 * action through its "}}". Both share pos_ and the line counters, which move forward through
 * Advance, so a token is emitted before the position passes it. A right trim marker seen in an
 * action reaches the next text through the trim_next flag of Run. The first mistake ends the run
 * with a status that carries the file and line.
 */
#include "kernel/template/lex.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "common/text.h"

namespace tmpl {
namespace {

// Bytes from 0x80 up count as letters, so a name in UTF-8 stays one token without being decoded.
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

const char* TokName(Tok t) {
  switch (t) {
    case Tok::kText:
      return "text";
    case Tok::kLeft:
      return "\"{{\"";
    case Tok::kRight:
      return "\"}}\"";
    case Tok::kEOF:
      return "EOF";
    case Tok::kLParen:
      return "\"(\"";
    case Tok::kRParen:
      return "\")\"";
    case Tok::kPipe:
      return "\"|\"";
    case Tok::kComma:
      return "\",\"";
    case Tok::kDeclare:
      return "\":=\"";
    case Tok::kAssign:
      return "\"=\"";
    case Tok::kIf:
      return "<if>";
    case Tok::kElse:
      return "<else>";
    case Tok::kEnd:
      return "<end>";
    case Tok::kRange:
      return "<range>";
    case Tok::kWith:
      return "<with>";
    case Tok::kDefine:
      return "<define>";
    case Tok::kTemplate:
      return "<template>";
    case Tok::kBlock:
      return "<block>";
    case Tok::kBreak:
      return "<break>";
    case Tok::kContinue:
      return "<continue>";
    default:
      return nullptr;
  }
}

class Lexer {
 public:
  Lexer(std::string_view file, std::string_view s) : file_(file), s_(s) {}

  // Each round handles one stretch of text and the action after it. For "a {{- 1 -}} b" the tokens
  // are text "a", kLeft, the number, kRight, text "b" and kEOF.
  common::Status Run(std::vector<Token>* out) {
    out_ = out;
    bool trim_next = false;
    while (true) {
      size_t idx = s_.find("{{", pos_);
      size_t end_text = idx == std::string_view::npos ? s_.size() : idx;
      std::string_view text = s_.substr(pos_, end_text - pos_);
      int text_line = line_;
      Advance(end_text);
      // The '-' is a trim marker only when white space follows, so {{-3}} keeps its negative
      // number.
      bool left_trim =
          idx != std::string_view::npos && idx + 3 < s_.size() && s_[idx + 2] == '-' && IsSpace(s_[idx + 3]);
      if (trim_next) {
        size_t k = 0;
        while (k < text.size() && IsSpace(text[k])) ++k;
        // Newlines trimmed from the front move text_line down, so the token carries the line of
        // its first remaining byte.
        for (size_t j = 0; j < k; ++j)
          if (text[j] == '\n') ++text_line;
        text.remove_prefix(k);
      }
      if (left_trim) {
        while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
      }
      trim_next = false;
      if (!text.empty()) out_->push_back({Tok::kText, text, text_line, 0, false});
      if (idx == std::string_view::npos) {
        out_->push_back({Tok::kEOF, {}, line_, 0, false});
        return common::Status::Ok();
      }
      size_t p = idx + 2 + (left_trim ? 2 : 0);
      // A comment must fill the whole action.
      if (s_.compare(p, 2, "/*") == 0) {
        size_t e = s_.find("*/", p + 2);
        // line_ still stands at the "{{", so the error names the place where the comment opens.
        if (e == std::string_view::npos) return Error("unclosed comment");
        size_t q = e + 2;
        // White space, '-' and "}}" make up the 4 bytes skipped. Anything else before "}}", even a
        // plain space, is an error.
        if (q + 3 < s_.size() && IsSpace(s_[q]) && s_[q + 1] == '-' && s_.compare(q + 2, 2, "}}") == 0) {
          trim_next = true;
          q += 4;
        } else if (s_.compare(q, 2, "}}") == 0) {
          q += 2;
        } else {
          Advance(q);
          return Error("comment ends before closing delimiter");
        }
        Advance(q);
        continue;
      }
      out_->push_back({Tok::kLeft, s_.substr(idx, 2), line_, Col(idx), false});
      Advance(p);
      common::Status st = LexAction(&trim_next);
      if (!st.ok()) return st;
    }
  }

 private:
  // Goes byte by byte to count newlines; a target at or before pos_ changes nothing.
  void Advance(size_t to) {
    for (; pos_ < to; ++pos_) {
      if (s_[pos_] == '\n') {
        ++line_;
        line_start_ = pos_ + 1;
      }
    }
  }
  int Col(size_t at) const { return static_cast<int>(at - line_start_); }

  common::Status Error(const std::string& msg) const {
    return common::Status::Invalid("template: " + std::string(file_) + ":" + std::to_string(line_) + ": " + msg);
  }

  // Must run before Advance passes the token: a raw string over three lines gets the line and
  // column where it starts.
  void Emit(Tok t, size_t start, size_t end, bool space) {
    out_->push_back({t, s_.substr(start, end - start), line_, Col(start), space});
  }

  // Leaves pos_ right behind the closing "}}". Sets *trim_next for a " -}}" ending and otherwise
  // does not touch it. Parentheses are counted here, so on success the parser gets balanced ones.
  common::Status LexAction(bool* trim_next) {
    int parens = 0;
    while (true) {
      bool space = false;
      while (pos_ < s_.size() && IsSpace(s_[pos_])) {
        // Tested at each white space byte, since the marker needs one before its '-'. The token
        // covers just the "}}".
        if (s_.compare(pos_ + 1, 3, "-}}") == 0) {  // right trim marker " -}}"
          if (parens > 0) return Error("unclosed left paren");
          Emit(Tok::kRight, pos_ + 2, pos_ + 4, true);
          Advance(pos_ + 4);
          *trim_next = true;
          return common::Status::Ok();
        }
        space = true;
        Advance(pos_ + 1);
      }
      if (pos_ >= s_.size()) return Error("unclosed action");
      if (s_.compare(pos_, 2, "}}") == 0) {
        if (parens > 0) return Error("unclosed left paren");
        Emit(Tok::kRight, pos_, pos_ + 2, space);
        Advance(pos_ + 2);
        return common::Status::Ok();
      }
      size_t st = pos_;
      char c = s_[pos_];
      size_t q = pos_ + 1;
      Tok t;
      switch (c) {
        case '(':
          t = Tok::kLParen;
          ++parens;
          break;
        case ')':
          t = Tok::kRParen;
          if (--parens < 0) return Error("unexpected right paren U+0029 ')'");
          break;
        case '|':
          t = Tok::kPipe;
          break;
        case ',':
          t = Tok::kComma;
          break;
        case '=':
          t = Tok::kAssign;
          break;
        case ':':
          if (q >= s_.size() || s_[q] != '=') return Error("expected :=");
          t = Tok::kDeclare;
          ++q;
          break;
        case '"':
        case '\'': {
          t = c == '"' ? Tok::kString : Tok::kChar;
          while (true) {
            if (q >= s_.size() || s_[q] == '\n') {
              return Error(c == '"' ? "unterminated quoted string" : "unterminated character constant");
            }
            // A backslash takes the next byte with it, so \" does not close the string. This can
            // push q past the end, which the check at the top of the loop catches. Unquote decodes
            // the escapes later.
            if (s_[q] == '\\') {
              q += 2;
              continue;
            }
            if (s_[q++] == c) break;
          }
          break;
        }
        case '`': {
          t = Tok::kRawString;
          size_t e = s_.find('`', q);
          if (e == std::string_view::npos) return Error("unterminated raw quoted string");
          q = e + 1;
          break;
        }
        case '$':
          t = Tok::kVariable;
          while (q < s_.size() && IsAlnum(s_[q])) ++q;
          break;
        // The next byte decides: ".5" is a number, ".Name" a field and "." alone the dot. ".A.B"
        // gives two field tokens, the second with space false, which tells the parser to join
        // them.
        case '.':
          if (q < s_.size() && common::IsAsciiDigit(s_[q])) {
            t = Tok::kNumber;
            q = ScanNumber(pos_);
          } else if (q < s_.size() && IsAlnum(s_[q])) {
            t = Tok::kField;
            while (q < s_.size() && IsAlnum(s_[q])) ++q;
          } else {
            t = Tok::kDot;
          }
          break;
        default:
          if (common::IsAsciiDigit(c) ||
              ((c == '-' || c == '+') && q < s_.size() && (common::IsAsciiDigit(s_[q]) || s_[q] == '.'))) {
            t = Tok::kNumber;
            q = ScanNumber(pos_);
            // A letter stuck to a number is an error, not a new token: 12z is reported whole.
            if (q < s_.size() && IsAlnum(s_[q])) {
              Advance(q);
              return Error("bad number syntax: " + std::string(s_.substr(st, q + 1 - st)));
            }
          } else if (IsAlnum(c)) {
            while (q < s_.size() && IsAlnum(s_[q])) ++q;
            t = Keyword(s_.substr(pos_, q - pos_));
          } else {
            size_t i = pos_;
            uint32_t r = common::Utf8Next(s_, &i);
            char buf[64];
            std::string ch(s_.substr(pos_, i - pos_));
            std::snprintf(buf, sizeof buf, "bad character U+%04X '%s'", r, ch.c_str());
            return Error(buf);
          }
      }
      Emit(t, st, q, space);
      Advance(q);
    }
  }

  // Finds where a number ends and checks little else: 1.2.3 passes as one token and ParseNumber
  // refuses it. A sign inside a number is taken only after the exponent letter of its base, so
  // 1e+5 is one token, while in 0x1e+5 the e is a digit and the number ends before the '+'.
  size_t ScanNumber(size_t p) const {
    if (s_[p] == '+' || s_[p] == '-') ++p;
    bool hex = s_.compare(p, 2, "0x") == 0 || s_.compare(p, 2, "0X") == 0;
    while (p < s_.size()) {
      char c = s_[p];
      bool exp = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
      if (exp && p + 1 < s_.size() && (s_[p + 1] == '+' || s_[p + 1] == '-')) {
        p += 2;
        continue;
      }
      if (common::IsAsciiDigit(c) || c == '_' || c == '.' || (hex && isxdigit(static_cast<unsigned char>(c))) ||
          c == 'x' || c == 'X' || c == 'o' || c == 'O' || c == 'b' || c == 'B' || exp || c == 'i') {
        ++p;
        continue;
      }
      break;
    }
    return p;
  }

  // Whole words are compared, so "iffy" is a plain name. true and false share one kind, and the
  // parser tells them apart by their text.
  static Tok Keyword(std::string_view w) {
    static const std::pair<std::string_view, Tok> kWords[] = {
        {"if", Tok::kIf},       {"else", Tok::kElse},         {"end", Tok::kEnd},           {"range", Tok::kRange},
        {"with", Tok::kWith},   {"define", Tok::kDefine},     {"template", Tok::kTemplate}, {"block", Tok::kBlock},
        {"break", Tok::kBreak}, {"continue", Tok::kContinue}, {"true", Tok::kBool},         {"false", Tok::kBool},
        {"nil", Tok::kNil},
    };
    for (const auto& [k, t] : kWords) {
      if (k == w) return t;
    }
    return Tok::kIdent;
  }

  std::string_view file_;
  std::string_view s_;
  size_t pos_ = 0;
  int line_ = 1;
  size_t line_start_ = 0;
  std::vector<Token>* out_ = nullptr;
};

}  // namespace

std::string Describe(const Token& t) {
  if (const char* n = TokName(t.t)) return n;
  return "\"" + std::string(t.v) + "\"";
}

common::Status Lex(std::string_view file, std::string_view text, std::vector<Token>* out) {
  return Lexer(file, text).Run(out);
}

}  // namespace tmpl
