// templates add | list, keywords import | main, text import, ads and footer:
// the control centre's, main-keyword, ads, footer and import actions
// through the same core functions as their windows.
#include <ostream>
#include <string>

#include "manager/cli/args.h"
#include "manager/cli/commands.h"
#include "manager/cli/table.h"
#include "manager/core/admin/admin_texts.h"
#include "manager/core/admin/file_import.h"
#include "manager/core/admin/keywords.h"
#include "manager/core/admin/site_codes.h"
#include "manager/core/admin/template_sets.h"
#include "manager/core/console_tick.h"
#include "manager/core/data_module.h"
#include "manager/core/text_import.h"

namespace manager::cli {
namespace {

// Prints `text` and a line break unless it ends with one.
void PrintBlock(std::ostream& out, const std::string& text) {
  out << text;
  // Empty text prints nothing, not even a blank line, so in AdsGet an empty banner gives
  // "[banner]" directly followed by "[right]". Text ending in a line break keeps just that one:
  // "a" and "a\n" both print as one line.
  if (!text.empty() && text.back() != '\n') out << "\n";
}

}  // namespace

// Nothing is written before both the word count and the boxes are accepted. The two refusals
// differ in exit code: a wrong number of words gives kExitUsage, a refused value gives
// kExitFailure.
int TemplatesAdd(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 4, 4, ctx, &a)) return kExitUsage;
  const TemplateBoxes boxes{a.positional[0], a.positional[1], a.positional[2], a.positional[3]};
  int64_t layout = 0;
  // On success the check also fills `layout`, which AddTemplateSet and the closing message use;
  // the typed words themselves stay in `boxes`.
  if (!CheckTemplateBoxes(boxes, &layout)) {
    return Fail(ctx, std::string(kMsgTemplateInputWrong) + " (three file names and LAYOUT 12, 13 or 21)");
  }
  if (auto s = AddTemplateSet(ctx.link, boxes, layout); !s.ok()) return Fail(ctx, s.message());
  *ctx.out << "added template set " << boxes.index_tem << " " << boxes.list_tem << " " << boxes.content_tem
           << " (layout " << layout << ")\n";
  // As the add-template window does: a running kernel loads its templates
  // anew and goes on serving.
  const KernelWatch watch{ctx.site_folder, ctx.kernel_name};
  // The set is already stored at this point, so the reload comes after it and a false result
  // leaves the command successful; it merely goes unmentioned.
  if (ReloadKernel(watch)) *ctx.out << "asked the kernel to reload its templates\n";
  return kExitOk;
}

int TemplatesList(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 0, 0, ctx, &a)) return kExitUsage;
  TDataModule1 dm(ctx.link);
  auto sets = ReadTemplateSets(dm);
  if (!sets.ok()) return Fail(ctx, sets.status().message());
  std::vector<std::vector<std::string>> rows;
  for (const TemplateSetRow& t : *sets) {
    rows.push_back({std::to_string(t.id), t.index_tem, t.list_tem, t.content_tem, std::to_string(t.index_list_model)});
  }
  PrintTable(*ctx.out, {"id", "index", "list", "content", "layout"}, rows);
  return kExitOk;
}

// Files are taken in the order given and the first failure ends the run. With A, B and C where B
// fails, A's words stay added and C is never read, so the messages name both what was kept and
// where it stopped.
int KeywordsImport(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 1, -1, ctx, &a)) return kExitUsage;
  const std::vector<std::string>& files = a.positional;
  TDataModule1 dm(ctx.link);
  ImportOutcome outcome;
  for (size_t i = 0; i < files.size(); ++i) {
    ImportRun run;
    // The callback captures `i` and `files` by reference; that holds because `run` is made anew
    // for each file and ends with the loop pass.
    run.progress = [&](const ImportProgress& p) {
      if (ctx.progress) ctx.progress->Update(files[i], p.lines_done, p.lines_in_file);
    };
    // `outcome` adds up over all files, so one file's count is a difference: 10 rows before and 25
    // after print as 15 for this file.
    const size_t before = outcome.rows;
    // The index goes along with the path so that skipped lines can be traced to their file:
    // ImportSkippedText later looks the number up in the same `files` list.
    const common::Status s = ImportWordsFromFile(dm, files[i], static_cast<int>(i), run, &outcome);
    // The progress display is closed before either outcome is printed, on failure as well, so that
    // no message lands in the middle of it.
    if (ctx.progress) ctx.progress->Finish();
    if (!s.ok()) {
      *ctx.out << "added " << outcome.rows << " keyword(s) from the files before " << files[i] << "\n";
      return Fail(ctx, s.message() + " (nothing of this file was added)");
    }
    *ctx.out << files[i] << ": " << outcome.rows - before << " keyword(s)\n";
  }
  *ctx.out << "added " << outcome.rows << " keyword(s)\n";
  // Skipped lines do not fail the import. The notice goes to the error stream and leaves the
  // counts on the output stream by themselves.
  if (outcome.skipped.count > 0) *ctx.err << ImportSkippedText(outcome.skipped, files, kMaxWordChars) << "\n";
  return kExitOk;
}

