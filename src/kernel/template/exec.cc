/*
 * Walks a parsed template tree and appends the result to out_. Run resets the state, Walk and
 * WalkList go through the nodes, and the Eval functions turn pipelines into values, which Print
 * sends through the node's escapers. Variables live in slots_, with one frame per template call
 * starting at frame_ and the call's data in its first slot. The first error is kept in status_,
 * and a null value or Flow::kError then unwinds to Run. Break and continue travel up the same way,
 * as far as the nearest range.
 */
#include "kernel/template/exec.h"

#include <algorithm>

#include "kernel/template/builtins.h"
#include "kernel/template/escapers.h"
#include "kernel/template/format.h"

namespace tmpl {
namespace {

// Calls with up to this many arguments keep them on the stack; longer ones use vectors.
constexpr size_t kInlineArgs = 8;

}  // namespace

common::Status Executor::Run(const Tree& tree, const Value& data) {
  tree_ = &tree;
  slots_.assign(static_cast<size_t>(tree.num_slots), Value());
  // Slot 0 is the data, so num_slots must be at least 1.
  slots_[0] = data;
  frame_ = 0;
  depth_ = 0;
  walk_depth_ = 0;
  calls_ = 0;
  // The output limit counts from here, so what out_ held before the run is not charged to the
  // template.
  start_size_ = out_->size();
  status_ = common::Status::Ok();
  Walk(tree.root, &slots_[0]);
  return status_;
}

// Returns null so that a caller can fail and return in one statement. Later calls leave the first
// message in place. Without `at` the position comes from node_, which is why the walkers set node_
// before they evaluate.
const Value* Executor::Fail(const Arg* at, const std::string& msg) {
  if (status_.ok()) {
    int line = at ? at->line : (node_ ? node_->line : 0);
    int col = at ? at->col : (node_ ? node_->col : 0);
    std::string where = at ? at->text : (node_ ? node_->src : std::string());
    status_ =
        common::Status::Invalid("template: " + tree_->file + ":" + std::to_string(line) + ":" + std::to_string(col) +
                                ": executing \"" + tree_->name + "\" at <" + where + ">: " + msg);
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
  // Counts nested lists, not nodes, and so bounds the C++ stack. depth_ counts template calls
  // alone, and a single template can nest its blocks deeply without one.
  if (walk_depth_ >= kMaxWalkDepth) {
    return FailNode(list.front(),
                    "blocks and template calls nest deeper than " + std::to_string(kMaxWalkDepth) + " levels");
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
        // When the last command has been moved among n.escapers, running it here too would apply
        // it twice, so just its input is computed.
        const Value* v = n.last_cmd_moved ? EvalMovedPipeline(*n.pipe, dot, &scratch)
                                          : EvalPipeline(*n.pipe, dot, &scratch, n.pipe->cmds.size());
        if (v == nullptr) return Flow::kError;
        if (!n.pipe->decl.empty()) {
          SetVars(*n.pipe, *v);
        } else {
          Print(*v, n);
          // Checked after the print, so the output can pass the limit by one printed value before
          // the run stops.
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
          // `with` makes the value the new dot, and hold outlives the walk that points at it. `if`
          // keeps the old dot, as does the else list of both.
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
      case Node::kBreak:
        return Flow::kBreak;
      case Node::kContinue:
        return Flow::kContinue;
    }
  }
  return Flow::kNormal;
}

Executor::Flow Executor::WalkRange(const Node& n, const Value* dot) {
  node_ = &n;
  Value scratch;
  const Value* v = EvalPipeline(*n.pipe, dot, &scratch, n.pipe->cmds.size());
  if (v == nullptr) return Flow::kError;
  // Items and dot point into this copy while the body runs, and the body may reassign the variable
  // the value came from.
  Value hold = *v;
  const std::vector<int>& decl = n.pipe->decl;
  auto body = [&](const Value& key, const Value& elem) {
    // WalkList does not check the limit after plain text, so a body of nothing but text is bounded
    // by this test before each round.
    if (out_->size() - start_size_ > kMaxOutputBytes) {
      FailNode(n, "output exceeds " + std::to_string(kMaxOutputBytes) + " bytes");
      return Flow::kError;
    }
    // One variable gets the element, two get key and element: over the list [a, b] two variables
    // take (0, a), then (1, b).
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
      // Leaves the switch for the else list at the end; a loop that ran returns before reaching
      // it.
      if (items.empty()) break;
      for (size_t i = 0; i < items.size(); ++i) {
        Flow f = body(decl.size() == 2 ? Value(static_cast<int64_t>(i)) : kNull, items[i]);
        if (f == Flow::kError) return f;
        // Ends the for loop, and the break goes no further, as kNormal is returned. kContinue
        // needs no test, since the next round follows anyway.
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
    case Kind::kNull:
      break;
    // Records end up here too, along with numbers and text.
    default: {
      std::string shown;
      AppendValue(hold, &shown);
      return FailNode(n, "range can't iterate over " + shown);
    }
  }
  // The else list is not part of this loop, so a break in it goes up to an enclosing range.
  return Walk(n.else_list, dot);
}

Executor::Flow Executor::CallTemplate(const Node& n, const Value* dot) {
  node_ = &n;
  if (n.target == nullptr) return FailNode(n, "no such template \"" + n.text + "\"");
  if (depth_ >= kMaxExecDepth) {
    return FailNode(n, "exceeded maximum template depth (" + std::to_string(kMaxExecDepth) + ")");
  }
  // Depth alone would not bound the work: a template that calls itself twice makes 2, 4, 8 calls
  // at successive levels, over a thousand at level 10.
  if (++calls_ > kMaxTemplateCalls) {
    return FailNode(n, "exceeded maximum number of template calls (" + std::to_string(kMaxTemplateCalls) + ")");
  }
  if (out_->size() - start_size_ > kMaxOutputBytes) {
    return FailNode(n, "output exceeds " + std::to_string(kMaxOutputBytes) + " bytes");
  }
  Value scratch;
  const Value* v = &kNull;
  if (n.pipe) {
    // Evaluated before the frame switches, since the argument may use the caller's variables.
    // Without a pipe the called template gets null as its dot.
    v = EvalPipeline(*n.pipe, dot, &scratch, n.pipe->cmds.size());
    if (v == nullptr) return Flow::kError;
  }
  size_t saved_frame = frame_;
  const Tree* saved_tree = tree_;
  size_t base = slots_.size();
  // The new frame goes on top of the caller's and is cut off after the walk. With 3 slots in use
  // and num_slots 2, it takes slots 3 and 4.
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
  // A break or continue does not cross a template call: it has ended the called template's list
  // and becomes kNormal here.
  if (f == Flow::kError) return f;
  return Flow::kNormal;
}

// Slots are relative to the running template's frame, so the same tree can be active several times
// with separate variables.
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
  // With three escapers the first writes scratch_a_, the second reads it into scratch_b_, the swap
  // brings that back to scratch_a_, and the third writes to out_. An escaper thus does not append
  // to the string it is reading.
  if (esc.size() > 1) scratch_a_.clear();
  if (esc[0] == Escaper::kJsVal) {
    AppendJsValue(v, first_out);
  } else if (v.is_null() && (esc[0] == Escaper::kPredefinedHtml || esc[0] == Escaper::kPredefinedUrlquery)) {
    // These two show a null the way an action without escapers does, but escaped: html gives
    // "&lt;no value&gt;".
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
  // What was piped into the moved function is the result of the commands before it.
  if (p.cmds.size() > 1) return EvalPipeline(p, dot, scratch, p.cmds.size() - 1);
  // {{html a b}}: the arguments printed together (a nil as "<nil>"), as
  // text, for the function to escape among the escapers.
  size_t n = last.args.size() - 1;
  // Sized once, so the pointers that vals keeps into store hold until the arguments are printed.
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
  // A single command needs no buffers, and its result may point at dot, a variable or a constant
  // instead of scratch.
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
  // The buffers die on return, so the last result moves to scratch. Three commands write buffers
  // 0, 1 and 0, and (3 - 1) % 2 picks 0.
  if (in_buf) {
    *scratch = std::move(bufs[(ncmds - 1) % 2]);
    return scratch;
  }
  return v;
}

// `final` is the previous command's result, or null for the first command. A function takes it as
// its last argument; anything else fails if it is given one.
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

// The result may point at dot, a slot, a constant in the tree, kNull or *scratch, so these must
// stay alive while it is used. A pointer to a variable's slot also sees later assignments.
const Value* Executor::EvalArg(const Arg& a, const Value* dot, Value* scratch) {
  switch (a.type) {
    case Arg::kDot:
      return dot;
    case Arg::kNil:
      return &kNull;
    case Arg::kConst:
      return &a.constant;
    case Arg::kVariable:
      return EvalFields(a, &slots_[frame_ + static_cast<size_t>(a.slot)]);
    case Arg::kField:
      return EvalFields(a, dot);
    case Arg::kPipe:
      return EvalPipeline(*a.pipe, dot, scratch, a.pipe->cmds.size());
    case Arg::kChain: {
      const Value* v = EvalPipeline(*a.pipe, dot, scratch, a.pipe->cmds.size());
      if (v == nullptr) return nullptr;
      const Value* r = EvalFields(a, v);
      if (r != nullptr && v == scratch && r != scratch) {
        // Assigning it to *scratch directly would destroy the value that holds it, hence the copy
        // first.
        Value keep = *r;  // r lives inside *scratch
        *scratch = std::move(keep);
        return scratch;
      }
      return r;
    }
    case Arg::kFunc:
      return CallBuiltin(a, nullptr, 0, nullptr, dot, scratch);
  }
  return nullptr;
}

const Value* Executor::EvalFields(const Arg& a, const Value* v) {
  for (const std::string& name : a.fields) {
    switch (v->kind()) {
      case Kind::kRecord: {
        const Value* f = v->Find(name);
        // A missing record field is an error, while a missing map key below gives null. A further
        // field on that null fails: for .a.b on a map without a, the message names b.
        if (f == nullptr) return Fail(&a, "can't evaluate field " + name + " in type struct");
        v = f;
        break;
      }
      case Kind::kMap: {
        const Value* f = v->Find(name);
        v = f ? f : &kNull;
        break;
      }
      case Kind::kNull:
        return Fail(&a, "nil pointer evaluating interface {}." + name);
      default:
        return Fail(&a, "can't evaluate field " + name + " in type " + TypeName(*v));
    }
  }
  return v;
}

const Value* Executor::CallBuiltin(const Arg& fn, const Arg* args, size_t nargs, const Value* final, const Value* dot,
                                   Value* scratch) {
  const BuiltinFunction& f = BuiltinOf(fn.func);
  const size_t total = nargs + (final ? 1 : 0);
  auto arity = [&]() -> bool {
    // total includes the piped value, so {{x | f 1}} counts 2.
    if (f.at_least ? total >= f.arity : total == f.arity) return true;
    Fail(&fn, "wrong number of args for " + std::string(f.name) + ": want " + (f.at_least ? "at least " : "") +
                  std::to_string(f.arity) + " got " + std::to_string(total));
    return false;
  };

  // and/or evaluate their arguments only as far as needed.
  if (f.fn == nullptr) {
    // Checked before the loop, because without arguments nothing would set v.
    if (!arity()) return nullptr;
    const Value* v = nullptr;
    for (size_t i = 0; i < total; ++i) {
      if (i < nargs) {
        v = EvalArg(args[i], dot, scratch);
        if (v == nullptr) return nullptr;
      } else {
        v = final;
      }
      const bool t = v->Truth();
      // `and` stops at the first false value and `or` at the first true one; if none decides, the
      // last value is the result. The arguments after the deciding one are not evaluated, so
      // errors in them do not show.
      if (fn.func == Builtin::kAnd ? !t : t) break;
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
    // Each argument gets its own buffer, as the next one would overwrite a shared scratch while
    // vals still points to it.
    vals[i] = EvalArg(args[i], dot, &store[i]);
    if (vals[i] == nullptr) return nullptr;
  }
  if (final) vals[nargs] = final;
  // Comes after the arguments, so an error inside one of them is reported ahead of a wrong count.
  if (!arity()) return nullptr;

  BuiltinError error;
  if (!f.fn(std::span<const Value* const>(vals, total), scratch, &error)) {
    return Fail(&fn, error.call_error ? "error calling " + std::string(f.name) + ": " + error.text : error.text);
  }
  return scratch;
}

}  // namespace tmpl
