/*
 * Shows and edits the scanning workstation's settings. Construction builds the widgets, fills the
 * choice lists and then loads the stored XML text, an order that matters because stored indexes
 * and names can select only items already present. ApplyConfigText and BuildConfigText are the two
 * directions of one format and must agree on element order. The device rows may be filled later,
 * when scanner discovery ends; storedDevice_ and loadedIndex_ together tell an operator's choice
 * from a row left alone. Validate writes the text and returns to the scan page, while Cancel puts
 * back the skin and reads the stored text again.
 */
#include "app/QPFormConfig.h"

#include "app/ControlTag.h"
#include "app/ScannerLists.h"

#include "acquisition/IEWia.h"
#include "acquisition/ImageEnMIO.h"
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/Headers.h"
#include "foundation/ModuleSkin.h"
#include "foundation/XMLModule.h"
#include "foundation/widgets/AdvGroupBox.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"
#include "platform/paths/Paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDomElement>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QToolButton>
#include <algorithm>

namespace {

constexpr const char* kConfigClass = "TQPFormConfig";

// "1", "True" and any non-zero number tick a switch; "0" and "False" clear it; anything
// else is a failure.
bool ReadSwitch(const QString& text) {
  // Both spellings occur in one text: BuildConfigText writes the crop and high-volume switches as
  // 1 or 0, and the collect-folder switch as True or False.
  const QString t = text.trimmed();
  if (t.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0) return true;
  if (t.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0) return false;
  bool ok = false;
  const qlonglong n = t.toLongLong(&ok);
  if (!ok) throw Exception(QStringLiteral("\"%1\" is not a switch value").arg(text));
  return n != 0;
}

int ReadInteger(const QString& text) {
  bool ok = false;
  // An empty element is a failure here, not 0, so ApplyConfigText stops at it instead of taking
  // the first item of a list.
  const int n = text.trimmed().toInt(&ok);
  if (!ok) throw Exception(QStringLiteral("\"%1\" is not a number").arg(text));
  return n;
}

// Collects element nodes alone, so whitespace or comments between elements do not shift the
// positions Child counts.
QList<QDomElement> ElementChildren(const QDomNode& node) {
  QList<QDomElement> out;
  for (QDomElement e = node.firstChildElement(); !e.isNull(); e = e.nextSiblingElement()) out << e;
  return out;
}

// Reads by position, whatever the child's tag name is. The exception for a missing child is what
// ends the reading of a partial text.
QDomElement Child(const QDomElement& parent, int index) {
  const QList<QDomElement> children = ElementChildren(parent);
  if (index < 0 || index >= children.size())
    throw Exception(QStringLiteral("Element \"%1\" has no child %2").arg(parent.tagName()).arg(index));
  return children[index];
}

// Searches the direct children and takes the first match, so a second element of the same name is
// ignored.
QDomElement Named(const QDomElement& parent, const QString& name) {
  for (const QDomElement& e : ElementChildren(parent))
    if (e.tagName().compare(name, Qt::CaseInsensitive) == 0) return e;
  throw Exception(QStringLiteral("Element \"%1\" not found").arg(name));
}

// Gives the first match, or -1, which callers hand straight to setCurrentIndex to clear the
// choice. An empty text finds the blank first item of a filled device list.
int IndexOfNoCase(const QComboBox* box, const QString& text) {
  for (int i = 0; i < box->count(); ++i)
    if (box->itemText(i).compare(text, Qt::CaseInsensitive) == 0) return i;
  return -1;
}

// Stored indexes can outlive the list they were taken from: 7 against a list of five items selects
// nothing, and a stored -1 stays "no choice".
void SelectIndexInRange(QComboBox* box, int index) {
  box->setCurrentIndex(index >= 0 && index < box->count() ? index : -1);
}

// The tag is the number of the caption text that SetLanguage looks up. A tag of -1 keeps
// SetLanguage and SetSkin away from the label, which suits labels whose text is a computed value.
// The parent widget owns the label.
QLabel* NewLabel(QWidget* parent, const char* name, int tag, QRect geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(QLatin1String(name));
  SetTag(label, tag);
  label->setGeometry(geometry);
  return label;
}

}  // namespace

// BuildControls must come first, since FormCreate fills and reads widgets through pointers that
// are null until then.
TQPFormConfig::TQPFormConfig(const TQPPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  setObjectName(QStringLiteral("QPFormConfig"));
  BuildControls();
  FormCreate();
}

// Defined here rather than in the header because destroying the unique_ptr member needs the
// complete TImageEnMIO type. The child widgets are deleted afterwards by the QWidget base.
TQPFormConfig::~TQPFormConfig() { FormDestroy(); }

// Asks the program-wide start mode at each call; nothing is cached in the page.
bool TQPFormConfig::Basket() const { return StartMode == smBasket; }

QString TQPFormConfig::Text(int number) const { return WriteLanguage(context_.Nls, number); }

