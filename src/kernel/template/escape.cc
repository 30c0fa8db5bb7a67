#include "kernel/template/escape.h"

#include "kernel/template/escape_context.h"

namespace tmpl {
namespace {

// How deep blocks and template calls may nest while escaping; bounds the
// stack the escaper needs.
constexpr int kMaxEscapeDepth = 1000;
// Range bodies that end in another context are escaped twice, so hostile
// nesting could make the work grow without bound; this caps it.
constexpr uint64_t kMaxEscapeWork = 20000000;

class SetEscaper {
 public:
  explicit SetEscaper(const std::map<std::string, std::shared_ptr<Tree>>& parsed) : parsed_(parsed) {}

  EscapedSet Run() {
    EscapedSet out;
    for (const auto& [name, tree] : parsed_) {
      const Tree* t = nullptr;
      std::string where;
      Context end = EscapeTemplate(name, Context(), &t);
      std::string err;
      if (end.state == State::kError) {
        err = end.err;
      } else if (end.state != State::kText) {
        err = "html/template:" + name + ": ends in a non-text context: " + Describe(end);
      }
      if (!err.empty()) {
        out.errors[name] = common::Status::Invalid(err);
        continue;
      }
      out.entries[name] = trees_[name + '\0' + Context().Key()].tree;
    }
    for (auto& [key, d] : trees_) out.derived.push_back(d.tree);
    return out;
  }

 private:
  struct Escaped {
    std::shared_ptr<Tree> tree;
    enum { kInProgress, kDone, kFailed } status = kInProgress;
    bool recursed = false;
    Context end;
  };

  Context Fail(const Node& n, const std::string& msg) {
    return ErrorContext("html/template:" + owner_->file + ":" + std::to_string(n.line) + ": " + msg);
  }

  Context EscapeTemplate(const std::string& name, const Context& c, const Tree** target) {
    std::string key = name + '\0' + c.Key();
    auto it = trees_.find(key);
    if (it != trees_.end()) {
      Escaped& e = it->second;
      *target = e.tree.get();
      if (e.status == Escaped::kInProgress) {
        // A recursive call: assume the template ends where it started and
        // check that assumption when it is done.
        e.recursed = true;
        return c;
      }
      return e.end;
    }
    auto src = parsed_.find(name);
    if (src == parsed_.end()) return ErrorContext("no such template \"" + name + "\"");
    Escaped& e = trees_[key];
    e.tree = std::make_shared<Tree>(*src->second);
    *target = e.tree.get();
    const Tree* saved = owner_;
    owner_ = e.tree.get();
    Context end = EscapeList(c, &e.tree->root);
    owner_ = saved;
    if (end.state != State::kError && e.recursed && end != c) {
      end = ErrorContext("html/template:" + name + ": cannot compute output context for template " + name);
    }
    e.end = end;
    e.status = end.state == State::kError ? Escaped::kFailed : Escaped::kDone;
    return end;
  }

  Context EscapeList(Context c, std::vector<Node>* list) {
    if (list->empty()) return c;
    if (depth_ >= kMaxEscapeDepth) {
      return Fail(list->front(),
                  "blocks and template calls nest deeper than " + std::to_string(kMaxEscapeDepth) + " levels");
    }
    ++depth_;
    c = EscapeNodes(c, list);
    --depth_;
    return c;
  }

  Context EscapeNodes(Context c, std::vector<Node>* list) {
    for (Node& n : *list) {
      c = EscapeNode(c, &n);
      if (c.state == State::kError) return c;
    }
    return c;
  }

