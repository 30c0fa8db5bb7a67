// Adding a template set (a `templates` row) from the add-template window.
// The window then stops the kernel, which loads its template files only at
// start; the console's watch starts it again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

class TDataModule1;

// The four boxes as typed.
struct TemplateBoxes {
  std::string index_tem;
  std::string list_tem;
  std::string content_tem;
  std::string index_list_model;
};

// The layout box must hold exactly one of these texts.
inline constexpr const char* kLayoutCodes[] = {"12", "13", "21"};

// True when no box is empty and the layout is exactly "12", "13" or "21"
// (no blanks, no other text); *layout gets its number.
bool CheckTemplateBoxes(const TemplateBoxes& boxes, int64_t* layout);

// Inserts the row: the three names bound as typed, the layout as a number.
common::Status AddTemplateSet(const Dblink& site, const TemplateBoxes& boxes, int64_t layout);

// One stored template set.
struct TemplateSetRow {
  int64_t id = 0;
  std::string index_tem;
  std::string list_tem;
  std::string content_tem;
  int64_t index_list_model = 0;
};

// Every `templates` row by id.
common::Result<std::vector<TemplateSetRow>> ReadTemplateSets(TDataModule1& dm);

}  // namespace manager
