// Names the writer's files share: the module name its console lines carry,
// and the full-width comma that joins the clauses of a sentence (a keyword is
// worked in after the first one; a stored sentence never starts with one).
#pragma once

#include <string_view>

namespace quillon {

inline constexpr std::string_view kWriterModule = "文章书写模块";
inline constexpr std::string_view kFullWidthComma = "，";

}  // namespace quillon