  Context EscapeNode(Context c, Node* n) {
    if (++work_ > kMaxEscapeWork) {
      return Fail(*n, "template set too complex to escape (more than " + std::to_string(kMaxEscapeWork) + " steps)");
    }
    switch (n->type) {
      case Node::kText:
        return EscapeText(c, &n->text);
      case Node::kAction:
        return EscapeAction(c, n);
      case Node::kIf:
      case Node::kWith: {
        const char* what = n->type == Node::kIf ? "if" : "with";
        Context a = EscapeList(c, &n->list);
        Context b = EscapeList(c, &n->else_list);
        Context j = Join(a, b, what);
        if (j.state == State::kError && j.err.compare(0, 5, "html/") != 0) return Fail(*n, j.err);
        return j;
      }
      case Node::kRange: {
        Context a = EscapeList(c, &n->list);
        if (a.state == State::kError) return a;
        // The body may run again from where it ended; when that is where
        // it started, the first pass already covered it.
        Context j = a;
        if (a != c) {
          std::vector<Node> again = n->list;
          Context a2 = EscapeList(a, &again);
          j = Join(a, a2, "range");
        }
        if (j.state == State::kError) {
          if (j.err.compare(0, 5, "html/") == 0) return j;
          return Fail(*n, "on range loop re-entry: " + j.err);
        }
        Context b = EscapeList(c, &n->else_list);
        Context r = Join(j, b, "range");
        if (r.state == State::kError && r.err.compare(0, 5, "html/") != 0) return Fail(*n, r.err);
        return r;
      }
      case Node::kTemplate: {
        const Tree* target = nullptr;
        Context end = EscapeTemplate(n->text, c, &target);
        if (end.state == State::kError && end.err.compare(0, 5, "html/") != 0) return Fail(*n, end.err);
        n->target = target;
        return end;
      }
      case Node::kBreak:
      case Node::kContinue:
        return c;
    }
    return c;
  }

  Context EscapeAction(Context c, Node* n) {
    if (!n->pipe->decl.empty()) return c;  // an assignment prints nothing
    c = Nudge(c);
    std::vector<Escaper> esc;
    auto url_part = [&](bool css_string) -> bool {
      switch (c.url) {
        case UrlPart::kNone:
          esc.push_back(Escaper::kUrlFilter);
          [[fallthrough]];
        case UrlPart::kPreQuery:
          esc.push_back(css_string ? Escaper::kCssEscaper : Escaper::kUrlNormalizer);
          return true;
        case UrlPart::kQueryOrFrag:
          esc.push_back(Escaper::kUrlEscaper);
          return true;
        case UrlPart::kUnknown:
          return false;
      }
      return false;
    };
    switch (c.state) {
      case State::kUrl:
      case State::kCssDqUrl:
      case State::kCssSqUrl:
      case State::kCssUrl:
      case State::kCssDqStr:
      case State::kCssSqStr:
        if (!url_part(c.state == State::kCssDqStr || c.state == State::kCssSqStr)) {
          return Fail(*n, n->src + " appears in an ambiguous context within a URL");
        }
        break;
      case State::kJs:
        esc.push_back(Escaper::kJsVal);
        c.js = JsCtx::kDivOp;
        break;
      case State::kJsDqStr:
      case State::kJsSqStr:
        esc.push_back(Escaper::kJsStr);
        break;
      case State::kJsTmplLit:
        return Fail(*n, n->src + " appears in a JS template literal");
      case State::kJsRegexp:
        esc.push_back(Escaper::kJsRegexp);
        break;
      case State::kCss:
        esc.push_back(Escaper::kCssValue);
        break;
      case State::kText:
        esc.push_back(Escaper::kHtml);
        break;
      case State::kRcdata:
        esc.push_back(Escaper::kRcdata);
        break;
      case State::kAttr:
        break;
      case State::kAttrName:
      case State::kTag:
        c.state = State::kAttrName;
        esc.push_back(Escaper::kAttrName);
        break;
      case State::kSrcset:
        esc.push_back(Escaper::kSrcset);
        break;
      default:
        if (IsComment(c.state)) {
          esc.push_back(Escaper::kComment);
          break;
        }
        return Fail(*n, "unexpected context " + Describe(c) + " for " + n->src);
    }
    switch (c.delim) {
      case Delim::kNone:
        break;
      case Delim::kSpaceOrTagEnd:
        esc.push_back(Escaper::kNospace);
        break;
      default:
        esc.push_back(Escaper::kAttr);
        break;
    }
    // html and urlquery written by the operator may only end the pipeline
    // (and html may not feed an unquoted attribute value). {{html a b}}
    // prints its arguments first and then escapes like a piped html. When
    // one of the escapers of ours does the same job as the operator's
    // function, the function runs in its place; otherwise it runs first.
    const auto& cmds = n->pipe->cmds;
    for (size_t i = 0; i < cmds.size(); ++i) {
      const Arg& a = cmds[i].args[0];
      if (a.type != Arg::kFunc || (a.func != Builtin::kHtml && a.func != Builtin::kUrlquery)) continue;
      const bool html = a.func == Builtin::kHtml;
      if (i + 1 != cmds.size() || (html && c.state == State::kAttr && c.delim == Delim::kSpaceOrTagEnd)) {
        return Fail(*n,
                    std::string("predefined escaper \"") + (html ? "html" : "urlquery") + "\" disallowed in template");
      }
      const Escaper mine = html ? Escaper::kPredefinedHtml : Escaper::kPredefinedUrlquery;
      // In x | html y, a merged html takes only x: its own arguments go.
      const bool own_args = cmds[i].args.size() > 1 && cmds.size() == 1;
      bool merged = false;
      for (Escaper& e : esc) {
        bool same = html ? (e == Escaper::kHtml || e == Escaper::kRcdata || e == Escaper::kAttr)
                         : (e == Escaper::kUrlEscaper || e == Escaper::kUrlNormalizer);
        if (same) {
          e = mine;
          merged = true;
        }
      }
      if (merged) {
        n->last_cmd_moved = true;
      } else if (own_args) {
        esc.insert(esc.begin(), mine);
        n->last_cmd_moved = true;
      }
    }
    n->escapers = std::move(esc);
    return c;
  }

