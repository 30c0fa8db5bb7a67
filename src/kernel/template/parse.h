// Parse trees of the template language and the parser that builds them.
//
// A template text becomes a Tree: a list of Nodes (text, actions, if/range/
// with, template calls). Functions are resolved to Builtin ids and
// variables to frame slots while parsing, so execution does no name lookup
// beyond record fields. Pipelines are shared, immutable parts; node lists are
// plain values so the escaper can copy a tree when one template is needed in
// several escaping contexts.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "kernel/template/value.h"

namespace tmpl {

// Limits that keep hostile or broken templates from exhausting the stack or
// memory. Go accepts more; these are far beyond what page templates need.
inline constexpr size_t kMaxTemplateBytes = 8 << 20;  // one file
inline constexpr int kMaxParseDepth = 200;            // nested blocks and parentheses

enum class Builtin : uint8_t {
  kNone,
  kAnd,
  kOr,
  kNot,
  kLen,
  kIndex,
  kSlice,
  kCall,
  kPrint,
  kPrintf,
  kPrintln,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kHtml,
  kJs,
  kUrlquery,
};

// The escaping functions the escaper adds at the end of an action.
enum class Escaper : uint8_t {
  kHtml,           // HTML text: trusted HTML passes, the rest is escaped
  kRcdata,         // title/textarea: trusted HTML is normalised, not passed
  kAttr,           // quoted attribute value
  kNospace,        // unquoted attribute value
  kAttrName,       // attribute name
  kUrlFilter,      // rejects unsafe URL schemes
  kUrlNormalizer,  // percent-encodes what a URL may not contain
  kUrlEscaper,     // percent-encodes a query/fragment component
  kSrcset,         // srcset attribute
  kJsVal,          // JS expression: value as a JS literal
  kJsStr,          // inside a JS string
  kJsRegexp,       // inside a JS regular expression
  kCssValue,       // CSS value: filtered
  kCssEscaper,     // inside a CSS string
  kComment,        // inside a comment: output dropped
  // The operator's own html or urlquery, run in the place of the escaper
  // of ours that does the same job.
  kPredefinedHtml,
  kPredefinedUrlquery,
};

struct Pipe;

struct Arg {
  enum Type : uint8_t { kField, kChain, kVariable, kDot, kNil, kConst, kFunc, kPipe };
  Type type = kConst;
  Builtin func = Builtin::kNone;     // kFunc
  int slot = -1;                     // kVariable
  Value constant;                    // kConst
  std::vector<std::string> fields;   // kField, kChain, kVariable: the field chain
  std::shared_ptr<const Pipe> pipe;  // kPipe, kChain
  int line = 0, col = 0;
  std::string text;  // source text, for error messages
};

struct Command {
  std::vector<Arg> args;
};

struct Pipe {
  bool is_assign = false;  // `$x = ...` rather than `$x := ...`
  std::vector<int> decl;   // declared or assigned slots
  std::vector<Command> cmds;
  int line = 0, col = 0;
  std::string text;
};

struct Tree;

struct Node {
  enum Type : uint8_t { kText, kAction, kIf, kRange, kWith, kTemplate, kBreak, kContinue };
  Type type = kText;
  int line = 0, col = 0;
  std::string text;                   // kText: the bytes; kTemplate: the callee's name
  std::shared_ptr<const Pipe> pipe;   // kAction, kIf, kRange, kWith, kTemplate (may be null)
  std::vector<Escaper> escapers;      // kAction, filled by the escaper
  bool last_cmd_moved = false;        // kAction: the trailing html/urlquery runs among the escapers
  std::vector<Node> list, else_list;  // kIf, kRange, kWith
  const Tree* target = nullptr;       // kTemplate: callee, resolved by the escaper
  std::string src;                    // action source, for error messages
};

struct Tree {
  std::string name;  // template name
  std::string file;  // name of the text it came from, for messages
  std::vector<Node> root;
  int num_slots = 1;  // variable slots; slot 0 is $
  bool empty = true;  // only white space (an empty definition does not replace another)
};

// Parses `text` (named `file`, whose main template is named `file` too) into
// trees keyed by template name: the main one and every define/block. Errors
// read "template: FILE:LINE: message".
common::Result<std::map<std::string, std::shared_ptr<Tree>>> Parse(std::string_view file, std::string_view text);

}  // namespace tmpl
