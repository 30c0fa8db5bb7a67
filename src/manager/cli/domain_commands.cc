// domains add | import | list | find | set | delete: the domain window's actions through
// the same core functions (checks, random template set, batch rule).
#include <nlohmann/json.hpp>

#include <algorithm>
#include <ostream>
#include <string>

#include "common/domain_name.h"
#include "common/text.h"
#include "manager/cli/args.h"
#include "manager/cli/commands.h"
#include "manager/cli/table.h"
#include "manager/core/admin/crawler_report.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/admin/domain_bulk.h"
#include "manager/core/admin/domain_records.h"
#include "manager/core/admin/file_import.h"
#include "manager/core/admin/sites_table.h"
#include "manager/core/data_module.h"
#include "manager/core/text_file.h"

namespace manager::cli {
namespace {

// A domain without a group shows as NULL, which keeps it apart from group 0, a valid group number.
std::string TeamText(const std::optional<int64_t>& team) { return team ? std::to_string(*team) : "NULL"; }

}  // namespace

// "line 3 of FILE, ..." for the skipped lines an import names.
std::string ImportSkippedText(const SkippedLines& skipped, const std::vector<std::string>& files, size_t max_chars) {
  // `count` is the full number of skipped lines, while `first` may list fewer of them. A count of
  // 3 with two listed lines and a limit of 50 gives "3 line(s) longer than 50 characters skipped:
  // a.txt:2 a.txt:9 ...".
  std::string text =
      std::to_string(skipped.count) + " line(s) longer than " + std::to_string(max_chars) + " characters skipped:";
  for (const auto& [file, line] : skipped.first) {
    // `files` must be the list whose indexes were given to the import, in the same order;
    // otherwise the line is blamed on another file or the index falls outside the list.
    text += " " + files[static_cast<size_t>(file)] + ":" + std::to_string(line);
  }
  if (skipped.count > skipped.first.size()) text += " ...";
  return text;
}

std::string DomainSkipsText(const DomainSkips& skips, const std::vector<std::string>& files) {
  std::string text;
  // The first pair spells out its type because the element type of the list is deduced from it;
  // the two bare brace pairs are then converted to that type. Pointers keep the line lists from
  // being copied.
  for (const auto& [reason, lines] : {std::pair<const char*, const SkippedLines*>{"duplicate", &skips.duplicate},
                                      {"invalid", &skips.invalid},
                                      {"too long", &skips.too_long}}) {
    text += "skipped, " + std::string(reason) + ": " + std::to_string(lines->count);
    for (size_t i = 0; i < lines->first.size(); ++i) {
      const auto& [file, line] = lines->first[i];
      // The first listed line opens the parenthesis, so a reason with no lines ends after its
      // count, as in "skipped, too long: 0". Five invalid lines of which two are listed give
      // "skipped, invalid: 5 (a.txt:2, a.txt:4, ...)".
      text += (i == 0 ? " (" : ", ") + files[static_cast<size_t>(file)] + ":" + std::to_string(line);
    }
    if (lines->count > lines->first.size()) text += ", ...";
    if (!lines->first.empty()) text += ")";
    text += "\n";
  }
  return text;
}

int DomainsAdd(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 4, 4, ctx, &a)) return kExitUsage;
  const AddDomainBoxes boxes{a.positional[0], a.positional[1], a.positional[2], a.positional[3]};
  NewDomain domain;
  // The check returns the text of the refusal, or null when the boxes are accepted and `domain` is
  // filled. What is stored and printed afterwards comes from `domain`, not from the typed words.
  if (const char* refused = CheckAddDomainBoxes(boxes, &domain)) return Fail(ctx, refused);
  TDataModule1 dm(ctx.link);
  if (auto s = AddOneDomain(dm, domain); !s.ok()) return Fail(ctx, s.message());
  *ctx.out << "added " << domain.domain << " to group " << domain.team << "\n";
  return kExitOk;
}

