// Contextual autoescaping, decided once when a set is loaded.
//
// The escaper follows each template's text through the HTML, attribute,
// URL, JavaScript and CSS grammar to learn the context of every action, and
// gives the action the escaping functions for that context. A template
// called from several contexts is copied once per context. Template text
// loses its comments, and a stray '<' in text becomes "&lt;". Templates whose
// context cannot be decided (branches ending in different contexts, an
// action inside an unquoted or ambiguous URL part, text ending inside a
// tag) fail with an error.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/status.h"
#include "kernel/template/parse.h"

namespace tmpl {

struct EscapedSet {
  // Every template escaped for use as a page (starting in HTML text), by
  // name. Names that failed are in `errors` instead.
  std::map<std::string, std::shared_ptr<const Tree>, std::less<>> entries;
  std::map<std::string, common::Status, std::less<>> errors;
  // Copies made for other contexts; entries point into them.
  std::vector<std::shared_ptr<const Tree>> derived;
};

EscapedSet EscapeTemplates(const std::map<std::string, std::shared_ptr<Tree>>& parsed);

}  // namespace tmpl
