// TemplateSet: a folder of page templates, parsed and escaped once, then
// rendered by any number of threads.
//
// The template language is that of Go's text/template; the escaping is
// html/template's, decided per action when the set is loaded. Every file
// becomes a template named by its file name, and every define/block inside
// it a template of its own; all of them form one set, so any template can
// call another by name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/status.h"
#include "kernel/template/value.h"

namespace tmpl {

// The parsed and escaped templates (kernel/template/escape.h). Kept out of
// this header so that a change to the parser or the escaper rebuilds the
// engine, not every page that renders.
struct EscapedSet;

class TemplateSet {
 public:
  // Every regular file of `dir` becomes a template named by its file name.
  // Files are parsed in file-name order; a later definition of a name
  // replaces an earlier one unless it is empty (only white space). A parse
  // error in any file fails the load.
  static common::Result<std::shared_ptr<const TemplateSet>> LoadDir(const std::string& dir);
  // The same from (file name, text) pairs.
  static common::Result<std::shared_ptr<const TemplateSet>> LoadFiles(
      std::vector<std::pair<std::string, std::string>> name_and_text);

  // Renders template `name` with `data`, appending to *out. On error the
  // content of *out is unspecified. Safe to call from many threads at once.
  common::Status Execute(std::string_view name, const Value& data, std::string* out) const;

  bool Has(std::string_view name) const;
  // All template names, sorted.
  std::vector<std::string> Names() const;
  // Why template `name` cannot be rendered (an escaping problem found at
  // load), or ok. The same error comes back from Execute.
  common::Status Problem(std::string_view name) const;

  ~TemplateSet();

 private:
  TemplateSet();

  std::unique_ptr<const EscapedSet> escaped_;
};

}  // namespace tmpl