int DomainsImport(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"title", true}, {"footer", true}, {"dry-run", false}}, 2, 2, ctx, &a))
    return kExitUsage;
  int64_t team = 0;
  // The group is checked before the file is touched, so a bad number never starts an import.
  if (!ParseTeamBox(a.positional[0], &team))
    return Fail(ctx, "GROUP must be a whole number from 0: " + a.positional[0]);
  const std::string& path = a.positional[1];
  ImportRun run;
  // A dry run takes the same path as a real import, and its counts and skipped lines are reported
  // the same way; the wording of the result line is what tells them apart.
  run.dry_run = a.Has("dry-run");
  run.progress = [&](const ImportProgress& p) {
    if (ctx.progress) ctx.progress->Update(path, p.lines_done, p.lines_in_file);
  };
  ImportOutcome outcome;
  TDataModule1 dm(ctx.link);
  // The 0 is this file's index. It must match the one-element list handed to DomainSkipsText
  // below. A title or footer that was not given is passed as empty text.
  const common::Status s = AddDomainsFromFile(dm, path, 0, team, a.Value("title").value_or(""),
                                              a.Value("footer").value_or(""), run, &outcome);
  if (ctx.progress) ctx.progress->Finish();
  if (!s.ok()) return Fail(ctx, s.message() + " (nothing of the file was added)");
  *ctx.out << (run.dry_run ? "would add " : "added ") << outcome.rows << " domain(s) to group " << team
           << (run.dry_run ? " (dry run: nothing written)\n" : "\n");
  *ctx.out << DomainSkipsText(outcome.domains, {path});
  return kExitOk;
}

namespace {

// The sites table (--long): one row per domain with its figures.
int PrintSitesTable(const ParsedArgs& a, const std::optional<int64_t>& only, Context& ctx) {
  SiteColumn sort = SiteColumn::kGroup;
  if (auto name = a.Value("sort")) {
    auto column = ParseSiteColumn(*name);
    // The refusal lists the accepted names from SiteColumns(), so a column added there shows up in
    // the message without a change here.
    if (!column) {
      std::string names;
      for (const SiteColumnName& c : SiteColumns()) names += (names.empty() ? "" : ", ") + std::string(c.name);
      *ctx.err << "tillerdesk: unknown column " << *name << " (" << names << ")\nusage: tillerdesk " << ctx.usage
               << "\n";
      return kExitUsage;
    }
    sort = *column;
  }
  auto sites = ReadSitesTable(ctx.link, LocalToday());
  if (!sites.ok()) return Fail(ctx, sites.status().message());
  if (only) {
    // The comparison is between optionals, so a site without a group differs from every requested
    // number and is dropped, also for --group 0.
    std::erase_if(*sites, [&](const SiteRow& r) { return r.team != only; });
  }
  // Sorting comes before the choice of output, so the JSON list and the printed table have the
  // same order.
  SortSites(&*sites, sort);
  // JSON wins when --long is given too.
  if (a.Has("json")) {
    // Starting from an explicit array makes an empty result print as [] instead of null.
    nlohmann::json list = nlohmann::json::array();
    for (const SiteRow& r : *sites) {
      // Missing values stay null here, where the table prints "NULL" or "-". The verified visits
      // appear in this form alone, and null there means no figure, which is not the same as 0. The
      // stored name and its display form are both given, while the table shows just the display
      // form.
      list.push_back(
          {{"id", r.id},
           {"domain", r.domain},
           {"unicode", common::DomainNameForDisplay(r.domain)},
           {"group", r.team ? nlohmann::json(*r.team) : nlohmann::json(nullptr)},
           {"template", r.template_set},
           {"articles", r.articles},
           {"newest", r.newest_article.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.newest_article)},
           {"categories", r.categories},
           {"visits", r.crawler_visits},
           {"verified_visits", r.verified_visits ? nlohmann::json(*r.verified_visits) : nlohmann::json(nullptr)}});
    }
    *ctx.out << list.dump(2) << "\n";
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  rows.reserve(sites->size());
  for (const SiteRow& r : *sites) {
    rows.push_back({std::to_string(r.id), common::DomainNameForDisplay(r.domain), TeamText(r.team), r.template_set,
                    std::to_string(r.articles), r.newest_article.empty() ? "-" : r.newest_article,
                    std::to_string(r.categories), std::to_string(r.crawler_visits)});
  }
  PrintTable(*ctx.out, {"id", "domain", "group", "template", "articles", "newest", "categories", "visits"}, rows);
  return kExitOk;
}

}  // namespace