// Creates the widgets with fixed positions and connects their handlers. Parents own the widgets,
// so the member pointers are plain references that must not be deleted.
void TQPFormConfig::BuildControls() {
  resize(1024, 640);
  // Captions of a row: device 304, picture 313, label 303, paper size 314.
  for (int r = 0; r < kRows; ++r) {
    // Arrays count rows from 0, while object names and btConfigClick count from 1: index 0 is
    // "cmbListTwain1".
    const QString n = QString::number(r + 1);
    auto* box = new TAdvGroupBox(this);
    box->setObjectName(QStringLiteral("AdvGroupBox") + n);
    box->setGeometry(10, 8 + r * 102, 640, 96);
    AdvGroupBox[r] = box;
    NewLabel(box, "lbDevice", 304, QRect(10, 18, 150, 16));
    cmbListTwain[r] = new QComboBox(box);
    cmbListTwain[r]->setObjectName(QStringLiteral("cmbListTwain") + n);
    cmbListTwain[r]->setGeometry(10, 36, 260, 24);
    NewLabel(box, "lbPicture", 313, QRect(280, 18, 70, 16));
    ImagePicker[r] = new QComboBox(box);
    ImagePicker[r]->setObjectName(QStringLiteral("ImagePicker") + n);
    ImagePicker[r]->setIconSize(QSize(48, 48));
    ImagePicker[r]->setGeometry(280, 36, 80, 54);
    NewLabel(box, "lbLabel", 303, QRect(370, 18, 120, 16));
    edtLabel[r] = new QLineEdit(box);
    edtLabel[r]->setObjectName(QStringLiteral("edtLabel") + n);
    edtLabel[r]->setGeometry(370, 36, 140, 24);
    NewLabel(box, "lbPaperSize", 314, QRect(520, 18, 110, 16));
    cbbPaperSize[r] = new QComboBox(box);
    cbbPaperSize[r]->setObjectName(QStringLiteral("cbbPaperSize") + n);
    cbbPaperSize[r]->setGeometry(520, 36, 110, 24);
    cbCrop[r] = new QCheckBox(box);
    cbCrop[r]->setObjectName(QStringLiteral("cbCrop") + n);
    SetTag(cbCrop[r], 315);
    cbCrop[r]->setGeometry(10, 66, 120, 20);
    cbHighVolume[r] = new QCheckBox(box);
    cbHighVolume[r]->setObjectName(QStringLiteral("cbHighVolume") + n);
    SetTag(cbHighVolume[r], 319);
    cbHighVolume[r]->setGeometry(140, 66, 130, 20);
    btConfig[r] = new TSTNBCButtonV2(box);
    btConfig[r]->setObjectName(QStringLiteral("btConfig") + n);
    SetTag(btConfig[r], 312);
    btConfig[r]->setGeometry(370, 64, 140, 26);
    // Captured by value, because the click comes long after the loop variable is gone.
    const int row = r + 1;
    connect(btConfig[r], &TSTNBCButtonV2::OnClick, this, [this, row] { btConfigClick(row); });
  }
  const int x = 670;
  lbSkin = NewLabel(this, "lbSkin", 305, QRect(x, 16, 300, 16));
  CmbSkin = new QComboBox(this);
  CmbSkin->setObjectName(QStringLiteral("CmbSkin"));
  CmbSkin->setGeometry(x, 34, 200, 24);
  lbBrightness = NewLabel(this, "lbBrightness", 316, QRect(x, 70, 300, 16));
  AdvTrackBar1 = new QSlider(Qt::Horizontal, this);
  AdvTrackBar1->setObjectName(QStringLiteral("AdvTrackBar1"));
  // The label shows 100 minus the position, so the starting value 10 reads "90 %" and the range
  // covers 100 % down to 80 %.
  AdvTrackBar1->setRange(0, 20);
  AdvTrackBar1->setValue(10);
  AdvTrackBar1->setGeometry(x, 88, 240, 24);
  lbBrightnessvalue = NewLabel(this, "lbBrightnessvalue", -1, QRect(x + 250, 90, 60, 16));
  lbBlackpixel = NewLabel(this, "lbBlackpixel", 317, QRect(x, 122, 300, 16));
  AdvTrackBar2 = new QSlider(Qt::Horizontal, this);
  AdvTrackBar2->setObjectName(QStringLiteral("AdvTrackBar2"));
  // Positions are tenths of a percent: 20 reads "2 %" and the full range ends at 10 %.
  AdvTrackBar2->setRange(0, 100);
  AdvTrackBar2->setValue(20);
  AdvTrackBar2->setGeometry(x, 140, 240, 24);
  lbBlackpixelPercent = NewLabel(this, "lbBlackpixelPercent", -1, QRect(x + 250, 142, 60, 16));
  lbJpegQuality = NewLabel(this, "lbJpegQuality", 306, QRect(x, 176, 300, 16));
  cmbJpegQuality = new QComboBox(this);
  cmbJpegQuality->setObjectName(QStringLiteral("cmbJpegQuality"));
  cmbJpegQuality->setGeometry(x, 194, 200, 24);
  lbAtfExt = NewLabel(this, "lbAtfExt", 320, QRect(x, 230, 300, 16));
  cmbAtfExt = new QComboBox(this);
  cmbAtfExt->setObjectName(QStringLiteral("cmbAtfExt"));
  cmbAtfExt->addItems({QStringLiteral("Pdf"), QStringLiteral("Tif")});
  cmbAtfExt->setGeometry(x, 248, 120, 24);
  lbCollectFolder = NewLabel(this, "lbCollectFolder", 322, QRect(x, 284, 300, 16));
  edCollectfolder = new QLineEdit(this);
  edCollectfolder->setObjectName(QStringLiteral("edCollectfolder"));
  edCollectfolder->setGeometry(x, 302, 260, 24);
  btnCollectBrowse = new QToolButton(this);
  btnCollectBrowse->setText(QStringLiteral("..."));
  btnCollectBrowse->setGeometry(x + 264, 302, 28, 24);
  chkCollectEnabled = new QCheckBox(this);
  chkCollectEnabled->setObjectName(QStringLiteral("chkCollectEnabled"));
  SetTag(chkCollectEnabled, 321);
  chkCollectEnabled->setGeometry(x, 330, 260, 20);
  btnLogsDir = new TSTNBCButtonV2(this);
  btnLogsDir->setObjectName(QStringLiteral("btnLogsDir"));
  SetTag(btnLogsDir, 318);
  btnLogsDir->setGeometry(x, 364, 200, 32);
  BtnValidate = new TSTNBCButtonV2(this);
  BtnValidate->setObjectName(QStringLiteral("BtnValidate"));
  SetTag(BtnValidate, 310);
  BtnValidate->setGeometry(x, 560, 150, 40);
  btnCancel = new TSTNBCButtonV2(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  SetTag(btnCancel, 311);
  btnCancel->setGeometry(x + 160, 560, 150, 40);

  // Design state: the stand-alone settings hidden, the attached-file format shown.
  for (QWidget* w : std::initializer_list<QWidget*>{CmbSkin, lbSkin, AdvTrackBar1, lbBrightness,
                                                   lbBrightnessvalue, AdvTrackBar2, lbBlackpixel,
                                                   lbBlackpixelPercent, lbJpegQuality,
                                                   cmbJpegQuality})
    w->setVisible(false);

  // Connected after the starting values and items are set, so building the page triggers none of
  // these handlers. Moved earlier, adding the two format items would already call CmbSkinChange.
  connect(BtnValidate, &TSTNBCButtonV2::OnClick, this, &TQPFormConfig::BtnValidateClick);
  connect(btnCancel, &TSTNBCButtonV2::OnClick, this, &TQPFormConfig::btnCancelClick);
  connect(btnLogsDir, &TSTNBCButtonV2::OnClick, this, &TQPFormConfig::btnLogsDirClick);
  connect(CmbSkin, &QComboBox::currentIndexChanged, this, [this] { CmbSkinChange(); });
  connect(cmbAtfExt, &QComboBox::currentIndexChanged, this, [this] { CmbSkinChange(); });
  connect(AdvTrackBar1, &QSlider::valueChanged, this, &TQPFormConfig::AdvTrackBar1Change);
  connect(AdvTrackBar2, &QSlider::valueChanged, this, &TQPFormConfig::AdvTrackBar2Change);
  connect(chkCollectEnabled, &QCheckBox::toggled, this, &TQPFormConfig::chkCollectEnabledClick);
  connect(btnCollectBrowse, &QToolButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(
        this, QString(), edCollectfolder->text(), QFileDialog::DontUseNativeDialog);
    // An empty result means the dialog was cancelled; the folder typed before is kept.
    if (!folder.isEmpty()) edCollectfolder->setText(folder);
  });
}

