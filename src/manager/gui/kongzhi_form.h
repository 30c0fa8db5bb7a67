// The control centre (unit `kongzhi`): the six writing settings of the
// `config` row, each with a red text that reads its value back, and the way
// to the add-template window. Every show reloads the settings.
//
// Under the writing settings sit the two settings for crawlers: the robots
// text of every site (RobotsMemo) and which of a domain's names is canonical
// (CanonicalBox: both, "www." or the bare name), saved with the writing
// settings. Below them sits CloudBox with the cloud service's address and the
// account key (masked). Each group saves on its own: "提交" writes the writing
// and crawler settings, CloudSaveButton the cloud settings only, and a bad
// value in one group is named in a message and changes nothing else.
#pragma once

#include <QWidget>

#include "manager/core/admin/writing_settings.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace manager {

class ConsoleLogBox;
class Forms;

class TkongzhiForm : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 365;
  static constexpr int kDensityMax = kDensityBarMax;
  static constexpr int kDensityBeforeLoad = 10;
  static constexpr int kLengthMax = kLengthBarMax;
  static constexpr int kHeight = 640;

  explicit TkongzhiForm(Forms& forms);

  // Both groups (every show).
  void LoadSettings();
  // The writing settings group. Save: false when a box holds no whole
  // number (the operator is told which; nothing is written) or the database
  // refused.
  void LoadWritingSettingsGroup();
  bool SaveSettings();
  // The cloud group. Save: false when the address or key is refused (the
  // operator is told which; nothing is written) or the database refused.
  void LoadCloudSettings();
  bool SaveCloudSettings();

  void Button1Click();  // "提交": SaveSettings, then the writing group reloaded
  void CloudSaveButtonClick();
  void Button2Click();  // "退出"
  void Button3Click();  // "添加模板"
  void Switch1Switch();
  void Switch2Switch();
  void Edit1Change();
  void Edit2Change();
  void TrackBar1Change();
  void TrackBar2Change();

  QPushButton* Button3 = nullptr;
  QLabel* Label9 = nullptr;
  QCheckBox* Switch1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label10 = nullptr;
  QCheckBox* Switch2 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLabel* Label4 = nullptr;
  QLabel* Label5 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label11 = nullptr;
  QSlider* TrackBar1 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label12 = nullptr;
  QSlider* TrackBar2 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* RobotsLabel = nullptr;
  QPlainTextEdit* RobotsMemo = nullptr;  // `config`.`robots_text`
  QLabel* CanonicalLabel = nullptr;
  QComboBox* CanonicalBox = nullptr;  // `config`.`canonical_host`, item index = value
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;

  // Room for the cloud account's settings (hidden while it holds nothing).
  QGroupBox* CloudBox = nullptr;
  QVBoxLayout* CloudBoxLayout = nullptr;
  QLineEdit* CloudHostEdit = nullptr;  // `config`.`cloud_host`
  QLineEdit* CloudKeyEdit = nullptr;   // `config`.`cloud_key`, shown masked
  QPushButton* CloudSaveButton = nullptr;
  ConsoleLogBox* ConsoleLog = nullptr;  // the kernel's console file cap

 protected:
  void showEvent(QShowEvent* event) override;    // FormShow
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  // The crawler settings' part of the writing group's load and save.
  void LoadCrawlerSettings();
  bool SaveCrawlerSettings();

  Forms& forms_;
};

}  // namespace manager
