#include "kernel/template/parse.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "common/text.h"
#include "kernel/template/builtins.h"
#include "kernel/template/format.h"

namespace tmpl {
namespace {

enum class Tok : uint8_t {
  kText,
  kLeft,
  kRight,
  kEOF,
  kLParen,
  kRParen,
  kPipe,
  kComma,
  kDeclare,
  kAssign,
  kField,
  kDot,
  kVariable,
  kString,
  kRawString,
  kChar,
  kNumber,
  kBool,
  kNil,
  kIdent,
  kIf,
  kElse,
  kEnd,
  kRange,
  kWith,
  kDefine,
  kTemplate,
  kBlock,
  kBreak,
  kContinue,
};

struct Token {
  Tok t;
  std::string_view v;
  int line;
  int col;
  bool space;  // white space came right before it
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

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

std::string Describe(const Token& t) {
  if (const char* n = TokName(t.t)) return n;
  return "\"" + std::string(t.v) + "\"";
}

class Lexer {
 public:
  Lexer(std::string_view file, std::string_view s) : file_(file), s_(s) {}

  common::Status Run(std::vector<Token>* out) {
    out_ = out;
    bool trim_next = false;
    while (true) {
      size_t idx = s_.find("{{", pos_);
      size_t end_text = idx == std::string_view::npos ? s_.size() : idx;
      std::string_view text = s_.substr(pos_, end_text - pos_);
      int text_line = line_;
      Advance(end_text);
      bool left_trim =
          idx != std::string_view::npos && idx + 3 < s_.size() && s_[idx + 2] == '-' && IsSpace(s_[idx + 3]);
      if (trim_next) {
        size_t k = 0;
        while (k < text.size() && IsSpace(text[k])) ++k;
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
        if (e == std::string_view::npos) return Error("unclosed comment");
        size_t q = e + 2;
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

  void Emit(Tok t, size_t start, size_t end, bool space) {
    out_->push_back({t, s_.substr(start, end - start), line_, Col(start), space});
  }

  common::Status LexAction(bool* trim_next) {
    int parens = 0;
    while (true) {
      bool space = false;
      while (pos_ < s_.size() && IsSpace(s_[pos_])) {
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
        case '.':
          if (q < s_.size() && IsDigit(s_[q])) {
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
          if (IsDigit(c) || ((c == '-' || c == '+') && q < s_.size() && (IsDigit(s_[q]) || s_[q] == '.'))) {
            t = Tok::kNumber;
            q = ScanNumber(pos_);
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
      if (IsDigit(c) || c == '_' || c == '.' || (hex && isxdigit(static_cast<unsigned char>(c))) || c == 'x' ||
          c == 'X' || c == 'o' || c == 'O' || c == 'b' || c == 'B' || exp || c == 'i') {
        ++p;
        continue;
      }
      break;
    }
    return p;
  }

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

bool Unquote(std::string_view q, std::string* out) {
  out->clear();
  char quote = q[0];
  if (quote == '`') {
    out->assign(q.substr(1, q.size() - 2));
    // Raw strings drop carriage returns, as Go source does.
    std::string clean;
    for (char c : *out)
      if (c != '\r') clean.push_back(c);
    *out = clean;
    return true;
  }
  std::string_view s = q.substr(1, q.size() - 2);
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '\\') {
      out->push_back(c);
      continue;
    }
    if (++i >= s.size()) return false;
    c = s[i];
    auto hex = [&](int n, uint32_t* v) {
      *v = 0;
      for (int k = 0; k < n; ++k) {
        if (++i >= s.size() || !isxdigit(static_cast<unsigned char>(s[i]))) return false;
        char h = s[i];
        *v = *v * 16 + static_cast<uint32_t>(IsDigit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      return true;
    };
    uint32_t v;
    switch (c) {
      case 'a':
        out->push_back('\a');
        break;
      case 'b':
        out->push_back('\b');
        break;
      case 'f':
        out->push_back('\f');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'v':
        out->push_back('\v');
        break;
      case '\\':
        out->push_back('\\');
        break;
      case '\'':
        if (quote != '\'') return false;
        out->push_back('\'');
        break;
      case '"':
        if (quote != '"') return false;
        out->push_back('"');
        break;
      case 'x':
        if (!hex(2, &v)) return false;
        out->push_back(static_cast<char>(v));
        break;
      case 'u':
        if (!hex(4, &v)) return false;
        common::AppendUtf8(v, out);
        break;
      case 'U':
        if (!hex(8, &v) || v > 0x10FFFF) return false;
        common::AppendUtf8(v, out);
        break;
      default:
        if (c >= '0' && c <= '7') {
          v = 0;
          for (int k = 0; k < 3; ++k, ++i) {
            if (i >= s.size() || s[i] < '0' || s[i] > '7') return false;
            v = v * 8 + static_cast<uint32_t>(s[i] - '0');
          }
          --i;
          if (v > 255) return false;
          out->push_back(static_cast<char>(v));
          break;
        }
        return false;
    }
  }
  return true;
}

bool ParseNumber(std::string_view text, Value* out) {
  std::string s;
  for (char c : text)
    if (c != '_') s.push_back(c);
  if (s.empty() || s.back() == 'i') return false;
  bool neg = false;
  std::string_view b = s;
  if (b[0] == '+' || b[0] == '-') {
    neg = b[0] == '-';
    b.remove_prefix(1);
  }
  int base = 10;
  bool is_float = false;
  if (b.size() > 1 && b[0] == '0' && (b[1] == 'x' || b[1] == 'X')) {
    base = 16;
    b.remove_prefix(2);
    is_float = b.find_first_of(".pP") != std::string_view::npos;
  } else if (b.size() > 1 && b[0] == '0' && (b[1] == 'o' || b[1] == 'O')) {
    base = 8;
    b.remove_prefix(2);
  } else if (b.size() > 1 && b[0] == '0' && (b[1] == 'b' || b[1] == 'B')) {
    base = 2;
    b.remove_prefix(2);
  } else if (b.find_first_of(".eE") != std::string_view::npos) {
    is_float = true;
  } else if (b.size() > 1 && b[0] == '0') {
    base = 8;
    b.remove_prefix(1);
  }
  if (b.empty()) return false;
  if (is_float) {
    char* end = nullptr;
    double d = std::strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size()) return false;
    *out = Value(d);
    return true;
  }
  uint64_t u = 0;
  auto r = std::from_chars(b.data(), b.data() + b.size(), u, base);
  if (r.ptr != b.data() + b.size()) return false;
  if (r.ec == std::errc::result_out_of_range || u > (neg ? (uint64_t{1} << 63) : uint64_t{INT64_MAX})) {
    if (base != 10) return false;
    *out = Value(std::strtod(s.c_str(), nullptr));
    return true;
  }
  *out = Value(neg ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u));
  return true;
}

class Parser {
 public:
  Parser(std::string_view file, std::string_view src, std::vector<Token> toks)
      : file_(file), src_(src), toks_(std::move(toks)) {}

  common::Result<std::map<std::string, std::shared_ptr<Tree>>> Run() {
    auto main = std::make_shared<Tree>();
    main->name = std::string(file_);
    main->file = main->name;
    cur_ = main.get();
    vars_ = {{"$", 0}};
    Tok ended;
    if (!ParseList(&main->root, &ended, /*top=*/true)) return err_;
    if (ended != Tok::kEOF) return Fail(ended == Tok::kEnd ? "unexpected {{end}}" : "unexpected {{else}}");
    if (!Add(main)) return err_;
    return std::move(trees_);
  }

 private:
  const Token& Peek(size_t ahead = 0) const {
    size_t k = std::min(i_ + ahead, toks_.size() - 1);
    return toks_[k];
  }
  const Token& Next() {
    const Token& t = toks_[std::min(i_, toks_.size() - 1)];
    if (i_ < toks_.size() - 1) ++i_;
    return t;
  }

  common::Status Fail(const std::string& msg) {
    err_ = common::Status::Invalid("template: " + std::string(file_) + ":" + std::to_string(Peek().line) + ": " + msg);
    return err_;
  }
  bool Error(const std::string& msg) {
    (void)Fail(msg);
    return false;
  }

  bool Expect(Tok t, const char* context) {
    const Token& tok = Next();
    if (tok.t != t) {
      --i_;
      return Error("unexpected " + Describe(tok) + " in " + context);
    }
    return true;
  }

  static void FinishTree(Tree* t) {
    t->empty = true;
    for (const Node& n : t->root) {
      if (n.type != Node::kText) {
        t->empty = false;
        break;
      }
      for (char c : n.text) {
        if (!IsSpace(c)) {
          t->empty = false;
          break;
        }
      }
      if (!t->empty) break;
    }
  }

  bool Add(const std::shared_ptr<Tree>& t) {
    FinishTree(t.get());
    auto it = trees_.find(t->name);
    if (it != trees_.end()) {
      if (!it->second->empty && !t->empty)
        return Error("template: multiple definition of template \"" + t->name + "\"");
      if (t->empty) return true;
    }
    trees_[t->name] = t;
    return true;
  }

  bool ParseName(const char* context, std::string* name) {
    const Token& t = Next();
    if (t.t != Tok::kString && t.t != Tok::kRawString) {
      --i_;
      return Error("unexpected " + Describe(t) + " in " + context);
    }
    if (!Unquote(t.v, name)) return Error("bad string syntax: " + std::string(t.v));
    return true;
  }

  // Parses a template body of its own (define, block): fresh variables.
  bool ParseBody(const std::string& name, const char* context) {
    auto tree = std::make_shared<Tree>();
    tree->name = name;
    tree->file = std::string(file_);
    Tree* saved = cur_;
    auto saved_vars = std::move(vars_);
    int saved_range = range_depth_;
    cur_ = tree.get();
    vars_ = {{"$", 0}};
    range_depth_ = 0;
    Tok ended;
    if (!ParseList(&tree->root, &ended, false)) return false;
    if (ended != Tok::kEnd)
      return Error(std::string("unexpected ") + (ended == Tok::kEOF ? "EOF" : "{{else}}") + " in " + context);
    cur_ = saved;
    vars_ = std::move(saved_vars);
    range_depth_ = saved_range;
    return Add(tree);
  }

  bool ParseList(std::vector<Node>* out, Tok* ended, bool top) {
    if (++depth_ > kMaxParseDepth)
      return Error("nesting too deep (more than " + std::to_string(kMaxParseDepth) + " levels)");
    while (true) {
      const Token& t = Peek();
      if (t.t == Tok::kText) {
        Node n;
        n.type = Node::kText;
        n.line = t.line;
        n.text = std::string(t.v);
        out->push_back(std::move(n));
        Next();
        continue;
      }
      if (t.t == Tok::kEOF) {
        if (!top) return Error("unexpected EOF");
        *ended = Tok::kEOF;
        --depth_;
        return true;
      }
      // t is "{{"
      const Token& left = Next();
      const Token& k = Peek();
      switch (k.t) {
        case Tok::kEnd:
          Next();
          if (!Expect(Tok::kRight, "end")) return false;
          *ended = Tok::kEnd;
          --depth_;
          return true;
        case Tok::kElse:
          Next();
          *ended = Tok::kElse;
          --depth_;
          return true;
        case Tok::kDefine: {
          if (!top) return Error("unexpected <define> in command");
          Next();
          std::string name;
          if (!ParseName("define clause", &name) || !Expect(Tok::kRight, "define clause")) return false;
          if (!ParseBody(name, "define clause")) return false;
          continue;
        }
        case Tok::kIf:
        case Tok::kRange:
        case Tok::kWith: {
          Node n;
          if (!ParseControl(&n)) return false;
          out->push_back(std::move(n));
          continue;
        }
        case Tok::kTemplate:
        case Tok::kBlock: {
          Node n;
          if (!ParseTemplate(left, &n)) return false;
          out->push_back(std::move(n));
          continue;
        }
        case Tok::kBreak:
        case Tok::kContinue: {
          Next();
          bool brk = k.t == Tok::kBreak;
          if (range_depth_ == 0) return Error(brk ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
          if (!Expect(Tok::kRight, brk ? "break" : "continue")) return false;
          Node n;
          n.type = brk ? Node::kBreak : Node::kContinue;
          n.line = k.line;
          out->push_back(std::move(n));
          continue;
        }
        default: {
          Node n;
          n.type = Node::kAction;
          n.line = k.line;
          n.col = k.col;
          size_t start = static_cast<size_t>(left.v.data() - src_.data());
          auto pipe = std::make_shared<Pipe>();
          if (!ParsePipeline(pipe.get(), "command", Tok::kRight, true, false)) return false;
          const Token& right = toks_[i_ - 1];
          n.src = std::string(
              src_.substr(start, static_cast<size_t>(right.v.data() + right.v.size() - src_.data()) - start));
          n.pipe = std::move(pipe);
          out->push_back(std::move(n));
          continue;
        }
      }
    }
  }

  bool ParseControl(Node* n) {
    const Token& kw = Next();
    const char* context = kw.t == Tok::kIf ? "if" : kw.t == Tok::kRange ? "range" : "with";
    n->type = kw.t == Tok::kIf ? Node::kIf : kw.t == Tok::kRange ? Node::kRange : Node::kWith;
    n->line = kw.line;
    n->col = kw.col;
    size_t mark = vars_.size();
    auto pipe = std::make_shared<Pipe>();
    if (!ParsePipeline(pipe.get(), context, Tok::kRight, true, n->type == Node::kRange)) return false;
    n->pipe = std::move(pipe);
    if (n->type == Node::kRange) ++range_depth_;
    Tok ended;
    if (!ParseList(&n->list, &ended, false)) return false;
    if (n->type == Node::kRange) --range_depth_;
    if (ended == Tok::kElse) {
      if (n->type == Node::kIf && Peek().t == Tok::kIf) {
        // {{else if x}} is {{else}}{{if x}}...{{end}}{{end}} with one {{end}}.
        Node nested;
        if (!ParseControl(&nested)) return false;
        n->else_list.push_back(std::move(nested));
      } else {
        if (!Expect(Tok::kRight, context)) return false;
        if (!ParseList(&n->else_list, &ended, false)) return false;
        if (ended != Tok::kEnd) return Error("expected end; found {{else}}");
      }
    }
    vars_.resize(mark);
    return true;
  }

  bool ParseTemplate(const Token& left, Node* n) {
    const Token& kw = Next();
    bool block = kw.t == Tok::kBlock;
    const char* context = block ? "block clause" : "template clause";
    n->type = Node::kTemplate;
    n->line = kw.line;
    n->col = kw.col;
    if (!ParseName(context, &n->text)) return false;
    if (Peek().t != Tok::kRight) {
      auto pipe = std::make_shared<Pipe>();
      if (!ParsePipeline(pipe.get(), context, Tok::kRight, false, false)) return false;
      n->pipe = std::move(pipe);
    } else {
      Next();
    }
    const Token& right = toks_[i_ - 1];
    size_t start = static_cast<size_t>(left.v.data() - src_.data());
    n->src =
        std::string(src_.substr(start, static_cast<size_t>(right.v.data() + right.v.size() - src_.data()) - start));
    if (block) return ParseBody(n->text, "block clause");
    return true;
  }

  int Lookup(std::string_view name) const {
    for (size_t k = vars_.size(); k-- > 0;) {
      if (vars_[k].first == name) return vars_[k].second;
    }
    return -1;
  }

  bool ParsePipeline(Pipe* p, const char* context, Tok end, bool allow_decl, bool is_range) {
    if (++depth_ > kMaxParseDepth)
      return Error("nesting too deep (more than " + std::to_string(kMaxParseDepth) + " levels)");
    const Token& first = Peek();
    p->line = first.line;
    p->col = first.col;
    size_t start_off = static_cast<size_t>(first.v.data() - src_.data());
    if (allow_decl && first.t == Tok::kVariable) {
      size_t nvars = 0;
      if (Peek(1).t == Tok::kDeclare || Peek(1).t == Tok::kAssign) {
        nvars = 1;
      } else if (is_range && Peek(1).t == Tok::kComma && Peek(2).t == Tok::kVariable &&
                 (Peek(3).t == Tok::kDeclare || Peek(3).t == Tok::kAssign)) {
        nvars = 2;
      } else if (Peek(1).t == Tok::kComma) {
        return Error("too many declarations in " + std::string(context));
      }
      if (nvars > 0) {
        std::vector<std::string_view> names;
        names.push_back(Next().v);
        if (nvars == 2) {
          Next();
          names.push_back(Next().v);
        }
        const Token& op = Next();
        p->is_assign = op.t == Tok::kAssign;
        for (std::string_view name : names) {
          if (p->is_assign) {
            int slot = Lookup(name);
            if (slot < 0) return Error("undefined variable \"" + std::string(name) + "\"");
            p->decl.push_back(slot);
          } else {
            int slot = cur_->num_slots++;
            vars_.emplace_back(std::string(name), slot);
            p->decl.push_back(slot);
          }
        }
      }
    }
    while (true) {
      Command cmd;
      if (!ParseCommand(&cmd, end)) return false;
      p->cmds.push_back(std::move(cmd));
      const Token& t = Next();
      if (t.t == Tok::kPipe) continue;
      if (t.t == end) break;
      --i_;
      return Error("unexpected " + Describe(t) + " in " + context);
    }
    for (size_t k = 1; k < p->cmds.size(); ++k) {
      const Arg& a = p->cmds[k].args[0];
      if (a.type == Arg::kConst || a.type == Arg::kDot || a.type == Arg::kNil) {
        return Error("non executable command in pipeline stage " + std::to_string(k + 1));
      }
    }
    const Token& last = toks_[i_ - 1];
    size_t end_off = static_cast<size_t>(last.v.data() - src_.data());
    if (end_off > start_off) p->text = std::string(src_.substr(start_off, end_off - start_off));
    --depth_;
    return true;
  }

  bool ParseCommand(Command* cmd, Tok end) {
    while (true) {
      const Token& t = Peek();
      if (t.t == end || t.t == Tok::kPipe) break;
      if (t.t == Tok::kRight || t.t == Tok::kRParen) {
        return Error("unexpected " + Describe(t) + " in operand");
      }
      if (!cmd->args.empty() && !t.space) return Error("missing space?");
      Arg a;
      if (!ParseOperand(&a)) return false;
      cmd->args.push_back(std::move(a));
    }
    if (cmd->args.empty()) {
      return Error(end == Tok::kRParen ? "missing value for parenthesized pipeline" : "missing value for command");
    }
    return true;
  }

  bool ParseOperand(Arg* a) {
    const Token& first = Peek();
    size_t start = static_cast<size_t>(first.v.data() - src_.data());
    if (!ParseTerm(a)) return false;
    while (Peek().t == Tok::kField && !Peek().space) {
      const Token& f = Next();
      switch (a->type) {
        case Arg::kField:
        case Arg::kVariable:
        case Arg::kChain:
          break;
        case Arg::kPipe:
          a->type = Arg::kChain;
          break;
        default:
          return Error("unexpected " + Describe(f) + " after term");
      }
      a->fields.emplace_back(f.v.substr(1));
    }
    const Token& last = toks_[i_ - 1];
    a->text = std::string(src_.substr(start, static_cast<size_t>(last.v.data() + last.v.size() - src_.data()) - start));
    a->line = first.line;
    a->col = first.col;
    return true;
  }

  bool ParseTerm(Arg* a) {
    const Token& t = Next();
    switch (t.t) {
      case Tok::kIdent:
        a->type = Arg::kFunc;
        a->func = LookupBuiltin(t.v);
        if (a->func == Builtin::kNone) return Error("function \"" + std::string(t.v) + "\" not defined");
        return true;
      case Tok::kDot:
        a->type = Arg::kDot;
        return true;
      case Tok::kNil:
        a->type = Arg::kNil;
        return true;
      case Tok::kVariable:
        a->type = Arg::kVariable;
        a->slot = Lookup(t.v);
        if (a->slot < 0) return Error("undefined variable \"" + std::string(t.v) + "\"");
        return true;
      case Tok::kField:
        a->type = Arg::kField;
        a->fields.emplace_back(t.v.substr(1));
        return true;
      case Tok::kBool:
        a->constant = Value(t.v == "true");
        return true;
      case Tok::kNumber:
        if (!ParseNumber(t.v, &a->constant)) return Error("bad number syntax: " + std::string(t.v));
        return true;
      case Tok::kChar: {
        std::string s;
        if (!Unquote(t.v, &s) || s.empty()) return Error("malformed character constant: " + std::string(t.v));
        size_t k = 0;
        uint32_t r = common::Utf8Next(s, &k);
        if (k != s.size()) return Error("malformed character constant: " + std::string(t.v));
        a->constant = Value(static_cast<int64_t>(r));
        return true;
      }
      case Tok::kString:
      case Tok::kRawString: {
        std::string s;
        if (!Unquote(t.v, &s)) return Error("bad string syntax: " + std::string(t.v));
        a->constant = Value(std::move(s));
        return true;
      }
      case Tok::kLParen: {
        a->type = Arg::kPipe;
        auto pipe = std::make_shared<Pipe>();
        if (!ParsePipeline(pipe.get(), "parenthesized pipeline", Tok::kRParen, false, false)) return false;
        a->pipe = std::move(pipe);
        return true;
      }
      default:
        --i_;
        return Error("unexpected " + Describe(t) + " in operand");
    }
  }

  std::string_view file_;
  std::string_view src_;
  std::vector<Token> toks_;
  size_t i_ = 0;
  std::map<std::string, std::shared_ptr<Tree>> trees_;
  Tree* cur_ = nullptr;
  std::vector<std::pair<std::string, int>> vars_;
  int depth_ = 0;
  int range_depth_ = 0;
  common::Status err_;
};

}  // namespace

common::Result<std::map<std::string, std::shared_ptr<Tree>>> Parse(std::string_view file, std::string_view text) {
  if (text.size() > kMaxTemplateBytes) {
    return common::Status::Invalid("template: " + std::string(file) + ": file too large (" +
                                   std::to_string(text.size()) + " bytes, the limit is " +
                                   std::to_string(kMaxTemplateBytes) + ")");
  }
  std::vector<Token> toks;
  Lexer lexer(file, text);
  common::Status st = lexer.Run(&toks);
  if (!st.ok()) return st;
  Parser parser(file, text, std::move(toks));
  return parser.Run();
}

}  // namespace tmpl