// Runs the start-up steps in dependency order: pictures, captions (which also fill the quality
// list), devices and skins come before the stored configuration that selects among them. A failure
// is logged and skips the remaining steps, but the page still exists.
void TQPFormConfig::FormCreate() {
  try {
    // Skins in the common folder win over those beside the program. absolutePath drops the final
    // slash, so it is put back for the file names that CmbSkinChange appends.
    const QString common = Paths::CommonFolder() + QStringLiteral("Skins/");
    skinsFolder_ = QDir(common).exists() ? QDir(common).absolutePath() + QLatin1Char('/')
                                         : Paths::ProgramFolder() + QStringLiteral("Skins/");
    LoadProfileImages();
    SetLanguage();
    LoadButtonImages();
    FillDeviceChoices();
    LoadSkins();
    LoadConfigFromRegistry();
    // LoadProfileImages leaves the pickers at -1, so a first row still without a picture means no
    // usable configuration was read, and the defaults are applied to the rows.
    if (ImagePicker[0]->currentIndex() < 0) SetDefaultValues();
    SetSkin();
    UpdateComponents();
    // The sliders signal only a changed value. A stored value equal to the starting one would
    // leave its label blank without these two calls.
    AdvTrackBar1Change();
    AdvTrackBar2Change();
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "FormCreate") + CurrentExceptionMessage());
  }
}

