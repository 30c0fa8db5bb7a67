// Execution of parse trees: walks a tree with the data, evaluates pipelines
// with the built-in functions, and appends the output (through the escapers
// the escaper chose for each action) to one string.
//
// An Executor is used by one thread for one rendering; trees and data are
// only read.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "common/status.h"
#include "kernel/template/parse.h"
#include "kernel/template/value.h"

namespace tmpl {

// How deep {{template}} calls may nest. A recursive template that does not
// stop is refused with an error well before the thread's stack runs out.
inline constexpr int kMaxExecDepth = 200;
// How deep blocks (if/range/with) and template calls may nest in all; this
// bounds the stack a rendering needs (well under a megabyte).
inline constexpr int kMaxWalkDepth = 1000;
// Bounds on one rendering, so that a template that recurses in several
// branches or loops without end fails instead of holding its thread for
// ever or filling memory.
// A page is tens of kilobytes and makes tens of template calls.
inline constexpr uint64_t kMaxTemplateCalls = 100000;
inline constexpr size_t kMaxOutputBytes = 32 << 20;

class Executor {
 public:
  explicit Executor(std::string* out) : out_(out) {}
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // Runs `tree` with `data` as dot and $.
  common::Status Run(const Tree& tree, const Value& data);

 private:
  enum class Flow { kNormal, kBreak, kContinue, kError };

  Flow Walk(const std::vector<Node>& list, const Value* dot);
  Flow WalkList(const std::vector<Node>& list, const Value* dot);
  Flow WalkRange(const Node& n, const Value* dot);
  Flow CallTemplate(const Node& n, const Value* dot);
  void Print(const Value& v, const Node& n);

  // Each Eval returns the value, which lives either in the data, in a
  // variable slot, in the node, or in *scratch; nullptr on error.
  const Value* EvalPipeline(const Pipe& p, const Value* dot, Value* scratch, size_t ncmds);
  // An action whose trailing html/urlquery the escaper moved into its
  // escaper list: the pipeline without it.
  const Value* EvalMovedPipeline(const Pipe& p, const Value* dot, Value* scratch);
  const Value* EvalCommand(const Command& c, const Value* dot, const Value* final, Value* scratch);
  const Value* EvalArg(const Arg& a, const Value* dot, Value* scratch);
  const Value* EvalFields(const Arg& a, const Value* v);
  const Value* CallBuiltin(const Arg& fn, const Arg* args, size_t nargs, const Value* final, const Value* dot,
                           Value* scratch);
  void SetVars(const Pipe& p, const Value& v);

  const Value* Fail(const Arg* at, const std::string& msg);
  Flow FailNode(const Node& n, const std::string& msg);

  std::string* out_;
  std::deque<Value> slots_;  // variables of the active templates; a deque so references stay valid
  size_t frame_ = 0;         // first slot of the running template
  int depth_ = 0;            // template calls
  int walk_depth_ = 0;       // nested lists being walked
  uint64_t calls_ = 0;
  size_t start_size_ = 0;  // size of *out_ when the rendering began
  const Tree* tree_ = nullptr;
  const Node* node_ = nullptr;  // the node being executed, for messages
  common::Status status_;
  std::string scratch_a_, scratch_b_;  // reused buffers for escaper chains
};

}  // namespace tmpl