  // Follows text through the grammar and rewrites it: comments go (a JS or
  // CSS block comment leaves a space, or a newline when a JS comment held
  // one, so the code around it keeps its meaning), and a '<' that starts
  // no tag in HTML text becomes "&lt;". Text that needs no change is kept
  // as it is.
  Context EscapeText(Context c, std::string* text) {
    std::string_view s = *text;
    std::string out;
    size_t written = 0;
    size_t i = 0;
    // Where the current raw-text element ends, found once rather than at
    // every step (which would make long scripts quadratic).
    Element end_tag_for = Element::kNone;
    size_t end_tag_at = std::string_view::npos;
    while (i < s.size()) {
      Context before = c;
      size_t end_tag = std::string_view::npos;
      if (InRawText(c)) {
        if (end_tag_for != c.element || (end_tag_at != std::string_view::npos && end_tag_at < i)) {
          end_tag_for = c.element;
          size_t found = FindEndTag(s.substr(i), c.element);
          end_tag_at = found == std::string_view::npos ? found : i + found;
        }
        end_tag = end_tag_at == std::string_view::npos ? end_tag_at : end_tag_at - i;
      }
      size_t n = Step(&c, s.substr(i), end_tag);
      if (n == 0 && c == before) {
        return ErrorContext("html/template:" + owner_->name + ": internal error: no progress in text");
      }
      if (c.state == State::kError) return ErrorContext("html/template:" + owner_->name + ": " + c.err);
      size_t i1 = i + n;
      if ((before.state == State::kText || before.state == State::kRcdata) && before.delim == Delim::kNone) {
        size_t end = i1;
        if (c.state != before.state) {
          for (size_t j = i1; j-- > i;) {
            if (s[j] == '<') {
              end = j;
              break;
            }
          }
        }
        for (size_t j = i; j < end; ++j) {
          if (s[j] == '<' && !StartsWithFold(s.substr(j), "<!doctype")) {
            out.append(s.substr(written, j - written));
            out.append("&lt;");
            written = j + 1;
          }
        }
      }
      if (before.state != c.state && IsComment(c.state) && c.delim == Delim::kNone) {
        size_t cs = i1 - (c.state == State::kHtmlCmt ? 4 : 2);  // before the comment opener
        out.append(s.substr(written, cs - written));
        written = i1;
      }
      if (IsComment(before.state) && before.delim == Delim::kNone) {
        if (before.state == State::kJsBlockCmt) {
          std::string_view gone = s.substr(written, i1 - written);
          bool line_break = gone.find_first_of("\n\r") != std::string_view::npos ||
                            gone.find("\u2028") != std::string_view::npos ||
                            gone.find("\u2029") != std::string_view::npos;
          out.push_back(line_break ? '\n' : ' ');
        } else if (before.state == State::kCssBlockCmt) {
          out.push_back(' ');
        }
        written = i1;
      }
      i = i1;
    }
    if (written != 0) {
      if (!(IsComment(c.state) && c.delim == Delim::kNone)) out.append(s.substr(written));
      *text = std::move(out);
    }
    return c;
  }

  const std::map<std::string, std::shared_ptr<Tree>>& parsed_;
  std::map<std::string, Escaped> trees_;
  const Tree* owner_ = nullptr;
  int depth_ = 0;      // nested lists being escaped, across template calls
  uint64_t work_ = 0;  // nodes visited, against runaway re-escaping
};

}  // namespace

EscapedSet EscapeTemplates(const std::map<std::string, std::shared_ptr<Tree>>& parsed) {
  return SetEscaper(parsed).Run();
}

}  // namespace tmpl