// Fills paper sizes at once and devices either at once or through DevicesArrived. Both paths leave
// loadedIndex_ equal to the shown index, so no row looks changed by the operator.
void TQPFormConfig::FillDeviceChoices() {
  QStringList papers;
  if (context_.Engine) {
    // The caller takes ownership of the returned list; a null list leaves the paper choices empty.
    std::unique_ptr<QStringList> list(context_.Engine->GetPaperSizeList());
    if (list) papers = *list;
  }
  for (int r = 0; r < kRows; ++r) {
    cbbPaperSize[r]->clear();
    cbbPaperSize[r]->addItems(papers);
    cbbPaperSize[r]->setCurrentIndex(-1);
  }
  StartScannerDiscovery();
  if (!ScannerListsReady()) {
    // Until the lists come a row shows its stored device: it is not a row without one.
    devicesPending_ = true;
    for (int r = 0; r < kRows; ++r) {
      cmbListTwain[r]->clear();
      cmbListTwain[r]->addItem(storedDevice_[r]);
      cmbListTwain[r]->setCurrentIndex(0);
      cmbListTwain[r]->setEnabled(false);
      // The single placeholder item has index 0. LoadConfigFromRegistry runs after this and
      // replaces its text through SelectDevice.
      loadedIndex_[r] = 0;
    }
    WhenScannerListsReady(this, [this] { DevicesArrived(); });
    return;
  }
  devicesPending_ = false;
  FillDeviceItems();
  for (int r = 0; r < kRows; ++r) {
    // Adding items to an empty combo box selects the first one by itself, so the choice is cleared
    // again until SelectDevice sets it.
    cmbListTwain[r]->setCurrentIndex(-1);
    loadedIndex_[r] = -1;
  }
}

// Builds one list for the five rows in a fixed order: a blank item, virtual scanners, TWAIN
// devices, WIA devices. btConfigClick works out a device's kind from its position, so the order
// here and the subtraction there must change together.
void TQPFormConfig::FillDeviceItems() {
  TwainDevices.clear();
  WiaDevices.clear();
  // Copied so that positions in the combo boxes keep matching this list even if the global one
  // changes later.
  virtualScanners_ = VirtualScanners;
  QStringList items{QString()};
  for (const QString& name : virtualScanners_) items << name + QStringLiteral(" (Virtual)");
  if (context_.Engine) {
    context_.Engine->GetTwainDevices(TwainDevices);
    context_.Engine->GetWiaDevices(WiaDevices);
  }
  for (const QString& name : TwainDevices) items << name + QStringLiteral(" (Twain)");
  for (const QString& name : WiaDevices) items << name + QStringLiteral(" (Wia)");
  for (int r = 0; r < kRows; ++r) {
    cmbListTwain[r]->clear();
    cmbListTwain[r]->addItems(items);
    cmbListTwain[r]->setEnabled(true);
  }
}

void TQPFormConfig::DevicesArrived() {
  // Reached both from the discovery callback and from btConfigClick. The flag makes the second
  // call do nothing, which protects a choice the operator has made in between.
  if (!devicesPending_) return;
  try {
    devicesPending_ = false;
    FillDeviceItems();
    for (int r = 0; r < kRows; ++r) {
      QComboBox* box = cmbListTwain[r];
      // An absent device gives -1 in both the box and loadedIndex_, so RowDeviceText still sees
      // the row as unchanged and returns the stored text.
      box->setCurrentIndex(IndexOfNoCase(box, storedDevice_[r]));
      loadedIndex_[r] = box->currentIndex();
    }
    if (!Basket() && cmbListTwain[0]->currentIndex() < 0 && cmbListTwain[0]->count() > 0) {
      cmbListTwain[0]->setCurrentIndex(0);
      // Recording the shown index keeps this automatic selection from counting as the operator's
      // choice; storedDevice_ is left as it was.
      loadedIndex_[0] = 0;
    }
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "DevicesArrived") + CurrentExceptionMessage());
  }
}

// Decides by comparing the current index with the one recorded at loading. Say "A (Twain)" is
// stored but unplugged: both indexes are -1, the shown text is empty, and the stored text is
// returned. If the operator then picks item 2, the indexes differ and item 2's text is returned;
// picking the blank item 0 returns an empty text and so clears the device.
QString TQPFormConfig::RowDeviceText(int row) const {
  if (devicesPending_) return storedDevice_[row];
  const QComboBox* box = cmbListTwain[row];
  if (box->currentIndex() != loadedIndex_[row]) return box->currentText();  // the operator's choice
  // Unchanged: the stored device as shown, or its stored text when it is absent now.
  if (box->currentText().compare(storedDevice_[row], Qt::CaseInsensitive) == 0) return box->currentText();
  return storedDevice_[row];
}

// Converts the caller's 1-based row to the array index. A number outside 1 to 5 gives an empty
// text, the same answer as a row without a device.
QString TQPFormConfig::RowDevice(int row) const {
  return row >= 1 && row <= kRows ? RowDeviceText(row - 1) : QString();
}

void TQPFormConfig::LoadProfileImages() {
  profileImages_.clear();
  for (QComboBox* picker : ImagePicker) picker->clear();
  const QStringList& files = ScanPictureFiles();
  // The last entry of the picture list is left out. Picker position 0 stands for entry
  // kFirstProfilePicture, and that position is what the configuration stores as ImageIndex.
  for (int i = kFirstProfilePicture; i < files.size() - 1; ++i) {
    // A file that cannot be loaded gives a null pixmap, yet it still takes its place in the list,
    // so the positions of later pictures do not move.
    QPixmap picture(GetImagesDirectory() + files[i]);
    profileImages_ << picture;
    for (QComboBox* picker : ImagePicker) picker->addItem(QIcon(picture), QString());
  }
  for (QComboBox* picker : ImagePicker) picker->setCurrentIndex(-1);
}

