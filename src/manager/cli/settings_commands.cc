// settings get | set: the control centre's settings by name. A writing
// setting is changed as the control centre's submit changes it: the stored
// settings are put into the controls, the one named is replaced, and the
// controls go through the window's rules (SettingsFromControls) before the
// group is saved. The crawler, console-file and cloud settings are saved
// through their own core functions, with the checks those make.
#include <ostream>
#include <string>

#include "common/text.h"
#include "manager/cli/args.h"
#include "manager/cli/commands.h"
#include "manager/cli/table.h"
#include "manager/core/admin/crawler_settings.h"
#include "manager/core/admin/writing_settings.h"
#include "manager/core/cloud/cloud_settings.h"
#include "manager/core/console_log.h"

namespace manager::cli {
namespace {

// Both views point at string literals, which last as long as the program, so pointers into the
// table and copies of its views stay valid.
struct SettingName {
  std::string_view name;
  std::string_view meaning;  // the control centre's label and what the value means
};

// The order must match the list ReadAll builds, because SettingsGet takes the meaning from here by
// position. A new setting goes into both at the same place and also needs a branch in SettingsSet:
// names without one end up in SetWriting, whose last branch would store them as the article
// length.
constexpr SettingName kSettings[] = {
    {"write_pinlv", "原创频率: minutes between two writer passes (empty: 30, below 5: 5)"},
    {"ZZ_pinlv", "互链频率: one repost in this many articles (0: one in 3)"},
    {"del_en", "关键词过滤: filter collected keywords (on/off)"},
    {"DifferentTeam", "互链规则: reposts only between groups (on/off)"},
    {"Seomidu", "Seo密度: keywords spread over an article (0-15)"},
    {"maxjuzi", "书写文章长度: most sentences of an article (0-100; below 40: 30)"},
    {"robots_text", "robots.txt of every site (empty: all allowed)"},
    {"canonical_host", "主域名: 0 both names, 1 bare name to www., 2 www. to bare name"},
    {"console_log_max", "kernel console file cap in MiB (at the kernel's next start)"},
    {"cloud_host", "云地址: the cloud service's address"},
    {"cloud_key", "云密钥: the cloud account key (shown masked)"},
};

// Compares names exactly, case included. Null means unknown, which both commands report as a usage
// error.
const SettingName* FindSetting(const std::string& name) {
  for (const SettingName& s : kSettings) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

std::string OnOff(bool on) { return on ? "on" : "off"; }

// The current values by name; an error message in *error when a group
// cannot be read.
bool ReadAll(Context& ctx, std::vector<std::pair<std::string, std::string>>* values, std::string* error) {
  // The first group that fails ends the read. *values is assigned only after all four groups were
  // read, so a caller never gets a partial list.
  auto w = LoadWritingSettings(ctx.link);
  // The comma operator stores the message first and then makes false the returned value.
  if (!w.ok()) return *error = w.status().message(), false;
  auto c = LoadCrawlerSettings(ctx.link);
  if (!c.ok()) return *error = c.status().message(), false;
  // The cap may have no stored value. It is then shown as empty text, not as 0.
  auto log = ReadConsoleLogSetting(ctx.link);
  if (!log.ok()) return *error = log.status().message(), false;
  // The key passes through MaskedKey below, so both the listing and the echo after a set show that
  // form.
  auto cloud = ReadCloudSettings(ctx.link);
  if (!cloud.ok()) return *error = cloud.status().message(), false;
  *values = {
      {"write_pinlv", std::to_string(w->write_pinlv)},
      {"ZZ_pinlv", std::to_string(w->zz_pinlv)},
      {"del_en", OnOff(w->del_en)},
      {"DifferentTeam", OnOff(w->different_team)},
      {"Seomidu", ShortestNumber(w->seomidu)},
      {"maxjuzi", ShortestNumber(w->maxjuzi)},
      {"robots_text", c->robots_text},
      {"canonical_host", std::to_string(c->canonical_host)},
      {"console_log_max", log->has_value() ? std::to_string(**log) : std::string()},
      {"cloud_host", cloud->host},
      {"cloud_key", MaskedKey(cloud->key)},
  };
  return true;
}

// "on"/"1" and "off"/"0".
std::optional<bool> ParseOnOff(const std::string& v) {
  // Other spellings, such as "ON" or "yes", give no value. Callers must test the optional itself
  // before using the bool in it, since off is a valid answer.
  if (v == "on" || v == "1") return true;
  if (v == "off" || v == "0") return false;
  return std::nullopt;
}

// A whole number within a bar's range.
std::optional<double> ParseBar(const std::string& v, int max) {
  // Both ends belong to the range: with max 15, 0 and 15 pass while -1 and 16 give no value.
  const auto n = ParseWholeNumber(v);
  if (!n || *n < 0 || *n > max) return std::nullopt;
  return static_cast<double>(*n);
}

// Loads the whole group because the whole group is saved again. Switches and bars are checked
// here, with a message naming the setting, while the two text boxes are left to
// SettingsFromControls.
int SetWriting(Context& ctx, const std::string& name, const std::string& value) {
  auto stored = LoadWritingSettings(ctx.link);
  if (!stored.ok()) return Fail(ctx, stored.status().message());
  SettingsControls c = ControlsFromSettings(*stored);
  if (name == "write_pinlv") {
    // Kept as raw text, empty included, since the window's rules give an empty box a meaning of
    // its own.
    c.frequency_box = value;
  } else if (name == "ZZ_pinlv") {
    c.interlink_box = value;
  } else if (name == "del_en" || name == "DifferentTeam") {
    // One branch serves both switches: the conditional in the assignment below yields the chosen
    // member itself, not a copy, so the assignment changes the controls.
    const auto on = ParseOnOff(value);
    if (!on) return Fail(ctx, name + " takes on or off, not " + value);
    (name == "del_en" ? c.filter_on : c.team_rule_on) = *on;
  } else {
    // Takes whatever name is left. With the dispatch in SettingsSet that is Seomidu or maxjuzi,
    // and each has its own upper limit.
    const int max = name == "Seomidu" ? kDensityBarMax : kLengthBarMax;
    const auto bar = ParseBar(value, max);
    if (!bar) return Fail(ctx, name + " takes a whole number from 0 to " + std::to_string(max) + ", not " + value);
    (name == "Seomidu" ? c.density_bar : c.length_bar) = *bar;
  }
  const char* bad_field = nullptr;
  // bad_field is used only when no values come back. It then tells the message which control did
  // not hold a number.
  const auto values = SettingsFromControls(c, &bad_field);
  if (!values) return Fail(ctx, NotANumberOnSaveMessage(bad_field));
  if (auto s = SaveWritingSettings(ctx.link, *values); !s.ok()) return Fail(ctx, s.message());
  return kExitOk;
}

// Both settings live in one stored group, so it is loaded first and the setting not named is
// written back as it was.
int SetCrawler(Context& ctx, const std::string& name, const std::string& value) {
  auto s = LoadCrawlerSettings(ctx.link);
  if (!s.ok()) return Fail(ctx, s.status().message());
  if (name == "robots_text") {
    // Stored exactly as given, line breaks and empty text included. Only the cloud settings are
    // trimmed.
    s->robots_text = value;
  } else {
    const auto mode = ParseWholeNumber(value);
    // The range test relies on the modes being consecutive numbers running from kCanonicalBoth to
    // kCanonicalBare.
    if (!mode || *mode < kCanonicalBoth || *mode > kCanonicalBare) {
      return Fail(ctx, "canonical_host takes 0, 1 or 2, not " + value);
    }
    s->canonical_host = *mode;
  }
  if (auto st = SaveCrawlerSettings(ctx.link, *s); !st.ok()) return Fail(ctx, st.message());
  return kExitOk;
}

// Starts from ReadCloudSettings and not from the ReadAll list: the key there is masked, and
// changing the host would write the masked form back over the real key.
int SetCloud(Context& ctx, const std::string& name, const std::string& value) {
  auto s = ReadCloudSettings(ctx.link);
  if (!s.ok()) return Fail(ctx, s.status().message());
  // The control centre takes its boxes trimmed.
  (name == "cloud_host" ? s->host : s->key) = std::string(common::TrimWhitespace(value));
  if (auto st = WriteCloudSettings(ctx.link, *s); !st.ok()) return Fail(ctx, st.message());
  return kExitOk;
}

}  // namespace

int SettingsGet(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {}, 0, 1, ctx, &a)) return kExitUsage;
  // Checked before anything is read, so a mistyped name is a usage error even when the settings
  // cannot be loaded.
  if (!a.positional.empty() && !FindSetting(a.positional[0])) {
    *ctx.err << "tillerdesk: unknown setting " << a.positional[0] << "\n";
    return kExitUsage;
  }
  std::vector<std::pair<std::string, std::string>> values;
  std::string error;
  if (!ReadAll(ctx, &values, &error)) return Fail(ctx, error);
  if (!a.positional.empty()) {
    for (const auto& [name, value] : values) {
      // A single setting is printed bare and in full, which suits scripts. A robots text keeps all
      // its lines here, unlike in the table.
      if (name == a.positional[0]) *ctx.out << value << "\n";
    }
    return kExitOk;
  }
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < values.size(); ++i) {
    std::string value = values[i].second;
    // A multi-line text (robots) shows its first line in the table.
    if (const size_t nl = value.find('\n'); nl != std::string::npos) value = value.substr(0, nl) + " ...";
    rows.push_back({values[i].first, value, std::string(kSettings[i].meaning)});
  }
  PrintTable(*ctx.out, {"name", "value", "meaning"}, rows);
  return kExitOk;
}

