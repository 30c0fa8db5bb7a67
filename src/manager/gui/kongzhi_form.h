// The control centre (unit `kongzhi`): the six writing settings of the
// `config` row, each with a red text that reads its value back, and the way
// to the add-template window. Every show reloads the settings.
//
// Below the writing settings sits CloudBox with the cloud service's address
// and the account key (masked); LoadCloudSettings and SaveCloudSettings read
// and write them with the rest.
#pragma once

#include <QWidget>

class QCheckBox;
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
  static constexpr int kDensityMax = 15;
  static constexpr int kDensityBeforeLoad = 10;
  static constexpr int kLengthMax = 100;

  explicit TkongzhiForm(Forms& forms);

  void LoadSettings();
  // False when a box holds no whole number (the operator is told; nothing
  // is written) or the database refused.
  bool SaveSettings();

  void Button1Click();  // "提交": SaveSettings, then LoadSettings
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
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;

  // Room for the cloud account's settings (hidden while it holds nothing).
  QGroupBox* CloudBox = nullptr;
  QVBoxLayout* CloudBoxLayout = nullptr;
  QLineEdit* CloudHostEdit = nullptr;  // `config`.`cloud_host`
  QLineEdit* CloudKeyEdit = nullptr;   // `config`.`cloud_key`, shown masked
  ConsoleLogBox* ConsoleLog = nullptr;  // the kernel's console file cap

 protected:
  void showEvent(QShowEvent* event) override;    // FormShow
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  // The cloud account's part of LoadSettings and SaveSettings; nothing yet.
  void LoadCloudSettings();
  bool SaveCloudSettings();

  Forms& forms_;
};

}  // namespace manager