// The pictures are optional: a missing file, or data that SetPicture rejects, leaves the button
// with its caption and lets the start-up go on.
void TQPFormConfig::LoadButtonImages() {
  auto load = [](TSTNBCButtonV2* button, const QString& name) {
    QFile file(Paths::ProgramFolder() + QStringLiteral("Images/") + name);
    if (file.open(QIODevice::ReadOnly)) {
      try {
        button->SetPicture(file.readAll());
      } catch (...) {
      }
    }
  };
  load(BtnValidate, QStringLiteral("Scan_Valider.png"));
  load(btnCancel, QStringLiteral("Scan_Cancel.png"));
}

// Finds caption numbers through the widget tags, so a new label, check box or button needs just a
// tag to be translated. It can be called repeatedly and also reveals, outside basket mode, the
// controls BuildControls hid.
void TQPFormConfig::SetLanguage() {
  try {
    for (QWidget* w : findChildren<QWidget*>()) {
      const int tag = TagOf(w);
      if (tag < 0) continue;
      if (auto* label = qobject_cast<QLabel*>(w))
        label->setText(Text(tag));
      else if (auto* check = qobject_cast<QCheckBox*>(w))
        check->setText(Text(tag));
      else if (auto* button = qobject_cast<TSTNBCButtonV2*>(w))
        button->SetTitleCaption(Text(tag));
    }
    if (!Basket()) {
      for (QWidget* w : std::initializer_list<QWidget*>{
               CmbSkin, lbSkin, AdvTrackBar1, lbBrightness, lbBrightnessvalue, AdvTrackBar2,
               lbBlackpixel, lbBlackpixelPercent, lbJpegQuality, cmbJpegQuality})
        w->setVisible(true);
      // Refilling must not lose the stored choice: the main window calls this at every
      // language change and the page writes the choice back at close.
      const int chosen = cmbJpegQuality->currentIndex();
      cmbJpegQuality->clear();
      cmbJpegQuality->addItems({Text(307), Text(308), Text(309)});
      // The index carries over because the three texts keep their order in each language: 2 stays
      // 2, and the -1 of the first fill becomes 1, the middle quality.
      cmbJpegQuality->setCurrentIndex(chosen >= 0 && chosen < 3 ? chosen : 1);
      cmbAtfExt->setVisible(false);
      lbAtfExt->setVisible(false);
    }
    for (int r = 0; r < kRows; ++r)
      AdvGroupBox[r]->setTitle(Text(300) + QLatin1Char(' ') + QString::number(r + 1));
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "SetLanguage") + CurrentExceptionMessage());
  }
}

// Applies the skin object in the page context to the widgets. It runs at start-up and again from
// CmbSkinChange after another skin has been loaded into that object.
void TQPFormConfig::SetSkin() {
  try {
    if (!context_.Skin) return;
    const TModuleSkin& skin = *context_.Skin;
    for (QWidget* w : findChildren<QWidget*>()) {
      // Group boxes are given no tag in BuildControls, so they are let through by type. Other
      // untagged widgets, such as the edits and combo boxes, keep their look.
      if (TagOf(w) < 0 && !qobject_cast<TAdvGroupBox*>(w)) continue;
      if (auto* label = qobject_cast<QLabel*>(w))
        ApplyToLabel(skin, *label);
      else if (auto* box = qobject_cast<TAdvGroupBox*>(w))
        ApplyToGroupBox(skin, *box);
      else if (auto* button = qobject_cast<TSTNBCButtonV2*>(w))
        ApplyToSTNBCButton(skin, *button);
      else
        ApplyFont(skin, *w);
    }
    QPalette p = palette();
    p.setColor(QPalette::Window, ColorToQColor(skin.StrToColor(skin.Skin->Background().Color())));
    setPalette(p);
    // A child widget does not paint its palette's window colour unless this is on, so the
    // background set above would not show.
    setAutoFillBackground(true);
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "SetSkin") + CurrentExceptionMessage());
  }
}

void TQPFormConfig::UpdateComponents() {
  // The skin can be chosen only in stand-alone mode while no basket program is running;
  // CmbSkinChange applies a matching test before it loads anything.
  const bool skinEnabled = StartMode == smStandAlone && !BasketAppRunning;
  CmbSkin->setEnabled(skinEnabled);
  lbSkin->setEnabled(skinEnabled);
  for (QWidget* w : std::initializer_list<QWidget*>{btnLogsDir, edCollectfolder, btnCollectBrowse,
                                                   chkCollectEnabled, lbCollectFolder})
    w->setVisible(Basket());
}

void TQPFormConfig::LoadSkins() {
  // Clearing and filling the box changes its index, and each change would otherwise make
  // CmbSkinChange load a skin.
  CmbSkin->blockSignals(true);
  CmbSkin->clear();
  const QFileInfoList files =
      QDir(skinsFolder_).entryInfoList({QStringLiteral("*.skin")}, QDir::Files, QDir::Name);
  // completeBaseName drops only the last suffix, so "a.b.skin" is listed as "a.b" and
  // CmbSkinChange gets the right file back by adding ".skin".
  for (const QFileInfo& f : files) CmbSkin->addItem(f.completeBaseName());
  CmbSkin->setCurrentIndex(-1);
  CmbSkin->blockSignals(false);
}

