// Random rows: the row with the smallest `id` at or above a point drawn
// between the smallest and the largest `id` of the rows in question.
//
// The point is drawn by the kernel's own generator (common::RandomBelow) and
// handed to the statement as a fraction k / 2^31; the server only turns it
// into an `id` between MIN and MAX, both read off the index. Two reasons:
//  - a RAND() inside the `id` subquery is evaluated again for every row the
//    server walks, so the statement scans the table from its first row and
//    stops at the first row that beats a fresh draw, which both reads
//    thousands of rows and favours the low `id`s heavily;
//  - with the draw in the process, tests that seed the generator see the
//    same rows every run.
// The point covers MIN to MAX inclusive, so every row can be picked (a
// point strictly below MAX would never reach the newest row, and one
// strictly above MIN never the oldest: a domain with two categories would
// always write under the same one). A row after a gap in the `id`s is still
// picked more often, as intended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/db.h"
#include "kernel/content/content_db.h"

namespace quillon {

// The scale of the drawn fraction; the statements below divide by it.
inline constexpr int64_t kRandomRowScale = int64_t{1} << 31;

// The statements, each with the fraction as its last parameter.
// Whole tables: no other parameter.
inline constexpr const char* kRandomWordSql =
    "SELECT `word` FROM `words` WHERE `id` >= (SELECT MIN(`id`) FROM `words`) + "
    "FLOOR(((SELECT MAX(`id`) FROM `words`) - (SELECT MIN(`id`) FROM `words`) + 1) * ? / 2147483648) "
    "ORDER BY `id` LIMIT 1";
inline constexpr const char* kRandomJuziSql =
    "SELECT `juzi` FROM `juzidb` WHERE `id` >= (SELECT MIN(`id`) FROM `juzidb`) + "
    "FLOOR(((SELECT MAX(`id`) FROM `juzidb`) - (SELECT MIN(`id`) FROM `juzidb`) + 1) * ? / 2147483648) "
    "ORDER BY `id` LIMIT 1";
inline constexpr const char* kRandomSeaSql =
    "SELECT `id`,`title`,`url` FROM `sea` WHERE `id` >= (SELECT MIN(`id`) FROM `sea`) + "
    "FLOOR(((SELECT MAX(`id`) FROM `sea`) - (SELECT MIN(`id`) FROM `sea`) + 1) * ? / 2147483648) "
    "ORDER BY `id` LIMIT 1";
// One domain's categories: the domain id four times, then the fraction.
inline constexpr const char* kRandomSortSql =
    "SELECT `id`,`word_id`,`word` FROM `sorts` WHERE `domain_id`=? AND `id` >= "
    "(SELECT MIN(`id`) FROM `sorts` WHERE `domain_id`=?) + "
    "FLOOR(((SELECT MAX(`id`) FROM `sorts` WHERE `domain_id`=?) - "
    "(SELECT MIN(`id`) FROM `sorts` WHERE `domain_id`=?) + 1) * ? / 2147483648) "
    "ORDER BY `id` LIMIT 1";
// One domain's own (not reposted) articles: as above.
inline constexpr const char* kRandomOwnArticleSql =
    "SELECT `id`,`title`,`txt` FROM `article` WHERE `domain_id`=? AND `is_reprint`=0 AND `id` >= "
    "(SELECT MIN(`id`) FROM `article` WHERE `domain_id`=? AND `is_reprint`=0) + "
    "FLOOR(((SELECT MAX(`id`) FROM `article` WHERE `domain_id`=? AND `is_reprint`=0) - "
    "(SELECT MIN(`id`) FROM `article` WHERE `domain_id`=? AND `is_reprint`=0) + 1) * ? / 2147483648) "
    "ORDER BY `id` LIMIT 1";

// Random sentences and random keywords come many to an article, so several
// picks share one statement: a SELECT of that many of the pick subqueries
// above, one column each, each with its own drawn fraction. Groups of 16, 4
// and 1 keep the statement texts (each prepared once per connection) few.
enum class RandomColumn { kJuzi, kWord };

// `count` picks of one column, in draw order; nullopt where a pick found
// nothing (an empty table) or its statement failed.
std::vector<std::optional<std::string>> RandomColumnValues(ContentDb& db, RandomColumn column, int64_t count);

// A random row of a whole table (kRandomWordSql, kRandomJuziSql,
// kRandomSeaSql); nullopt for an empty table or a failed statement.
std::optional<db::Row> RandomTableRow(ContentDb& db, const char* sql);

// A random row of one domain (kRandomSortSql, kRandomOwnArticleSql).
std::optional<db::Row> RandomDomainRow(ContentDb& db, const char* sql, int64_t domain_id);

}  // namespace quillon
