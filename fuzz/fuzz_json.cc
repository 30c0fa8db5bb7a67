// Fuzzes the JSON reader of quillon-render: any input must parse or fail
// with a status, whatever its nesting or encoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json_value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  (void)quillon_render::ParseJson(text);
  (void)quillon_render::ParseJson(text, quillon_render::ObjectMode::kStructOrMap);
  return 0;
}
