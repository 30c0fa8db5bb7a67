// The repost frequency `config`.`ZZ_pinlv` as both programs read it: the
// writer gives each domain one repost chance in this many per pass, and the
// manager's rate tile divides the articles per day by it. One rule for both,
// so the tile shows what the writer does.
#pragma once

#include <cstdint>

namespace common {

// The odds the writer uses when the setting is missing or not a positive
// number (NULL, empty, 0, negative, text that does not parse).
inline constexpr int64_t kDefaultRepostOdds = 3;

// One repost chance in the returned number of writes: `zz_pinlv` itself when
// it is positive, otherwise kDefaultRepostOdds. `zz_pinlv` is the column
// already parsed as a decimal (0 when it is NULL or does not parse).
constexpr int64_t RepostOdds(int64_t zz_pinlv) { return zz_pinlv > 0 ? zz_pinlv : kDefaultRepostOdds; }

}  // namespace common