int DomainsList(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"group", true}, {"long", false}, {"json", false}, {"sort", true}}, 0, 0, ctx, &a))
    return kExitUsage;
  std::optional<int64_t> only;
  if (auto g = a.Value("group")) {
    int64_t team = 0;
    if (!ParseTeamBox(*g, &team)) return Fail(ctx, "GROUP must be a whole number from 0: " + *g);
    only = team;
  }
  // --json and --sort lead to the sites table by themselves, without --long. The plain listing
  // below therefore never has to deal with either option.
  if (a.Has("long") || a.Has("json") || a.Has("sort")) return PrintSitesTable(a, only, ctx);
  auto tree = ReadDomainTree(ctx.link);
  if (!tree.ok()) return Fail(ctx, tree.status().message());
  std::vector<std::vector<std::string>> rows;
  for (const TreeTeam& t : *tree) {
    // A whole group is passed over at once. Domains without a group are left out as soon as a
    // group is asked for, because an empty optional equals no number.
    if (only && t.team != only) continue;
    for (const TreeDomain& d : t.domains) rows.push_back({std::to_string(d.id), TeamText(t.team), d.domain});
  }
  PrintTable(*ctx.out, {"id", "group", "domain"}, rows);
  return kExitOk;
}

int DomainsFind(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 1, 1, ctx, &a)) return kExitUsage;
  auto found = FindDomains(ctx.link, a.positional[0]);
  if (!found.ok()) return Fail(ctx, found.status().message());
  std::vector<std::vector<std::string>> rows;
  rows.reserve(found->size());
  for (const DomainEntry& d : *found) {
    std::string shown = common::DomainNameForDisplay(d.domain);
    // The unicode column is filled only where the display form differs from the stored name, so a
    // row for a name that displays unchanged leaves it empty.
    if (shown == d.domain) shown.clear();
    rows.push_back({std::to_string(d.id), TeamText(d.team), d.domain, shown, d.title});
  }
  PrintTable(*ctx.out, {"id", "group", "domain", "unicode", "title"}, rows);
  // Finding nothing is not a failure: the table is still printed, the notice goes to the error
  // stream and the exit code is kExitOk. A script has to look at the rows, not the code.
  if (found->empty()) *ctx.err << "no domain matches " << a.positional[0] << "\n";
  return kExitOk;
}

int DomainsSet(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"group", true}, {"file", true}}, 2, 2, ctx, &a)) return kExitUsage;
  const auto group = a.Value("group");
  const auto file = a.Value("file");
  // Equal answers mean that both options were given or neither was; one test refuses both cases.
  // Past this point exactly one of `group` and `file` holds a value.
  if (group.has_value() == file.has_value()) {
    *ctx.err << "tillerdesk: name the domains by --group GROUP or by --file FILE\nusage: tillerdesk " << ctx.usage
             << "\n";
    return kExitUsage;
  }
  // "group" here is the field to change, while --group picks the domains: the words "group 5" with
  // --group 3 move the domains of group 3 to group 5.
  static const std::vector<std::pair<std::string, BulkField>> kFields = {
      {"template", BulkField::kTemplateSet},
      {"title", BulkField::kTitle},
      {"footer", BulkField::kFooter},
      {"group", BulkField::kGroup},
  };
  const std::string& what = a.positional[0];
  auto field = std::find_if(kFields.begin(), kFields.end(), [&](const auto& f) { return f.first == what; });
  if (field == kFields.end()) {
    *ctx.err << "tillerdesk: unknown field " << what << " (template, title, footer or group)\nusage: tillerdesk "
             << ctx.usage << "\n";
    return kExitUsage;
  }
  DomainSelection which;
  if (group) {
    int64_t team = 0;
    if (!ParseTeamBox(*group, &team)) return Fail(ctx, "GROUP must be a whole number from 0: " + *group);
    which.team = team;
  } else {
    // The name list is read completely before anything is changed, so an unreadable file leaves
    // the domains as they were.
    auto lines = ReadTextLines(*file);
    if (!lines.ok()) return Fail(ctx, "read " + *file + ": " + lines.status().message());
    which.names = std::move(*lines);
  }
  // The new value is passed on as typed; this handler checks the field's name but not whether the
  // value suits it. A refusal comes back as the status.
  auto out = ChangeDomains(ctx.link, which, field->second, a.positional[1]);
  if (!out.ok()) return Fail(ctx, out.status().message());
  *ctx.out << "changed " << out->changed << " of " << out->selected << " domain(s)\n";
  // Names that matched nothing do not fail the command. Using `*file` here relies on unknown names
  // being reported only for a selection by names, since with --group there is no file. `unknown`
  // may hold fewer names than `unknown_count`, hence the closing dots.
  if (out->unknown_count > 0) {
    *ctx.err << out->unknown_count << " name(s) of " << *file << " are no domain of the group:";
    for (const std::string& n : out->unknown) *ctx.err << " " << n;
    *ctx.err << (out->unknown_count > out->unknown.size() ? " ...\n" : "\n");
  }
  return kExitOk;
}

