// Reading template data from JSON, for quillon-render and the tests.
//
// A leading UTF-8 byte-order mark is skipped. Objects become records
// (fields in their order), arrays lists, strings text, true/false/null as
// such. The two kinds of value the kernel hands templates besides text read
// the same in every mode: a number without fraction or exponent that fits
// in 64 bits is an integer (other numbers are floats), and an object whose
// only key is "$html" is trusted HTML holding its string. ObjectMode::kGoMaps
// reads the other objects as maps, as Go's encoding/json decodes them into
// an interface{}.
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
  // Objects as Go's encoding/json decodes them into interface{}: maps
  // (missing keys print empty, printing shows map[k:v] in key order). A data
  // file made for a Go program previews as there, but for its integers
  // (printed as integers, not as floats) and "$html" objects.
  kGoMaps,
};

common::Result<tmpl::Value> ParseJson(std::string_view text, ObjectMode mode = ObjectMode::kRecord);

}  // namespace quillon_render
