// Reading template data from JSON, for quillon-render and the tests.
//
// A leading UTF-8 byte-order mark is skipped. Objects become records
// (fields in their order), arrays lists, strings text, integral numbers
// integers, other numbers floats; true/false/null as such. An object whose
// only key is "$html" becomes trusted HTML of its string. ObjectMode::kGoMaps
// reads the data instead as Go's encoding/json decodes it into an
// interface{}.
#pragma once

#include <string_view>

#include "common/status.h"
#include "kernel/template/value.h"

namespace quillon_render {

// Nesting deeper than this is refused rather than risking the stack.
inline constexpr int kMaxJsonDepth = 256;

enum class ObjectMode {
  kRecord,  // every object is a record
  // Objects whose keys all start with an upper-case ASCII letter are
  // records, others maps: the shapes a Go program would use for the same
  // data (structs with exported fields, map[string]interface{}).
  kStructOrMap,
  // As Go's encoding/json decodes into interface{}: every object a map
  // (missing keys print empty, printing shows map[k:v] in key order), every
  // number a float, and "$html" an ordinary key. A data file made for a Go
  // program previews byte for byte.
  kGoMaps,
};

common::Result<tmpl::Value> ParseJson(std::string_view text, ObjectMode mode = ObjectMode::kRecord);

}  // namespace quillon_render