int KeywordsMain(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 0, 1, ctx, &a)) return kExitUsage;
  // One command both reads and writes: without a word it shows the stored keywords, with one word
  // it replaces them.
  if (a.positional.empty()) {
    auto text = LoadMainKeywords(ctx.link);
    if (!text.ok()) return Fail(ctx, text.status().message());
    *ctx.out << *text << "\n";
    return kExitOk;
  }
  size_t rows = 0;
  if (auto s = SaveMainKeywords(ctx.link, a.positional[0], &rows); !s.ok()) return Fail(ctx, s.message());
  // A save can succeed and still touch no row, since the keywords live in the spider definitions.
  // That is reported as a failure, or the caller would take the keywords for stored.
  if (rows == 0) return Fail(ctx, "there is no spider definition to carry the main keywords; nothing was stored");
  *ctx.out << "main keywords stored in " << rows << " spider definition(s)\n";
  return kExitOk;
}

int TextImport(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 1, -1, ctx, &a)) return kExitUsage;
  const std::vector<std::string>& files = a.positional;
  TDataModule1 dm(ctx.link);
  size_t rows = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    // Progress counts whole files here, not lines: for two files the calls are 0, 1, 1 and 2 of 2.
    // Finish therefore comes once after the loop, or in the error branch before its messages.
    if (ctx.progress) ctx.progress->Update("text import", i, files.size());
    const size_t before = rows;
    // `rows` is the running total over all files. The error message relies on a failed file having
    // added nothing to it.
    if (auto s = ImportTextFile(dm, files[i], &rows); !s.ok()) {
      if (ctx.progress) ctx.progress->Finish();
      *ctx.out << "imported " << i << " file(s), " << rows << " row(s) before " << files[i] << "\n";
      return Fail(ctx, s.message() + " (nothing of this file was imported)");
    }
    if (ctx.progress) ctx.progress->Update("text import", i + 1, files.size());
    *ctx.out << files[i] << ": " << rows - before << " row(s)\n";
  }
  if (ctx.progress) ctx.progress->Finish();
  *ctx.out << "imported " << files.size() << " file(s), " << rows << " row(s) of raw text\n";
  return kExitOk;
}

int AdsGet(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 0, 0, ctx, &a)) return kExitUsage;
  auto codes = LoadAdCodes(ctx.link);
  if (!codes.ok()) return Fail(ctx, codes.status().message());
  *ctx.out << "[banner]\n";
  PrintBlock(*ctx.out, codes->bannerad);
  *ctx.out << "[right]\n";
  PrintBlock(*ctx.out, codes->rightad);
  *ctx.out << "[content]\n";
  PrintBlock(*ctx.out, codes->contentad);
  return kExitOk;
}

int AdsSet(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 2, 2, ctx, &a)) return kExitUsage;
  const std::string& slot = a.positional[0];
  // The slot is checked before the file is read, so a mistyped name is a usage error and standard
  // input is not consumed for nothing.
  if (slot != "banner" && slot != "right" && slot != "content") {
    *ctx.err << "tillerdesk: unknown ad " << slot << "\nusage: tillerdesk " << ctx.usage << "\n";
    return kExitUsage;
  }
  const FileText file = ReadTextArgument(a.positional[1], ctx);
  if (!file.ok) return Fail(ctx, file.error);
  // SaveAdCodes takes all three ads together. The stored ones are loaded first and one is
  // replaced, so setting "right" writes banner and content back as they were; without the load
  // they would be overwritten with empty text.
  auto codes = LoadAdCodes(ctx.link);
  if (!codes.ok()) return Fail(ctx, codes.status().message());
  (slot == "banner" ? codes->bannerad : slot == "right" ? codes->rightad : codes->contentad) = file.text;
  if (auto s = SaveAdCodes(ctx.link, *codes); !s.ok()) return Fail(ctx, s.message());
  *ctx.out << "ad " << slot << " set (" << file.text.size() << " bytes)\n";
  return kExitOk;
}

int FooterGet(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 0, 0, ctx, &a)) return kExitUsage;
  auto code = LoadFooterCode(ctx.link);
  if (!code.ok()) return Fail(ctx, code.status().message());
  // A line break added here belongs to the display alone, so output redirected to a file can be
  // one byte longer than the stored footer.
  PrintBlock(*ctx.out, *code);
  return kExitOk;
}

int FooterSet(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 1, 1, ctx, &a)) return kExitUsage;
  // `file.text` is the decoded text, so the byte count printed at the end can differ from the size
  // of the file on disk, for instance when a byte-order mark was dropped.
  const FileText file = ReadTextArgument(a.positional[0], ctx);
  if (!file.ok) return Fail(ctx, file.error);
  if (auto s = SaveFooterCode(ctx.link, file.text); !s.ok()) return Fail(ctx, s.message());
  *ctx.out << "footer set (" << file.text.size() << " bytes)\n";
  return kExitOk;
}

}  // namespace manager::cli