// Gives each row no device, the picture at its own position and a numbered label. Paper sizes and
// switches are left untouched, and the default skin is selected without being loaded.
void TQPFormConfig::SetDefaultValues() {
  for (int r = 0; r < kRows; ++r) {
    SelectDevice(r, QString());
    SelectIndexInRange(ImagePicker[r], r);
    edtLabel[r]->setText(Text(303) + QLatin1Char(' ') + QString::number(r + 1));
  }
  const int skin = IndexOfNoCase(CmbSkin, QStringLiteral("Default"));
  CmbSkin->blockSignals(true);
  CmbSkin->setCurrentIndex(skin);
  CmbSkin->blockSignals(false);
}

// Sets the stored text, the shown item and the recorded index together; changing one without the
// others would make RowDeviceText misjudge the row. While discovery runs, the given text becomes
// the sole item. Later, a text not in the list leaves the box without a choice but stays in
// storedDevice_.
void TQPFormConfig::SelectDevice(int row, const QString& text) {
  storedDevice_[row] = text;
  QComboBox* box = cmbListTwain[row];
  if (devicesPending_) {
    box->clear();
    box->addItem(text);
  }
  box->setCurrentIndex(IndexOfNoCase(box, text));
  loadedIndex_[row] = box->currentIndex();
}

void TQPFormConfig::LoadConfigFromRegistry() {
  QByteArray text;
  try {
    text = ReadConfigRegistryString(QStringLiteral("Config")).toUtf8();
    // A missing or blank registry value falls back to the default file beside the program. With
    // neither, the empty text reaches ApplyConfigText, which ends without setting a control.
    if (text.trimmed().isEmpty()) {
      QFile file(Paths::ProgramFolder() + QStringLiteral("Default/Quillpage.zcfg"));
      if (file.open(QIODevice::ReadOnly)) text = file.readAll();
    }
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "LoadConfigFromRegistry") + CurrentExceptionMessage());
    // An unreadable source leaves the controls as they are instead of passing on an empty text.
    return;
  }
  ApplyConfigText(text);
}

// The first five child elements of the root are the rows, read by position; the remaining settings
// are found by name. Values go straight into the controls, so the order of reading decides what is
// kept when the text breaks off.
void TQPFormConfig::ApplyConfigText(const QByteArray& text) {
  try {
    TXMLModule document;
    document.LoadFromBuffer(text);
    const QDomElement root = document.GetDocument().documentElement();
    if (root.isNull()) throw Exception(QStringLiteral("No configuration"));
    for (int r = 0; r < kRows; ++r) {
      const QDomElement row = Child(root, r);
      SelectDevice(r, Child(row, 0).text());
      SelectIndexInRange(ImagePicker[r], ReadInteger(Child(row, 1).text()));
      edtLabel[r]->setText(Child(row, 2).text());
      SelectIndexInRange(cbbPaperSize[r], ReadInteger(Child(row, 3).text()));
      cbCrop[r]->setChecked(ReadSwitch(Child(row, 4).text()));
      // The sixth element is optional: a row with five leaves the high-volume box as it was and
      // the reading goes on.
      if (ElementChildren(row).size() > 5) cbHighVolume[r]->setChecked(ReadSwitch(Child(row, 5).text()));
    }
    if (Basket()) {
      // The two basket settings have a guard each, so a missing AtfExt element does not stop the
      // collect folder from being read.
      try {
        const int at = IndexOfNoCase(cmbAtfExt, Child(Named(root, QStringLiteral("AtfExt")), 0).text());
        cmbAtfExt->setCurrentIndex(at >= 0 ? at : 0);
      } catch (...) {
      }
      try {
        const QDomElement collect = Named(root, QStringLiteral("CollectFolder"));
        edCollectfolder->setText(Child(collect, 0).text());
        chkCollectEnabled->setChecked(ReadSwitch(Child(collect, 1).text()));
        // Set directly because the check box signals only a change; loading False into a box
        // already clear would otherwise leave the edit enabled.
        edCollectfolder->setEnabled(chkCollectEnabled->isChecked());
      } catch (...) {
      }
    } else {
      QString skin = Child(Named(root, QStringLiteral("Skin")), 0).text();
      if (skin.isEmpty()) skin = QStringLiteral("Default");
      // With signals blocked, the skin is applied once by the call below, and also when the index
      // has not changed.
      CmbSkin->blockSignals(true);
      CmbSkin->setCurrentIndex(IndexOfNoCase(CmbSkin, skin));
      CmbSkin->blockSignals(false);
      CmbSkinChange();
      // The slider limits the number to its own range, and a changed value updates the percentage
      // label through the connected handler.
      AdvTrackBar1->setValue(ReadInteger(Child(Named(root, QStringLiteral("Brightness")), 0).text()));
      AdvTrackBar2->setValue(ReadInteger(Child(Named(root, QStringLiteral("BlackPixels")), 0).text()));
      const int quality = ReadInteger(Child(Named(root, QStringLiteral("Image")), 0).text());
      // Needs the list SetLanguage fills. A configuration written in basket mode, where that list
      // is empty, holds -1 and is read here as the middle quality.
      cmbJpegQuality->setCurrentIndex(quality >= 0 && quality < cmbJpegQuality->count() ? quality : 1);
      if (cmbListTwain[0]->currentIndex() < 0 && cmbListTwain[0]->count() > 0) {
        // Shown only: the stored device stays until the operator picks another.
        cmbListTwain[0]->setCurrentIndex(0);
        loadedIndex_[0] = 0;
      }
    }
  } catch (...) {
    // A damaged or partial text ends the reading; what was read stays.
  }
}

