/*
 * Carries the writing settings between `config` row 1 and the window's controls, and computes the
 * daily figures shown with them. LoadWritingSettings feeds ControlsFromSettings, which prints the
 * integers and clamps the bars. On the way back, SettingsFromControls validates and adjusts the
 * controls before SaveWritingSettings writes the result. The stored numbers can therefore differ
 * from those on screen, since empty or too small entries are replaced by fixed values.
 */
#include "manager/core/admin/writing_settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "common/text.h"
#include "manager/core/data_module.h"

namespace manager {
namespace {

constexpr int64_t kIntColumnMax = 2147483647;
// Written as a subtraction because 2147483648 alone does not fit a 32-bit int.
constexpr int64_t kIntColumnMin = -2147483647 - 1;

double DoubleOr0(std::string_view text) {
  const std::string_view t = common::TrimWhitespace(text);
  if (t.empty()) return 0;
  double v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text has to be consumed: "2.5" gives 2.5, but "2.5x" gives 0 rather than its leading
  // number.
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return v;
}

}  // namespace

common::Result<WritingSettings> LoadWritingSettings(const Dblink& site) {
  TDataModule1 dm(site);
  auto rs = dm.Query("select * from `config` where `id`=1");
  if (!rs.ok()) return rs.status();
  WritingSettings s;
  // Without a row 1 the defaults stand: both switches off, all numbers 0.
  if (rs->rows.empty()) return s;
  auto text = [&](std::string_view name) -> std::string_view {
    const int i = rs->ColumnIndex(name);
    return i < 0 ? std::string_view() : std::string_view(rs->rows[0].Text(static_cast<size_t>(i)));
  };
  s.del_en = common::IntOr(text("del_en")) != 0;
  s.different_team = common::IntOr(text("DifferentTeam")) != 0;
  s.write_pinlv = common::IntOr(text("write_pinlv"));
  s.zz_pinlv = common::IntOr(text("ZZ_pinlv"));
  s.seomidu = DoubleOr0(text("Seomidu"));
  s.maxjuzi = DoubleOr0(text("maxjuzi"));
  return s;
}

std::optional<int64_t> ParseWholeNumber(std::string_view box) {
  const auto v = common::ParseDecimal(common::TrimWhitespace(box));
  if (!v || *v > kIntColumnMax || *v < kIntColumnMin) return std::nullopt;
  return v;
}

std::optional<int64_t> DailyArticles(int64_t f) {
  if (f <= 0) return std::nullopt;
  // Divides in floating point and cuts only at the end: f = 7 gives 8.57 * 24 = 205.7, so 205,
  // where whole-number division first would give 8 * 24 = 192.
  return static_cast<int64_t>(std::trunc(60.0 / static_cast<double>(f) * 24.0));
}

std::optional<int64_t> DailyReposts(std::optional<int64_t> articles, int64_t z) {
  if (!articles || z <= 0) return std::nullopt;
  return *articles / z;
}

std::string ArticlesFigureText(std::optional<int64_t> articles) {
  return "每站" + (articles ? std::to_string(*articles) : std::string("--")) + "篇/日";
}

std::string RepostsFigureText(std::optional<int64_t> reposts) {
  return (reposts ? std::to_string(*reposts) : std::string("--")) + "/站";
}

std::string ShortestNumber(double v) {
  // The shortest round-trip form of a double needs at most 24 characters, so the buffer has room
  // to spare.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  if (ec != std::errc()) return "0";
  return std::string(buf, end);
}

int BarPosition(double v, int max) {
  // Negated so that NaN, for which every comparison is false, lands on 0 together with negative
  // values.
  if (!(v > 0)) return 0;
  // The limit is applied while the value is still a double; converting a huge one to int first
  // would be undefined. With max 15, 7.9 gives 7 and 1e12 gives 15.
  return static_cast<int>(std::min<double>(std::trunc(v), max));
}

SettingsControls ControlsFromSettings(const WritingSettings& s) {
  SettingsControls c;
  c.interlink_box = std::to_string(s.zz_pinlv);
  c.frequency_box = std::to_string(s.write_pinlv);
  c.filter_on = s.del_en;
  c.team_rule_on = s.different_team;
  c.density_bar = BarPosition(s.seomidu, kDensityBarMax);
  c.length_bar = BarPosition(s.maxjuzi, kLengthBarMax);
  return c;
}

std::string NotANumberOnSaveMessage(const char* field) {
  return std::string("“") + field + "”不是整数,写作设置未保存。请输入正确的数字！";
}

std::optional<SettingsToSave> SettingsFromControls(const SettingsControls& c, const char** bad_field) {
  SettingsToSave v;
  auto bad = [bad_field](const char* field) -> std::optional<SettingsToSave> {
    if (bad_field) *bad_field = field;
    return std::nullopt;
  };
  // The frequency box comes first on the screen, so it is named first.
  if (!c.frequency_box.empty() && !ParseWholeNumber(c.frequency_box)) return bad(kFieldFrequency);
  // An empty box is valid here and saves 0, a value for which DailyReposts has no figure.
  if (c.interlink_box.empty()) {
    v.zz_pinlv = 0;
  } else {
    const auto z = ParseWholeNumber(c.interlink_box);
    if (!z) return bad(kFieldInterlink);
    v.zz_pinlv = *z;
  }
  v.different_team = c.team_rule_on ? 1 : 0;
  v.seomidu = static_cast<int64_t>(std::trunc(c.density_bar));
  v.maxjuzi = static_cast<int64_t>(std::trunc(c.length_bar));
  // Tested after the cut, so the saved length jumps: 39.9 becomes 39 and is saved as 30, while 40
  // is saved as 40.
  if (v.maxjuzi < kMinArticleLength) v.maxjuzi = kShortArticleLength;
  v.del_en = c.filter_on ? 1 : 0;
  // Empty and too small differ: an empty box saves 30, while 3, 0 or -2 are raised to 5.
  if (c.frequency_box.empty()) {
    v.write_pinlv = kEmptyFrequency;
  } else {
    const auto f = ParseWholeNumber(c.frequency_box);
    // The same text already passed the check at the top; this test guards the dereference below.
    if (!f) return bad(kFieldFrequency);
    v.write_pinlv = *f < kMinFrequency ? kMinFrequency : *f;
  }
  return v;
}

// All values are int64_t, so only digits and minus signs are joined in and no parameters need
// binding.
std::string SaveSettingsStatement(const SettingsToSave& v) {
  return "UPDATE `config` SET `ZZ_pinlv`=" + std::to_string(v.zz_pinlv) +
         ",`DifferentTeam`=" + std::to_string(v.different_team) + ",`Seomidu`=" + std::to_string(v.seomidu) +
         ",`maxjuzi`=" + std::to_string(v.maxjuzi) + ",`del_en`=" + std::to_string(v.del_en) +
         ",`write_pinlv`=" + std::to_string(v.write_pinlv) + " WHERE `id`=1";
}

common::Status SaveWritingSettings(const Dblink& site, const SettingsToSave& v) {
  TDataModule1 dm(site);
  return dm.Execute(SaveSettingsStatement(v)).status();
}

}  // namespace manager
