#include "kernel/template/exec.h"

#include <algorithm>

#include "kernel/template/escapers.h"
#include "kernel/template/format.h"

namespace tmpl {
namespace {

const Value kNull;
constexpr size_t kInlineArgs = 8;

// Go's comparison classes: values of different classes never compare.
enum class Basic { kBool, kInt, kFloat, kString, kOther };

Basic BasicOf(const Value& v) {
  switch (v.kind()) {
    case Kind::kBool: return Basic::kBool;
    case Kind::kInt: return Basic::kInt;
    case Kind::kFloat: return Basic::kFloat;
    case Kind::kText:
    case Kind::kHtml: return Basic::kString;
    default: return Basic::kOther;
  }
}

const char* BuiltinName(Builtin b) {
  switch (b) {
    case Builtin::kAnd: return "and";
    case Builtin::kOr: return "or";
    case Builtin::kNot: return "not";
    case Builtin::kLen: return "len";
    case Builtin::kIndex: return "index";
    case Builtin::kSlice: return "slice";
    case Builtin::kCall: return "call";
    case Builtin::kPrint: return "print";
    case Builtin::kPrintf: return "printf";
    case Builtin::kPrintln: return "println";
    case Builtin::kEq: return "eq";
    case Builtin::kNe: return "ne";
    case Builtin::kLt: return "lt";
    case Builtin::kLe: return "le";
    case Builtin::kGt: return "gt";
    case Builtin::kGe: return "ge";
    case Builtin::kHtml: return "html";
    case Builtin::kJs: return "js";
    case Builtin::kUrlquery: return "urlquery";
    case Builtin::kNone: break;
  }
  return "?";
}

// Compares a and b for eq; false with *err set when Go would refuse.
bool Equal(const Value& a, const Value& b, std::string* err) {
  if (a.is_null() || b.is_null()) return a.is_null() && b.is_null();
  Basic ka = BasicOf(a), kb = BasicOf(b);
  if (ka == Basic::kOther || kb == Basic::kOther) {
    const Value& bad = ka == Basic::kOther ? a : b;
    std::string shown;
    AppendValue(bad, &shown);
    *err = "non-comparable type " + shown + ": " + TypeName(bad);
    return false;
  }
  if (ka != kb) {
    *err = "incompatible types for comparison";
    return false;
  }
  switch (ka) {
    case Basic::kBool: return a.bool_value() == b.bool_value();
    case Basic::kInt: return a.int_value() == b.int_value();
    case Basic::kFloat: return a.float_value() == b.float_value();
    default: return a.str() == b.str();
  }
}

bool Less(const Value& a, const Value& b, std::string* err) {
  Basic ka = BasicOf(a), kb = BasicOf(b);
  if (ka == Basic::kOther || kb == Basic::kOther || ka == Basic::kBool || kb == Basic::kBool) {
    *err = "invalid type for comparison";
    return false;
  }
  if (ka != kb) {
    *err = "incompatible types for comparison";
    return false;
  }
  switch (ka) {
    case Basic::kInt: return a.int_value() < b.int_value();
    case Basic::kFloat: return a.float_value() < b.float_value();
    default: return a.str() < b.str();
  }
}

bool ToIndex(const Value& v, int64_t* i) {
  if (v.kind() != Kind::kInt) return false;
  *i = v.int_value();
  return true;
}

// The arguments of html, js and urlquery printed together; a nil argument
// counts as the text "<no value>".
void PrintEscaperArgs(const Value* const* vals, size_t n, std::string* out) {
  static const Value kNoValue("<no value>");
  std::vector<const Value*> shown(vals, vals + n);
  for (const Value*& v : shown) {
    if (v->is_null()) v = &kNoValue;
  }
  AppendSprint(shown.data(), n, out);
}

}  // namespace

common::Status Executor::Run(const Tree& tree, const Value& data) {
  tree_ = &tree;
  slots_.assign(static_cast<size_t>(tree.num_slots), Value());
  slots_[0] = data;
  frame_ = 0;
  depth_ = 0;
  walk_depth_ = 0;
  calls_ = 0;
  start_size_ = out_->size();
  status_ = common::Status::Ok();
  Walk(tree.root, &slots_[0]);
  return status_;
}

const Value* Executor::Fail(const Arg* at, const std::string& msg) {
  if (status_.ok()) {
    int line = at ? at->line : (node_ ? node_->line : 0);
    int col = at ? at->col : (node_ ? node_->col : 0);
    std::string where = at ? at->text : (node_ ? node_->src : std::string());
    status_ = common::Status::Invalid("template: " + tree_->file + ":" + std::to_string(line) + ":" +
                                      std::to_string(col) + ": executing \"" + tree_->name + "\" at <" + where +
                                      ">: " + msg);
  }
  return nullptr;
}

Executor::Flow Executor::FailNode(const Node& n, const std::string& msg) {
  node_ = &n;
  Fail(nullptr, msg);
  return Flow::kError;
}

Executor::Flow Executor::Walk(const std::vector<Node>& list, const Value* dot) {
  if (list.empty()) return Flow::kNormal;
  if (walk_depth_ >= kMaxWalkDepth) {
    return FailNode(list.front(), "blocks and template calls nest deeper than " + std::to_string(kMaxWalkDepth) + " levels");
  }
  ++walk_depth_;
  Flow f = WalkList(list, dot);
  --walk_depth_;
  return f;
}

Executor::Flow Executor::WalkList(const std::vector<Node>& list, const Value* dot) {
  for (const Node& n : list) {
    switch (n.type) {
      case Node::kText:
        out_->append(n.text);
        break;
      case Node::kAction: {
        node_ = &n;
        Value scratch;
        const Value* v = n.last_cmd_moved ? EvalMovedPipeline(*n.pipe, dot, &scratch)
                                          : EvalPipeline(*n.pipe, dot, &scratch, n.pipe->cmds.size());
        if (v == nullptr) return Flow::kError;
        if (!n.pipe->decl.empty()) {
          SetVars(*n.pipe, *v);
        } else {
          Print(*v, n);
          if (out_->size() - start_size_ > kMaxOutputBytes) {
            return FailNode(n, "output exceeds " + std::to_string(kMaxOutputBytes) + " bytes");
          }
        }
        break;
      }
      case Node::kIf:
      case Node::kWith: {
        node_ = &n;
        Value scratch;
        const Value* v = EvalPipeline(*n.pipe, dot, &scratch, n.pipe->cmds.size());
        if (v == nullptr) return Flow::kError;
        // Hold the value: a variable it came from may be reassigned inside.
        Value hold = *v;
        if (!n.pipe->decl.empty()) SetVars(*n.pipe, hold);
        Flow f;
        if (hold.Truth()) {
          f = Walk(n.list, n.type == Node::kWith ? &hold : dot);
        } else {
          f = Walk(n.else_list, dot);
        }
        if (f != Flow::kNormal) return f;
        break;
      }
      case Node::kRange: {
        Flow f = WalkRange(n, dot);
        if (f != Flow::kNormal) return f;
        break;
      }
      case Node::kTemplate: {
        Flow f = CallTemplate(n, dot);
        if (f != Flow::kNormal) return f;
        break;
      }
      case Node::kBreak: return Flow::kBreak;
      case Node::kContinue: return Flow::kContinue;
    }
  }
  return Flow::kNormal;
}

Executor::Flow Executor::WalkRange(const Node& n, const Value* dot) {
  node_ = &n;
  Value scratch;
  const Value* v = EvalPipeline(*n.pipe, dot, &scratch, n.pipe->cmds.size());
  if (v == nullptr) return Flow::kError;
  Value hold = *v;
  const std::vector<int>& decl = n.pipe->decl;
  auto body = [&](const Value& key, const Value& elem) {
    if (out_->size() - start_size_ > kMaxOutputBytes) {
      FailNode(n, "output exceeds " + std::to_string(kMaxOutputBytes) + " bytes");
      return Flow::kError;
    }
    if (decl.size() == 1) {
      slots_[frame_ + decl[0]] = elem;
    } else if (decl.size() == 2) {
      slots_[frame_ + decl[0]] = key;
      slots_[frame_ + decl[1]] = elem;
    }
    return Walk(n.list, &elem);
  };
  switch (hold.kind()) {
    case Kind::kList: {
      const auto& items = hold.list();
      if (items.empty()) break;
      for (size_t i = 0; i < items.size(); ++i) {
        Flow f = body(decl.size() == 2 ? Value(static_cast<int64_t>(i)) : kNull, items[i]);
        if (f == Flow::kError) return f;
        if (f == Flow::kBreak) break;
      }
      return Flow::kNormal;
    }
    case Kind::kMap: {
      const auto& fields = hold.fields();
      if (fields.empty()) break;
      for (const auto& [k, elem] : fields) {
        Flow f = body(decl.size() == 2 ? Value(k) : kNull, elem);
        if (f == Flow::kError) return f;
        if (f == Flow::kBreak) break;
      }
      return Flow::kNormal;
    }
    case Kind::kNull: break;
    default: {
      std::string shown;
      AppendValue(hold, &shown);
      return FailNode(n, "range can't iterate over " + shown);
    }
  }
  return Walk(n.else_list, dot);
}

Executor::Flow Executor::CallTemplate(const Node& n, const Value* dot) {
  node_ = &n;
  if (n.target == nullptr) return FailNode(n, "no such template \"" + n.text + "\"");
  if (depth_ >= kMaxExecDepth) {
    return FailNode(n, "exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
  }
  if (++calls_ > kMaxTemplateCalls) {
    return FailNode(n, "exceeded maximum number of template calls (" + std::to_string(kMaxTemplateCalls) + ")");
  }
  if (out_->size() - start_size_ > kMaxOutputBytes) {
    return FailNode(n, "output exceeds " + std::to_string(kMaxOutputBytes) + " bytes");
  }
  Value scratch;
  const Value* v = &kNull;
  if (n.pipe) {
    v = EvalPipeline(*n.pipe, dot, &scratch, n.pipe->cmds.size());
    if (v == nullptr) return Flow::kError;
  }
  size_t saved_frame = frame_;
  const Tree* saved_tree = tree_;
  size_t base = slots_.size();
  slots_.resize(base + static_cast<size_t>(n.target->num_slots));
  slots_[base] = *v;
  frame_ = base;
  tree_ = n.target;
  ++depth_;
  Flow f = Walk(n.target->root, &slots_[base]);
  --depth_;
  tree_ = saved_tree;
  frame_ = saved_frame;
  slots_.resize(base);
  if (f == Flow::kError) return f;
  return Flow::kNormal;
}

void Executor::SetVars(const Pipe& p, const Value& v) {
  for (int slot : p.decl) slots_[frame_ + static_cast<size_t>(slot)] = v;
}

void Executor::Print(const Value& v, const Node& n) {
  const std::vector<Escaper>& esc = n.escapers;
  if (esc.empty()) {
    if (v.is_null()) {
      out_->append("<no value>");
    } else {
      AppendValue(v, out_);
    }
    return;
  }
  // The first escaper sees the value: its kind decides how trusted HTML is
  // treated, and JS gets lists and maps as JSON.
  std::string* first_out = esc.size() == 1 ? out_ : &scratch_a_;
  if (esc.size() > 1) scratch_a_.clear();
  if (esc[0] == Escaper::kJsVal) {
    AppendJsValue(v, first_out);
  } else if (v.is_null() && (esc[0] == Escaper::kPredefinedHtml || esc[0] == Escaper::kPredefinedUrlquery)) {
    ApplyEscaper(esc[0], "<no value>", false, first_out);
  } else if (v.is_string()) {
    ApplyEscaper(esc[0], v.str(), v.kind() == Kind::kHtml, first_out);
  } else if (v.is_null()) {
    // An untyped nil prints as nothing.
    ApplyEscaper(esc[0], std::string_view(), false, first_out);
  } else {
    std::string printed;
    AppendValue(v, &printed);
    ApplyEscaper(esc[0], printed, false, first_out);
  }
  for (size_t i = 1; i < esc.size(); ++i) {
    if (i + 1 == esc.size()) {
      ApplyEscaper(esc[i], scratch_a_, false, out_);
    } else {
      scratch_b_.clear();
      ApplyEscaper(esc[i], scratch_a_, false, &scratch_b_);
      scratch_a_.swap(scratch_b_);
    }
  }
}

const Value* Executor::EvalMovedPipeline(const Pipe& p, const Value* dot, Value* scratch) {
  const Command& last = p.cmds.back();
  if (p.cmds.size() > 1) return EvalPipeline(p, dot, scratch, p.cmds.size() - 1);
  // {{html a b}}: the arguments printed together (a nil as "<nil>"), as
  // text, for the function to escape among the escapers.
  size_t n = last.args.size() - 1;
  std::vector<Value> store(n);
  std::vector<const Value*> vals(n);
  for (size_t i = 0; i < n; ++i) {
    vals[i] = EvalArg(last.args[i + 1], dot, &store[i]);
    if (vals[i] == nullptr) return nullptr;
  }
  std::string s;
  if (n == 1 && vals[0]->is_string()) {
    s = vals[0]->str();
  } else {
    AppendSprint(vals.data(), n, &s);
  }
  *scratch = Value(std::move(s));
  return scratch;
}

const Value* Executor::EvalPipeline(const Pipe& p, const Value* dot, Value* scratch, size_t ncmds) {
  if (ncmds == 1) return EvalCommand(p.cmds[0], dot, nullptr, scratch);
  // Command results alternate between two buffers so each command can read
  // the previous result while writing its own.
  Value bufs[2];
  const Value* v = nullptr;
  bool in_buf = false;
  for (size_t i = 0; i < ncmds; ++i) {
    Value* buf = &bufs[i % 2];
    v = EvalCommand(p.cmds[i], dot, v, buf);
    if (v == nullptr) return nullptr;
    in_buf = true;
    if (v != buf) {
      *buf = *v;  // v may live in the other buffer, which the next command reuses
    }
    v = buf;
  }
  if (in_buf) {
    *scratch = std::move(bufs[(ncmds - 1) % 2]);
    return scratch;
  }
  return v;
}

const Value* Executor::EvalCommand(const Command& c, const Value* dot, const Value* final, Value* scratch) {
  const Arg& first = c.args[0];
  if (first.type == Arg::kFunc) return CallBuiltin(first, c.args.data() + 1, c.args.size() - 1, final, dot, scratch);
  bool extra = c.args.size() > 1 || final != nullptr;
  if (extra) {
    if (first.type == Arg::kField || first.type == Arg::kChain ||
        (first.type == Arg::kVariable && !first.fields.empty())) {
      return Fail(&first, first.fields.back() + " is not a method but has arguments");
    }
    return Fail(&first, "can't give argument to non-function " + first.text);
  }
  if (first.type == Arg::kNil) return Fail(&first, "nil is not a command");
  return EvalArg(first, dot, scratch);
}

const Value* Executor::EvalArg(const Arg& a, const Value* dot, Value* scratch) {
  switch (a.type) {
    case Arg::kDot: return dot;
    case Arg::kNil: return &kNull;
    case Arg::kConst: return &a.constant;
    case Arg::kVariable: return EvalFields(a, &slots_[frame_ + static_cast<size_t>(a.slot)]);
    case Arg::kField: return EvalFields(a, dot);
    case Arg::kPipe: return EvalPipeline(*a.pipe, dot, scratch, a.pipe->cmds.size());
    case Arg::kChain: {
      const Value* v = EvalPipeline(*a.pipe, dot, scratch, a.pipe->cmds.size());
      if (v == nullptr) return nullptr;
      const Value* r = EvalFields(a, v);
      if (r != nullptr && v == scratch && r != scratch) {
        Value keep = *r;  // r lives inside *scratch
        *scratch = std::move(keep);
        return scratch;
      }
      return r;
    }
    case Arg::kFunc: return CallBuiltin(a, nullptr, 0, nullptr, dot, scratch);
  }
  return nullptr;
}

const Value* Executor::EvalFields(const Arg& a, const Value* v) {
  for (const std::string& name : a.fields) {
    switch (v->kind()) {
      case Kind::kRecord: {
        const Value* f = v->Find(name);
        if (f == nullptr) return Fail(&a, "can't evaluate field " + name + " in type struct");
        v = f;
        break;
      }
      case Kind::kMap: {
        const Value* f = v->Find(name);
        v = f ? f : &kNull;
        break;
      }
      case Kind::kNull: return Fail(&a, "nil pointer evaluating interface {}." + name);
      default: return Fail(&a, "can't evaluate field " + name + " in type " + TypeName(*v));
    }
  }
  return v;
}

const Value* Executor::CallBuiltin(const Arg& fn, const Arg* args, size_t nargs, const Value* final,
                                   const Value* dot, Value* scratch) {
  const Builtin b = fn.func;
  const size_t total = nargs + (final ? 1 : 0);
  auto arity = [&](size_t want, bool at_least) -> bool {
    if (at_least ? total >= want : total == want) return true;
    Fail(&fn, std::string("wrong number of args for ") + BuiltinName(b) + ": want " + (at_least ? "at least " : "") +
                  std::to_string(want) + " got " + std::to_string(total));
    return false;
  };
  auto call_error = [&](const std::string& msg) {
    return Fail(&fn, std::string("error calling ") + BuiltinName(b) + ": " + msg);
  };

  // and/or evaluate their arguments only as far as needed.
  if (b == Builtin::kAnd || b == Builtin::kOr) {
    if (!arity(1, true)) return nullptr;
    const Value* v = nullptr;
    for (size_t i = 0; i < total; ++i) {
      if (i < nargs) {
        v = EvalArg(args[i], dot, scratch);
        if (v == nullptr) return nullptr;
      } else {
        v = final;
      }
      bool t = v->Truth();
      if (b == Builtin::kAnd ? !t : t) break;
    }
    if (v != scratch) *scratch = *v;
    return scratch;
  }

  Value inline_store[kInlineArgs];
  std::vector<Value> heap_store;
  Value* store = inline_store;
  if (total > kInlineArgs) {
    heap_store.resize(total);
    store = heap_store.data();
  }
  const Value* inline_vals[kInlineArgs];
  std::vector<const Value*> heap_vals;
  const Value** vals = inline_vals;
  if (total > kInlineArgs) {
    heap_vals.resize(total);
    vals = heap_vals.data();
  }
  for (size_t i = 0; i < nargs; ++i) {
    vals[i] = EvalArg(args[i], dot, &store[i]);
    if (vals[i] == nullptr) return nullptr;
  }
  if (final) vals[nargs] = final;

  switch (b) {
    case Builtin::kNot:
      if (!arity(1, false)) return nullptr;
      *scratch = Value(!vals[0]->Truth());
      return scratch;
    case Builtin::kLen: {
      if (!arity(1, false)) return nullptr;
      const Value& v = *vals[0];
      int64_t n;
      switch (v.kind()) {
        case Kind::kText:
        case Kind::kHtml: n = static_cast<int64_t>(v.str().size()); break;
        case Kind::kList: n = static_cast<int64_t>(v.list().size()); break;
        case Kind::kMap: n = static_cast<int64_t>(v.fields().size()); break;
        case Kind::kNull: return call_error("len of nil pointer");
        default: return call_error(std::string("len of type ") + TypeName(v));
      }
      *scratch = Value(n);
      return scratch;
    }
    case Builtin::kIndex: {
      if (!arity(1, true)) return nullptr;
      const Value* v = vals[0];
      if (v->is_null()) return call_error("index of untyped nil");
      for (size_t i = 1; i < total; ++i) {
        const Value& idx = *vals[i];
        int64_t k;
        switch (v->kind()) {
          case Kind::kList:
            if (!ToIndex(idx, &k)) return call_error(std::string("cannot index slice/array with type ") + TypeName(idx));
            if (k < 0 || static_cast<size_t>(k) >= v->list().size()) {
              return call_error("index out of range: " + std::to_string(k));
            }
            v = &v->list()[static_cast<size_t>(k)];
            break;
          case Kind::kText:
          case Kind::kHtml:
            if (!ToIndex(idx, &k)) return call_error(std::string("cannot index slice/array with type ") + TypeName(idx));
            if (k < 0 || static_cast<size_t>(k) >= v->str().size()) {
              return call_error("index out of range: " + std::to_string(k));
            }
            *scratch = Value(static_cast<int64_t>(static_cast<unsigned char>(v->str()[static_cast<size_t>(k)])));
            v = scratch;
            break;
          case Kind::kMap: {
            if (!idx.is_string()) {
              return call_error(std::string("value has type ") + TypeName(idx) + "; should be string");
            }
            const Value* f = v->Find(idx.str());
            v = f ? f : &kNull;
            break;
          }
          case Kind::kNull: return call_error("index of untyped nil");
          default: return call_error(std::string("can't index item of type ") + TypeName(*v));
        }
      }
      if (v != scratch) *scratch = *v;
      return scratch;
    }
    case Builtin::kSlice: {
      if (!arity(1, true)) return nullptr;
      const Value& v = *vals[0];
      size_t nidx = total - 1;
      if (nidx > 3) return call_error("too many slice indexes: " + std::to_string(nidx));
      size_t len;
      if (v.is_string()) {
        if (nidx == 3) return call_error("cannot 3-index slice a string");
        len = v.str().size();
      } else if (v.kind() == Kind::kList) {
        len = v.list().size();
      } else if (v.is_null()) {
        return call_error("slice of untyped nil");
      } else {
        return call_error(std::string("can't slice item of type ") + TypeName(v));
      }
      int64_t idx[3] = {0, static_cast<int64_t>(len), static_cast<int64_t>(len)};
      for (size_t i = 0; i < nidx; ++i) {
        if (!ToIndex(*vals[i + 1], &idx[i])) {
          return call_error(std::string("cannot index slice/array with type ") + TypeName(*vals[i + 1]));
        }
        if (idx[i] < 0 || static_cast<size_t>(idx[i]) > len) {
          return call_error("index out of range: " + std::to_string(idx[i]));
        }
      }
      if (nidx < 2) idx[1] = static_cast<int64_t>(len);
      if (idx[0] > idx[1]) {
        return call_error("invalid slice index: " + std::to_string(idx[0]) + " > " + std::to_string(idx[1]));
      }
      if (nidx == 3 && idx[1] > idx[2]) {
        return call_error("invalid slice index: " + std::to_string(idx[1]) + " > " + std::to_string(idx[2]));
      }
      auto from = static_cast<size_t>(idx[0]), to = static_cast<size_t>(idx[1]);
      if (v.is_string()) {
        std::string s = v.str().substr(from, to - from);
        *scratch = v.kind() == Kind::kHtml ? Value::Html(std::move(s)) : Value(std::move(s));
      } else {
        *scratch = Value::List(std::vector<Value>(v.list().begin() + static_cast<ptrdiff_t>(from),
                                                  v.list().begin() + static_cast<ptrdiff_t>(to)));
      }
      return scratch;
    }
    case Builtin::kCall:
      if (!arity(1, true)) return nullptr;
      return call_error(std::string("non-function of type ") + TypeName(*vals[0]));
    case Builtin::kPrint:
    case Builtin::kPrintln:
    case Builtin::kPrintf: {
      std::string s;
      if (b == Builtin::kPrint) {
        AppendSprint(vals, total, &s);
      } else if (b == Builtin::kPrintln) {
        AppendSprintln(vals, total, &s);
      } else {
        if (!arity(1, true)) return nullptr;
        if (!vals[0]->is_string()) {
          return Fail(&fn, std::string("wrong type for value; expected string; got ") + TypeName(*vals[0]));
        }
        AppendSprintf(vals[0]->str(), vals + 1, total - 1, &s);
      }
      *scratch = Value(std::move(s));
      return scratch;
    }
    case Builtin::kEq: {
      if (!arity(1, true)) return nullptr;
      if (total == 1) return call_error("missing argument for comparison");
      bool any = false;
      std::string err;
      for (size_t i = 1; i < total; ++i) {
        bool eq = Equal(*vals[0], *vals[i], &err);
        if (!err.empty()) return call_error(err);
        if (eq) {
          any = true;
          break;
        }
      }
      *scratch = Value(any);
      return scratch;
    }
    case Builtin::kNe: {
      if (!arity(2, false)) return nullptr;
      std::string err;
      bool eq = Equal(*vals[0], *vals[1], &err);
      if (!err.empty()) return call_error(err);
      *scratch = Value(!eq);
      return scratch;
    }
    case Builtin::kLt:
    case Builtin::kLe:
    case Builtin::kGt:
    case Builtin::kGe: {
      if (!arity(2, false)) return nullptr;
      std::string err;
      const Value& x = *vals[0];
      const Value& y = *vals[1];
      bool r;
      if (b == Builtin::kLt) r = Less(x, y, &err);
      else if (b == Builtin::kGe) r = !Less(x, y, &err);
      else if (b == Builtin::kGt) r = Less(y, x, &err);
      else r = !Less(y, x, &err);
      if (!err.empty()) return call_error(err);
      *scratch = Value(r);
      return scratch;
    }
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery: {
      std::string printed;
      std::string_view s;
      if (total == 1 && vals[0]->is_string()) {
        s = vals[0]->str();
      } else {
        PrintEscaperArgs(vals, total, &printed);
        s = printed;
      }
      std::string r;
      if (b == Builtin::kHtml) AppendHtmlEscaped(s, &r);
      else if (b == Builtin::kJs) AppendJsEscaped(s, &r);
      else AppendQueryEscaped(s, &r);
      *scratch = Value(std::move(r));
      return scratch;
    }
    case Builtin::kAnd:
    case Builtin::kOr:
    case Builtin::kNone: break;
  }
  return Fail(&fn, "unknown function");
}

}  // namespace tmpl
