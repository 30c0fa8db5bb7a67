/*
 * Fills the title and footer of untitled domains with a random keyword and a suffix.
 * AssignAutoTitles reads the untitled rows once, then draws a word, builds the text and updates
 * row by row through the same data module, stopping at the first error.
 */
#include "manager/core/admin/auto_title.h"

#include "common/random.h"
#include "common/random_row.h"
#include "common/text.h"
#include "manager/core/data_module.h"
#include "manager/core/func.h"

namespace manager {
namespace {

constexpr std::string_view kUntitledSql = "select * from `domains` where `title` is null or `title`=''";

}  // namespace

std::string_view PickTitleSuffix() {
  return TitleSuffixes[static_cast<size_t>(common::RandomBelow(TitleSuffixes.size()))];
}

std::string AutoTitle(std::string_view word, std::string_view suffix) {
  std::string t(word);
  t += suffix;
  return t;
}

// `titled` is zeroed before the first query and raised after every successful update, so when an
// error ends the run early it still tells how many domains were written.
common::Status AssignAutoTitles(const Dblink& site, size_t* titled) {
  TDataModule1 dm(site);
  size_t count = 0;
  if (titled) *titled = 0;
  auto domains = dm.Query(kUntitledSql);
  if (!domains.ok()) return domains.status();
  const int id_col = domains->ColumnIndex("id");
  for (const auto& row : domains->rows) {
    // The shared pick: every keyword has its share, not only the oldest.
    auto word = common::RandomTableRowOrError(dm, common::kRandomWordSql);
    if (!word.ok()) return word.status();
    // No keyword drawn: the domain keeps its missing title, so a later run selects it again.
    if (!*word) continue;
    const std::string& w = (**word).Text(0);
    if (w.empty()) continue;
    const std::string title = AutoTitle(w, PickTitleSuffix());
    // The id is the server's own integer key, joined in decimal.
    const std::string sql = "update `domains` set `title`=?,`footer`=? where `id`=" +
                            std::to_string(common::IntOr(row[static_cast<size_t>(id_col)]));
    if (auto r = dm.Execute(sql, {title, title}); !r.ok()) return r.status();
    ++count;
    if (titled) *titled = count;
  }
  return common::Status::Ok();
}

}  // namespace manager