// Writes through a cursor: "child" adds a leaf at the current element, "open" adds an element and
// steps into it, and each open needs its GotoParentNode. A forgotten step back would nest the next
// setting inside the previous one, where ApplyConfigText does not look.
QByteArray TQPFormConfig::BuildConfigText() const {
  TXMLModule document(QStringLiteral("ScanParams"));
  auto child = [&](const QString& name, const QString& value) { document.AddTextNode(name, value); };
  auto open = [&](const QString& name) {
    document.AddNode(TXMLModule::ELEMENT_NODE, name, QString());
    document.GetLastChildNode(name);
  };
  auto number = [](int n) { return QString::number(n); };
  for (int r = 0; r < kRows; ++r) {
    open(QStringLiteral("Scanner"));
    // The order of these six leaves is the format, because ApplyConfigText reads them by position;
    // their names do not matter to it. A new leaf belongs at the end.
    child(QStringLiteral("Device"), RowDeviceText(r));
    child(QStringLiteral("ImageIndex"), number(ImagePicker[r]->currentIndex()));
    child(QStringLiteral("Label"), edtLabel[r]->text());
    child(QStringLiteral("PaperSize"), number(cbbPaperSize[r]->currentIndex()));
    child(QStringLiteral("Crop"), number(cbCrop[r]->isChecked() ? 1 : 0));
    child(QStringLiteral("Highvolume"), number(cbHighVolume[r]->isChecked() ? 1 : 0));
    document.GotoParentNode();
  }
  open(QStringLiteral("Skin"));
  child(QStringLiteral("Default"), CmbSkin->currentText());
  document.GotoParentNode();
  open(QStringLiteral("Brightness"));
  child(QStringLiteral("value"), number(AdvTrackBar1->value()));
  document.GotoParentNode();
  open(QStringLiteral("BlackPixels"));
  child(QStringLiteral("value"), number(AdvTrackBar2->value()));
  document.GotoParentNode();
  open(QStringLiteral("Image"));
  child(QStringLiteral("Quality"), number(cmbJpegQuality->currentIndex()));
  document.GotoParentNode();
  // Written for other readers of the value; ApplyConfigText does not take it back.
  child(QStringLiteral("Langue"), PageLanguage(context_));
  open(QStringLiteral("AtfExt"));
  child(QStringLiteral("value"), AtfFormat());
  document.GotoParentNode();
  open(QStringLiteral("CollectFolder"));
  child(QStringLiteral("value"), edCollectfolder->text());
  child(QStringLiteral("Enabled"), chkCollectEnabled->isChecked() ? QStringLiteral("True") : QStringLiteral("False"));
  // The XML is taken from the current element, so the cursor must be at the root for the text to
  // hold the whole configuration.
  document.GotoRootNode();
  return document.GetCurrentNodeXML();
}

// The row records change only after the write has succeeded. If it throws, the rows still count as
// changed against the old stored text.
void TQPFormConfig::SaveConfigToRegistry() {
  try {
    WriteConfigRegistryString(QStringLiteral("Config"), QString::fromUtf8(BuildConfigText()));
    // What was written is the stored text from now on.
    for (int r = 0; r < kRows; ++r) {
      // Must come before the index is recorded. In the other order the row would look unchanged
      // and RowDeviceText would return the old device instead of the one just chosen.
      storedDevice_[r] = RowDeviceText(r);
      loadedIndex_[r] = cmbListTwain[r]->currentIndex();
    }
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "SaveConfigToRegistry") + CurrentExceptionMessage());
  }
}

QString TQPFormConfig::AtfFormat() const { return cmbAtfExt->currentText(); }

// Relies on the order in which SetLanguage adds the qualities: index 1 gives 40 + 30 = 70.
int TQPFormConfig::JpegQuality() const { return 40 + 30 * cmbJpegQuality->currentIndex(); }

void TQPFormConfig::BtnValidateClick() {
  try {
    SaveConfigToRegistry();
    if (context_.Strip) context_.Strip->JpegQuality = JpegQuality();
    // The profile menu is rebuilt from the rows just stored: that is ShowScanPage's rebuild
    // flag (its first); the second flag only refreshes captions.
    if (context_.MainWindow) context_.MainWindow->ShowScanPage(true, false);
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "BtnValidateClick") + CurrentExceptionMessage());
  }
}

void TQPFormConfig::btnCancelClick() {
  try {
    if (!Basket()) {
      CmbSkin->blockSignals(true);
      // Skins take effect as soon as they are picked, so cancelling has to load the earlier one
      // again, not merely reset the box. With no remembered name the index becomes -1 and
      // CmbSkinChange returns without loading.
      CmbSkin->setCurrentIndex(IndexOfNoCase(CmbSkin, rememberedSkin_));
      CmbSkin->blockSignals(false);
      CmbSkinChange();
    }
    LoadConfigFromRegistry();
    // Nothing was stored, so the profile menu needs no rebuild.
    if (context_.MainWindow) context_.MainWindow->ShowScanPage(false, false);
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "btnCancelClick") + CurrentExceptionMessage());
  }
}

// Has to run when the page opens, before a skin is picked; btnCancelClick returns to the name kept
// here.
void TQPFormConfig::FormShow() { rememberedSkin_ = CmbSkin->currentText(); }

