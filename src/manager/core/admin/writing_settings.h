// The six writing settings of the control centre (`config` row 1): reading
// them for the controls, the two daily figures shown beside the frequency
// boxes, and turning the controls back into the values saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"
#include "manager/core/dblink.h"

namespace manager {

// The settings as LoadSettings reads them (NULL read as 0 / off).
struct WritingSettings {
  bool del_en = false;
  bool different_team = false;
  int64_t write_pinlv = 0;
  int64_t zz_pinlv = 0;
  double seomidu = 0;
  double maxjuzi = 0;
};

common::Result<WritingSettings> LoadWritingSettings(const Dblink& site);

// A box's text as a whole number: blanks at both ends removed, then an
// optional sign and digits that fit in the INT column. Empty, blanks only,
// letters or decimals give nullopt.
std::optional<int64_t> ParseWholeNumber(std::string_view box);

// Articles a day per site with one writer pass every `f` minutes: 60 / f
// times 24, cut toward zero. nullopt when f is not above 0.
std::optional<int64_t> DailyArticles(int64_t f);
// Reposts a day per site: articles / z in whole numbers. nullopt when either
// figure is missing or z is not above 0.
std::optional<int64_t> DailyReposts(std::optional<int64_t> articles, int64_t z);

// "每站" N "篇/日"; "每站--篇/日" when there is no figure.
std::string ArticlesFigureText(std::optional<int64_t> articles);
// M "/站"; "--/站" when there is no figure.
std::string RepostsFigureText(std::optional<int64_t> reposts);

// A bar's figure in its shortest decimal form (10, not 10.000000).
std::string ShortestNumber(double v);

// The two bars' ranges: keywords per article and sentences per article.
inline constexpr int kDensityBarMax = 15;
inline constexpr int kLengthBarMax = 100;

// A bar's position for a stored value: held within 0 and `max`, cut toward
// zero.
int BarPosition(double v, int max);

// The controls as SaveSettings reads them.
struct SettingsControls {
  std::string interlink_box;  // Edit2
  std::string frequency_box;  // Edit1
  bool filter_on = false;     // Switch1
  bool team_rule_on = false;  // Switch2
  double density_bar = 0;     // TrackBar1
  double length_bar = 0;      // TrackBar2
};

// The values written, each a decimal integer in the statement.
struct SettingsToSave {
  int64_t zz_pinlv = 0;
  int64_t different_team = 0;
  int64_t seomidu = 0;
  int64_t maxjuzi = 0;
  int64_t del_en = 0;
  int64_t write_pinlv = 0;
};

inline constexpr int64_t kEmptyFrequency = 30;
inline constexpr int64_t kMinFrequency = 5;
inline constexpr int64_t kMinArticleLength = 40;
inline constexpr int64_t kShortArticleLength = 30;

// The boxes' names as the window shows them, for messages about them.
inline constexpr const char* kFieldFrequency = "原创频率";
inline constexpr const char* kFieldInterlink = "互链频率";

// The controls as the control centre fills them from stored settings: the
// boxes hold the numbers, the bars their BarPosition.
SettingsControls ControlsFromSettings(const WritingSettings& s);

// nullopt when a box that is not empty holds no whole number: then nothing
// may be written, and *bad_field (optional) names the first such box.
std::optional<SettingsToSave> SettingsFromControls(const SettingsControls& c, const char** bad_field = nullptr);

// What the operator is told when a submit finds a box holding no whole
// number: the box's name, and that no writing setting was saved.
std::string NotANumberOnSaveMessage(const char* field);

// "UPDATE `config` SET `ZZ_pinlv`=..., ... WHERE `id`=1".
std::string SaveSettingsStatement(const SettingsToSave& v);

// Writes the writing settings only; the cloud settings of the same row are
// saved on their own and are never touched here.
common::Status SaveWritingSettings(const Dblink& site, const SettingsToSave& v);

}  // namespace manager