int DomainsDelete(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"yes", false}}, 1, 1, ctx, &a)) return kExitUsage;
  const std::string& which = a.positional[0];
  // An id when it is all digits, else the domain's name (which must name
  // exactly one row).
  int64_t id = 0;
  std::string name;
  // The test for empty is needed because all_of is true for an empty range. A domain whose name
  // consists of digits alone is taken as an id and cannot be reached by name.
  const bool by_id =
      !which.empty() && std::all_of(which.begin(), which.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (by_id) {
    // Digits that yield no number, such as too many of them, become id 0, and the lookup below
    // decides whether that row exists.
    id = common::ParseDecimal(which).value_or(0);
    auto d = ReadDomain(ctx.link, id);
    if (!d.ok()) return Fail(ctx, d.status().message());
    // There are two levels to check: the outer status tells whether the read worked, the inner
    // value whether there is such a row.
    if (!*d) return Fail(ctx, "no domain with id " + which);
    name = (*d)->domain;
  } else {
    auto tree = ReadDomainTree(ctx.link);
    if (!tree.ok()) return Fail(ctx, tree.status().message());
    std::vector<int64_t> ids;
    for (const TreeTeam& t : *tree) {
      for (const TreeDomain& d : t.domains) {
        // The match is on the exact stored text, so another letter case or the display form of a
        // name finds nothing. The search goes through all groups and collects every hit instead of
        // stopping at the first, because the same name may occur more than once.
        if (d.domain == which) ids.push_back(d.id);
      }
    }
    if (ids.empty()) return Fail(ctx, "no domain named " + which);
    // With several rows of one name the command does not choose. Ids 4 and 9 give "2 domains are
    // named example.com; delete one by its id: 4 9".
    if (ids.size() > 1) {
      std::string list;
      for (int64_t i : ids) list += " " + std::to_string(i);
      return Fail(ctx, std::to_string(ids.size()) + " domains are named " + which + "; delete one by its id:" + list);
    }
    id = ids[0];
    name = which;
  }
  // The row is looked up before the confirmation so that the refusal and the question can both
  // show its name and id, whichever of the two was typed.
  if (!a.Has("yes")) {
    if (!ctx.interactive)
      return Fail(ctx, "deleting cannot be undone; add --yes to delete " + name + " (id " + std::to_string(id) + ")");
    *ctx.out << "Delete " << name << " (id " << id << ")? This cannot be undone. [y/N] " << std::flush;
    std::string answer;
    // At the end of input `answer` stays empty, which counts as no. Anything but y, Y or yes keeps
    // the domain, and the failure code tells the caller that nothing was deleted.
    std::getline(*ctx.in, answer);
    if (answer != "y" && answer != "Y" && answer != "yes") {
      *ctx.out << "nothing deleted\n";
      return kExitFailure;
    }
  }
  // Deletion goes by id even when a name was given, so it is aimed at the one row that was found
  // above.
  if (auto s = DeleteDomain(ctx.link, id); !s.ok()) return Fail(ctx, s.message());
  *ctx.out << "deleted " << name << " (id " << id << "); its categories and articles stay\n";
  return kExitOk;
}

}  // namespace manager::cli
