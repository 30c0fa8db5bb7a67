/*
 * Parses the tokens by recursive descent into a map of trees: the file itself under its own name,
 * and the define and block bodies under theirs. ParseList reads nodes and hands each action to the
 * method for its kind, which comes back to ParseList for nested bodies. Pipelines, commands,
 * operands and terms call each other downward, and a parenthesis leads from a term back to a
 * pipeline. Variables are turned into slot numbers on the way, through vars_. A method that
 * returns false has put the reason in err_, and its callers just pass the false on.
 */
#include "kernel/template/parse.h"

#include <utility>

#include "common/text.h"
#include "kernel/template/builtins.h"
#include "kernel/template/lex.h"
#include "kernel/template/literal.h"

namespace tmpl {
namespace {

// src_ must be the very buffer the tokens were cut from, because source offsets come from
// subtracting pointers. The kEOF token has a null view, so no offset may be taken from it. Lex
// refuses an unclosed action, so the methods that parse inside one meet "}}" before kEOF.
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
  // Looking past the end gives the last token, kEOF, so callers need no bounds check.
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
      // Puts the token back, as Fail takes its line from Peek.
      --i_;
      return Error("unexpected " + Describe(tok) + " in " + context);
    }
    return true;
  }

  // A tree is empty when it holds nothing but white space text; one action makes it non-empty,
  // whatever that would print. Add uses this to settle duplicate names.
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

  // Two non-empty templates of one name are an error. Otherwise a non-empty one wins in either
  // order: an empty newcomer is dropped, and an empty older tree is replaced.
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
    // These three describe the body being parsed. The new body starts with only "$", so it can
    // neither see outer variables nor break out of an outer range. They are put back only on
    // success, as a failure ends the whole parse. depth_ runs on, so nesting is counted across
    // bodies.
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

  // Adds nodes to *out until the list ends and tells how in *ended. For kEnd the whole {{end}} is
  // consumed; for kElse only the "{{" and the word are, because the caller must look for an "if"
  // behind it. With top set, the end of input may close the list and define is allowed; otherwise
  // both are errors.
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
        // Leaves no node in *out: the body goes into trees_ and the list carries on behind its
        // {{end}}.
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
          // ParsePipeline has consumed the "}}", so it is the token just before i_. The source
          // text runs from "{{" through it.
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
    // Taken before the pipeline, so a variable declared there lives through both lists and is
    // dropped at the end.
    size_t mark = vars_.size();
    auto pipe = std::make_shared<Pipe>();
    if (!ParsePipeline(pipe.get(), context, Tok::kRight, true, n->type == Node::kRange)) return false;
    n->pipe = std::move(pipe);
    if (n->type == Node::kRange) ++range_depth_;
    Tok ended;
    if (!ParseList(&n->list, &ended, false)) return false;
    // Lowered before the else list is read: a {{break}} in there belongs to a range further out,
    // if there is one.
    if (n->type == Node::kRange) --range_depth_;
    if (ended == Tok::kElse) {
      if (n->type == Node::kIf && Peek().t == Tok::kIf) {
        // {{else if x}} is {{else}}{{if x}}...{{end}}{{end}} with one {{end}}.
        Node nested;
        // The nested if reads on through the shared {{end}}, so nothing is left to expect for the
        // outer one. In {{if .A}}x{{else if .B}}y{{end}} the second if is the only node in the
        // else list of the first.
        if (!ParseControl(&nested)) return false;
        n->else_list.push_back(std::move(nested));
      } else {
        if (!Expect(Tok::kRight, context)) return false;
        if (!ParseList(&n->else_list, &ended, false)) return false;
        if (ended != Tok::kEnd) return Error("expected end; found {{else}}");
      }
    }
    // The names go out of scope, but their slots are not handed out again, as num_slots only
    // grows.
    vars_.resize(mark);
    return true;
  }

  // The pipeline after the name is optional. A block is a template call plus a definition: the
  // node refers to the name, and ParseBody stores the body under it.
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
    // Set before ParseBody moves on, so for a block it covers the opening clause and not the body.
    n->src =
        std::string(src_.substr(start, static_cast<size_t>(right.v.data() + right.v.size() - src_.data()) - start));
    if (block) return ParseBody(n->text, "block clause");
    return true;
  }

  // Searches from the newest name back, so an inner $x hides an outer one. Gives -1 for an
  // undeclared name.
  int Lookup(std::string_view name) const {
    for (size_t k = vars_.size(); k-- > 0;) {
      if (vars_[k].first == name) return vars_[k].second;
    }
    return -1;
  }

  // Consumes tokens through `end`, which is "}}" or ")". With allow_decl it accepts $x := and $x =
  // in front, and for a range also the pair $i, $v before either sign.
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
            // An assignment writes to the slot of the visible variable, while a declaration takes
            // a new one even if the name exists. In {{$x := 1}}{{if .}}{{$x := 2}}{{end}}{{$x}}
            // the last $x therefore still means the first slot.
            int slot = Lookup(name);
            if (slot < 0) return Error("undefined variable \"" + std::string(name) + "\"");
            p->decl.push_back(slot);
          } else {
            int slot = cur_->num_slots++;
            // Done before the commands are parsed, so a $x to the right of its own := already
            // means the new slot.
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
    // Later stages receive the result of the one before, which a constant, dot or nil cannot take:
    // 1 | 2 fails at stage 2. args[0] exists because ParseCommand refuses an empty command.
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
      // Operands need white space between them. A field right behind an operand does not get here,
      // since ParseOperand has already attached it.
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

  // Attaches the fields that follow without white space: $x.A.B is one operand with fields A and
  // B, while $x .A is two operands. A parenthesized pipeline with fields becomes a kChain;
  // functions, constants, dot and nil take none.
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
      // The constant becomes its code point as an integer, 'a' giving 97. Decoding one character
      // must use up the whole string, so 'ab' and '' are refused.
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
        // Consumes the ")" as well. Each level of parentheses adds one to depth_, and declarations
        // are not accepted inside.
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
  // Names in scope, oldest first, each with its slot in cur_; "$" comes first with slot 0.
  std::vector<std::pair<std::string, int>> vars_;
  // Counts the open ParseList and ParsePipeline calls together.
  int depth_ = 0;
  int range_depth_ = 0;
  common::Status err_;
};

}  // namespace

common::Result<std::map<std::string, std::shared_ptr<Tree>>> Parse(std::string_view file, std::string_view text) {
  // Checked before lexing, so an oversized text costs no token list.
  if (text.size() > kMaxTemplateBytes) {
    return common::Status::Invalid("template: " + std::string(file) + ": file too large (" +
                                   std::to_string(text.size()) + " bytes, the limit is " +
                                   std::to_string(kMaxTemplateBytes) + ")");
  }
  std::vector<Token> toks;
  common::Status st = Lex(file, text, &toks);
  if (!st.ok()) return st;
  Parser parser(file, text, std::move(toks));
  return parser.Run();
}

}  // namespace tmpl
