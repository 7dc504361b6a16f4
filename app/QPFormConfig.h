#pragma once
// The configuration page: five scanner rows (device, picture, label, paper size, crop and
// high-volume switches, settings button) that the scan profiles name ("Scanner1" is row 1),
// and the workstation settings (skin, blank-page thresholds and JPEG quality outside basket
// mode, attached-file format and collect folder in basket mode). Its controls are the
// working copy of the registry value "Config": Validate stores them, Cancel reloads them.
//
// The scan page finds the row controls by object name, row number appended
// ("cmbListTwain1", "cbbPaperSize1", "cbCrop1", "cbHighVolume1", "ImagePicker1",
// "edtLabel1"). Handlers catch at the event loop's edge and log with their prefix.
//
// The device choices wait for the scanner lists (read from the program's start on a thread
// of their own): until they come, each row shows its stored device as its only, disabled,
// choice, and the page fills and selects the rows when they come. A row the operator did not
// change keeps its stored device text when stored again, even when that device is absent now.
#include "app/QPPageServices.h"

#include <QByteArray>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSlider;
class QToolButton;
class TAdvGroupBox;
class TImageEnMIO;
class TSTNBCButtonV2;

class TQPFormConfig : public QWidget {
  Q_OBJECT
public:
  static constexpr int kRows = 5;

  TQPFormConfig(const TQPPageContext& context, QWidget* parent = nullptr);
  ~TQPFormConfig() override;

  // Handlers and operations.
  void FormCreate();
  void SetLanguage();
  void SetSkin();
  void LoadConfigFromRegistry();
  void SaveConfigToRegistry();
  void SetDefaultValues();
  void LoadSkins();
  void LoadProfileImages();
  void LoadButtonImages();
  void UpdateComponents();
  void BtnValidateClick();
  void btnCancelClick();
  void FormShow();
  void CmbSkinChange();
  void btConfig1Click() { btConfigClick(1); }
  void btConfig2Click() { btConfigClick(2); }
  void btConfig3Click() { btConfigClick(3); }
  void btConfig4Click() { btConfigClick(4); }
  void btConfig5Click() { btConfigClick(5); }
  void btConfigClick(int row);
  void AdvTrackBar1Change();
  void AdvTrackBar2Change();
  void btnLogsDirClick();
  void chkCollectEnabledClick();
  void FormDestroy();

  // Fills the device choices once the scanner lists are ready and selects the stored devices
  // (nothing when they are filled already). Called when the lists come.
  void DevicesArrived();
  bool DevicesPending() const { return devicesPending_; }

  // The device row n (1 to 5) scans with: the operator's choice, or the stored device when
  // the row is unchanged, also when that device is absent now ("" for none).
  QString RowDevice(int row) const;

  // The XML text SaveConfigToRegistry writes, from the controls.
  QByteArray BuildConfigText() const;
  // Reads a "Config" text into the controls (LoadConfigFromRegistry's steps 2 to 5).
  void ApplyConfigText(const QByteArray& text);

  // The attached-file format the output job receives (element "AtfExt"): "Pdf" or "Tif".
  QString AtfFormat() const;
  // 40, 70 or 100 from the quality choice.
  int JpegQuality() const;
  QString SkinsFolder() const { return skinsFolder_; }
  QString RememberedSkin() const { return rememberedSkin_; }
  // Pictures of the profile picker, in picture-list order (entries 53 to 83).
  const QList<QPixmap>& ProfileImages() const { return profileImages_; }

  // Controls, named as the page's components.
  std::array<TAdvGroupBox*, kRows> AdvGroupBox{};
  std::array<QComboBox*, kRows> cmbListTwain{};
  std::array<QComboBox*, kRows> ImagePicker{};
  std::array<QLineEdit*, kRows> edtLabel{};
  std::array<QComboBox*, kRows> cbbPaperSize{};
  std::array<QCheckBox*, kRows> cbCrop{};
  std::array<QCheckBox*, kRows> cbHighVolume{};
  std::array<TSTNBCButtonV2*, kRows> btConfig{};
  QComboBox* CmbSkin = nullptr;
  QLabel* lbSkin = nullptr;
  QSlider* AdvTrackBar1 = nullptr;
  QLabel* lbBrightness = nullptr;
  QLabel* lbBrightnessvalue = nullptr;
  QSlider* AdvTrackBar2 = nullptr;
  QLabel* lbBlackpixel = nullptr;
  QLabel* lbBlackpixelPercent = nullptr;
  QLabel* lbJpegQuality = nullptr;
  QComboBox* cmbJpegQuality = nullptr;
  QLabel* lbAtfExt = nullptr;
  QComboBox* cmbAtfExt = nullptr;
  QLineEdit* edCollectfolder = nullptr;
  QToolButton* btnCollectBrowse = nullptr;
  QCheckBox* chkCollectEnabled = nullptr;
  QLabel* lbCollectFolder = nullptr;
  TSTNBCButtonV2* btnLogsDir = nullptr;
  TSTNBCButtonV2* BtnValidate = nullptr;
  TSTNBCButtonV2* btnCancel = nullptr;

  // Device lists of the engine, kept to tell a chosen item's kind.
  QStringList TwainDevices;
  QStringList WiaDevices;

private:
  void BuildControls();
  void FillDeviceChoices();
  void FillDeviceItems();
  void SelectDevice(int row, const QString& text);
  // The device text stored for a row: the choice shown when the operator changed it, else
  // the text it was loaded with.
  QString RowDeviceText(int row) const;
  bool Basket() const;
  QString Text(int number) const;

  TQPPageContext context_;
  QString skinsFolder_;
  QString rememberedSkin_;
  QList<QPixmap> profileImages_;
  QStringList virtualScanners_;  // as listed when the device choices were filled
  bool devicesPending_ = false;   // the rows wait for the scanner lists
  std::array<QString, kRows> storedDevice_{};  // device text as loaded or last stored
  std::array<int, kRows> loadedIndex_{};       // the choice that text selected
  std::unique_ptr<TImageEnMIO> imageInput_;
};
