// domains add | import | list | delete: the domain window's actions through
// the same core functions (checks, random template set, batch rule).
#include <algorithm>
#include <ostream>
#include <string>

#include "common/text.h"
#include "manager/cli/args.h"
#include "manager/cli/commands.h"
#include "manager/cli/table.h"
#include "manager/core/admin/domain_add.h"
#include "manager/core/admin/domain_records.h"
#include "manager/core/admin/file_import.h"
#include "manager/core/data_module.h"

namespace manager::cli {
namespace {

std::string TeamText(const std::optional<int64_t>& team) { return team ? std::to_string(*team) : "NULL"; }

}  // namespace

// "line 3 of FILE, ..." for the skipped lines an import names.
std::string ImportSkippedText(const SkippedLines& skipped, const std::vector<std::string>& files, size_t max_chars) {
  std::string text =
      std::to_string(skipped.count) + " line(s) longer than " + std::to_string(max_chars) + " characters skipped:";
  for (const auto& [file, line] : skipped.first) {
    text += " " + files[static_cast<size_t>(file)] + ":" + std::to_string(line);
  }
  if (skipped.count > skipped.first.size()) text += " ...";
  return text;
}

int DomainsAdd(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 4, 4, ctx, &a)) return kExitUsage;
  const AddDomainBoxes boxes{a.positional[0], a.positional[1], a.positional[2], a.positional[3]};
  NewDomain domain;
  if (const char* refused = CheckAddDomainBoxes(boxes, &domain)) return Fail(ctx, refused);
  TDataModule1 dm(ctx.link);
  if (auto s = AddDomain(dm, domain); !s.ok()) return Fail(ctx, s.message());
  *ctx.out << "added " << domain.domain << " to group " << domain.team << "\n";
  return kExitOk;
}

int DomainsImport(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"title", true}, {"footer", true}}, 2, 2, ctx, &a)) return kExitUsage;
  int64_t team = 0;
  if (!ParseTeamBox(a.positional[0], &team))
    return Fail(ctx, "GROUP must be a whole number from 0: " + a.positional[0]);
  const std::string& path = a.positional[1];
  ImportRun run;
  run.progress = [&](const ImportProgress& p) {
    if (ctx.progress) ctx.progress->Update(path, p.lines_done, p.lines_in_file);
  };
  ImportOutcome outcome;
  TDataModule1 dm(ctx.link);
  const common::Status s = AddDomainsFromFile(dm, path, 0, team, a.Value("title").value_or(""),
                                              a.Value("footer").value_or(""), run, &outcome);
  if (ctx.progress) ctx.progress->Finish();
  if (!s.ok()) return Fail(ctx, s.message() + " (nothing of the file was added)");
  *ctx.out << "added " << outcome.rows << " domain(s) to group " << team << "\n";
  if (outcome.skipped.count > 0) *ctx.err << ImportSkippedText(outcome.skipped, {path}, kMaxDomainChars) << "\n";
  return kExitOk;
}

int DomainsList(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"group", true}}, 0, 0, ctx, &a)) return kExitUsage;
  std::optional<int64_t> only;
  if (auto g = a.Value("group")) {
    int64_t team = 0;
    if (!ParseTeamBox(*g, &team)) return Fail(ctx, "GROUP must be a whole number from 0: " + *g);
    only = team;
  }
  auto tree = ReadDomainTree(ctx.link);
  if (!tree.ok()) return Fail(ctx, tree.status().message());
  std::vector<std::vector<std::string>> rows;
  for (const TreeTeam& t : *tree) {
    if (only && t.team != only) continue;
    for (const TreeDomain& d : t.domains) rows.push_back({std::to_string(d.id), TeamText(t.team), d.domain});
  }
  PrintTable(*ctx.out, {"id", "group", "domain"}, rows);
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
  const bool by_id =
      !which.empty() && std::all_of(which.begin(), which.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (by_id) {
    id = common::ParseDecimal(which).value_or(0);
    auto d = ReadDomain(ctx.link, id);
    if (!d.ok()) return Fail(ctx, d.status().message());
    if (!*d) return Fail(ctx, "no domain with id " + which);
    name = (*d)->domain;
  } else {
    auto tree = ReadDomainTree(ctx.link);
    if (!tree.ok()) return Fail(ctx, tree.status().message());
    std::vector<int64_t> ids;
    for (const TreeTeam& t : *tree) {
      for (const TreeDomain& d : t.domains) {
        if (d.domain == which) ids.push_back(d.id);
      }
    }
    if (ids.empty()) return Fail(ctx, "no domain named " + which);
    if (ids.size() > 1) {
      std::string list;
      for (int64_t i : ids) list += " " + std::to_string(i);
      return Fail(ctx, std::to_string(ids.size()) + " domains are named " + which + "; delete one by its id:" + list);
    }
    id = ids[0];
    name = which;
  }
  if (!a.Has("yes")) {
    if (!ctx.interactive)
      return Fail(ctx, "deleting cannot be undone; add --yes to delete " + name + " (id " + std::to_string(id) + ")");
    *ctx.out << "Delete " << name << " (id " << id << ")? This cannot be undone. [y/N] " << std::flush;
    std::string answer;
    std::getline(*ctx.in, answer);
    if (answer != "y" && answer != "Y" && answer != "yes") {
      *ctx.out << "nothing deleted\n";
      return kExitFailure;
    }
  }
  if (auto s = DeleteDomain(ctx.link, id); !s.ok()) return Fail(ctx, s.message());
  *ctx.out << "deleted " << name << " (id " << id << "); its categories and articles stay\n";
  return kExitOk;
}

}  // namespace manager::cli