// Checks the name and the source of the value, hands the value to the setter of its group, then
// reads everything back to print what was stored.
int SettingsSet(const std::vector<std::string>& args, Context& ctx) {
  ParsedArgs a;
  if (!ParseCommandArgs(args, {{"file", true}}, 1, 2, ctx, &a)) return kExitUsage;
  const std::string& name = a.positional[0];
  if (!FindSetting(name)) {
    *ctx.err << "tillerdesk: unknown setting " << name << "\nRun tillerdesk settings get for the names.\n";
    return kExitUsage;
  }
  const auto file = a.Value("file");
  // Equal means both or neither were given. "robots_text --file F" has one positional and a file,
  // false against true, and passes. Adding a VALUE makes both true and is refused.
  if ((a.positional.size() == 2) == file.has_value()) {
    *ctx.err << "tillerdesk: give either VALUE or --file FILE\nusage: tillerdesk " << ctx.usage << "\n";
    return kExitUsage;
  }
  std::string value;
  if (file) {
    const FileText text = ReadTextArgument(*file, ctx);
    if (!text.ok) return Fail(ctx, text.error);
    value = text.text;
  } else {
    value = a.positional[1];
  }

  int code = kExitOk;
  if (name == "robots_text" || name == "canonical_host") {
    code = SetCrawler(ctx, name, value);
  } else if (name == "console_log_max") {
    // Only the form of the number is checked here. A refusal by WriteConsoleLogSetting is passed
    // on with its own message.
    const auto mib = ParseWholeNumber(value);
    if (!mib) return Fail(ctx, "console_log_max takes a whole number of MiB, not " + value);
    if (auto s = WriteConsoleLogSetting(ctx.link, *mib); !s.ok()) return Fail(ctx, s.message());
  } else if (name == "cloud_host" || name == "cloud_key") {
    code = SetCloud(ctx, name, value);
  } else {
    code = SetWriting(ctx, name, value);
  }
  // The setter has already reported its error through Fail, so only the code is handed on.
  if (code != kExitOk) return code;

  // What is stored now, which the rules may have made of the value.
  std::vector<std::pair<std::string, std::string>> values;
  std::string error;
  // A failure here is still reported as one, although the new value has already been saved.
  if (!ReadAll(ctx, &values, &error)) return Fail(ctx, error);
  for (const auto& [n, v] : values) {
    if (n == name) *ctx.out << name << " = " << v << "\n";
  }
  return kExitOk;
}

}  // namespace manager::cli