// Loads the chosen skin into the shared skin object, redraws this page, and then tells the main
// window, which must come last so that it sees the new colours.
void TQPFormConfig::CmbSkinChange() {
  try {
    if (Basket() || BasketAppRunning || !context_.Skin) return;
    const QString file = skinsFolder_ + CmbSkin->currentText() + QStringLiteral(".skin");
    // No choice, or a skin file that has gone, leaves the current skin in force.
    if (CmbSkin->currentText().isEmpty() || !QFileInfo::exists(file)) return;
    context_.Skin->LoadFromXML(file);
    SetSkin();
    if (context_.MainWindow) context_.MainWindow->SkinChanged();
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "CmbSkinChange") + CurrentExceptionMessage());
  }
}

// Opens the settings of the device shown in a row, in a way that depends on its kind. The index is
// reduced by the size of each group in turn. With 2 virtual scanners and 3 TWAIN devices, item 4
// becomes 3 after the blank, then 1 after the virtual ones, so it is TwainDevices[1]; item 6
// becomes 5, 3 and then 0, the first WIA device.
void TQPFormConfig::btConfigClick(int row) {
  const QString prefix = MethodPrefix(kConfigClass, qPrintable(QStringLiteral("btConfig%1Click").arg(row)));
  try {
    if (row < 1 || row > kRows) return;
    if (devicesPending_) {
      // Pressed while the scanners are still being listed: wait for them as a scan does,
      // then the row holds its device choice and the window opens.
      WaitForScannerLists(Text(8750));
      // Called directly because the rows must be filled before the box is read below; the
      // discovery callback then finds nothing left to do.
      DevicesArrived();
    }
    QComboBox* box = cmbListTwain[row - 1];
    const QString device = box->currentText();
    if (device.trimmed().isEmpty()) return;
    int at = box->currentIndex() - 1;
    if (at < 0) return;
    if (at < virtualScanners_.size()) {
      PageShellOpen(context_, Paths::ProgramFolder() + QStringLiteral("VirtualScanner/") +
                                  virtualScanners_[at]);
      return;
    }
    at -= static_cast<int>(virtualScanners_.size());
    // Created at the first use and kept for later clicks until FormDestroy releases it.
    if (!imageInput_) imageInput_ = std::make_unique<TImageEnMIO>();
    if (at < TwainDevices.size()) {
      // One acquisition with the source's own window, where the operator sets the driver's
      // options; its pages go nowhere.
      QString name = device;
      // The suffix was added for display by FillDeviceItems; the source is selected by its bare
      // name.
      name.replace(QStringLiteral(" (Twain)"), QString());
      name = name.trimmed();
      TIETwainParams* params = imageInput_->TwainParams();
      if (!params->SelectSourceByName(name)) {
        WriteLog(prefix + QStringLiteral("no TWAIN source \"%1\"").arg(name));
        return;
      }
      params->VisibleDialog = true;
      params->ShowSettingsOnly = false;
      // Cleared so that an old code is not reported for this run. If Acquire returns false and the
      // code is still 0, no message is shown.
      params->LastError = 0;
      if (!imageInput_->Acquire(nullptr) && params->LastError != 0) {
        // The words of the main scan for the same condition; the number goes to the log.
        PageShowMessage(context_, 0, Text(ScanErrorMessageNumber(params->LastError)));
        // The log text is numbered by the code itself: code 5 uses text 9505.
        WriteError(prefix + Text(9500 + params->LastError));
      }
      return;
    }
    at -= static_cast<int>(TwainDevices.size());
    // The position is passed on as the WIA device number, so WiaDevices must keep the engine's
    // order. A device that cannot be selected falls through to the message below.
    if (at < WiaDevices.size() && imageInput_->WIAParams()->SelectDevice(at)) {
      imageInput_->WIAParams()->ShowAcquireDialog(true);
      return;
    }
    PageShowMessage(context_, 0, Text(9007));
  } catch (...) {
    WriteError(prefix + CurrentExceptionMessage());
  }
}

void TQPFormConfig::AdvTrackBar1Change() {
  lbBrightnessvalue->setText(QString::number(100 - AdvTrackBar1->value()) + QStringLiteral(" %"));
}

void TQPFormConfig::AdvTrackBar2Change() {
  // Dividing by 10.0 keeps the decimal: position 25 reads "2.5 %", where whole-number division
  // would give 2.
  lbBlackpixelPercent->setText(QString::number(AdvTrackBar2->value() / 10.0) + QStringLiteral(" %"));
}

void TQPFormConfig::btnLogsDirClick() {
  try {
    PageShellOpen(context_, Paths::LogFolder());
  } catch (...) {
    WriteError(MethodPrefix(kConfigClass, "btnLogsDirClick") + CurrentExceptionMessage());
  }
}

void TQPFormConfig::chkCollectEnabledClick() {
  edCollectfolder->setEnabled(chkCollectEnabled->isChecked());
}

// Drops the lists and the acquisition object, leaving the widgets to Qt. A second call finds empty
// members and does nothing, so calling it before the destructor does is harmless.
void TQPFormConfig::FormDestroy() {
  TwainDevices.clear();
  WiaDevices.clear();
  profileImages_.clear();
  imageInput_.reset();
}
