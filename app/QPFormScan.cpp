/*
 * Builds the scanning page and keeps three things in step: the chosen profile, the ten scan
 * parameters shown as pictures, and the settings handed to the scan engine and the thumbnail
 * strip. The default texts of a profile are turned into small integers, which ShowParameter stores
 * in fields and shows on the pickers. A click on a picker or on the profile picture opens one
 * shared drop-down, and the chosen row comes back to OnProfileConfigClick as a numeric tag.
 * ApplyProfileSettings later copies the fields to the engine and the strip. The constructor
 * creates the controls before it calls FormCreate, and FormClose must take its buttons off the
 * strip before deleting it.
 */
#include "app/QPFormScan.h"

#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "app/ControlTag.h"
#include "app/QPFormConfig.h"
#include "foundation/Exception.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/Headers.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLConfigServerCommon.h"
#include "messaging/XMLProfilNum.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <algorithm>

namespace {

// The tool row: one column per tool, its caption on up to two lines under the button.
constexpr int kToolPitch = 74;
constexpr int kToolCaptionHeight = 32;

// The polygon is rounded to whole pixels because a widget mask is a pixel region. A mask does not
// grow or shrink with its widget, so callers build a new one after each change of size.
QRegion RoundedRegion(const QSize& size, int radius) {
  QPainterPath path;
  path.addRoundedRect(QRectF(0, 0, size.width(), size.height()), radius, radius);
  return QRegion(path.toFillPolygon().toPolygon());
}

// The position in this table is the tool number used throughout the page: it indexes ToolButtons,
// serves as the button's tag and selects its picture. Index 9 is the larger validate button, which
// the layout treats apart. Reordering the names means reordering the label table, the pictures and
// the layout list as well.
const char* const kToolNames[11] = {"ButtonZoom",        "ButtonAddScan",  "ButtonAddImage",
                                    "ButtonAddPdf",      "ButtonDetectWhite", "ButtonDelete",
                                    "ButtonRotateD",     "ButtonRotateG",  "ButtonRotate180",
                                    "btnValidate",       "ButtonAddWebcam"};

}  // namespace

// ---- The parameter table -----------------------------------------------------------------

int TQPFormScan::ParameterNlsBase(int k) {
  // Gives the text number of the first value of parameter k, counted from 1 to 10; value v then
  // has text base + v. For k = 4, value 1, that is 110 + 1 = 111. A k outside 1 to 10 would read
  // past the array.
  static const int base[] = {100, 103, 106, 110, 112, 116, 118, 120, 123, 130};
  return base[k - 1];
}
// Each offset is the sum of the value counts before it, so the pictures of all parameters lie end
// to end: 3 + 3 + 4 = 10 for k = 4. The last block starts at 27 and holds 4 pictures, so index 31
// is the first one after the parameters. A change in ParameterValueCount shifts all later offsets
// and that 31.
int TQPFormScan::ParameterImageOffset(int k) {
  static const int offset[] = {0, 3, 6, 10, 12, 16, 18, 20, 23, 27};
  return offset[k - 1];
}
// Values of parameter k run from 0 to this count minus 1. The count limits both the menu built by
// CreateProfilePopups and the tags OnProfileConfigClick accepts; it must stay at 10 or less
// because a tag keeps the value in its last decimal digit.
int TQPFormScan::ParameterValueCount(int k) {
  static const int count[] = {3, 3, 4, 2, 4, 2, 2, 3, 4, 4};
  return count[k - 1];
}

// Gives the text a profile stores for value v, as opposed to the translated caption shown on
// screen. Comparing and saving use this text, so they do not depend on the display language.
QString TQPFormScan::ParameterValueText(int k, int v) {
  switch (k) {
    case 1: return GetConfigNumColorTypeToString(TConfigNumColorType(v));
    case 2: return GetConfigNumResolutionTypeToString(TConfigNumResolutionType(v));
    case 3: return GetConfigNumCleanningTypeToString(TConfigNumCleanningType(v));
    case 4: return GetConfigNumRectoVersoTypeToString(TConfigNumRectoVersoType(v));
    case 5: return GetConfigNumUltrasonTypeToString(TConfigNumUltrasonType(v));
    case 6: return GetConfigNumSourceTypeToString(TConfigNumSourceType(v));
    case 7: return GetConfigNumDeletingTypeToString(TConfigNumDeletingType(v));
    case 8: return GetConfigNumPagesTypeToString(TConfigNumPagesType(v));
    case 9: return GetConfigNumFormatTypeToString(TConfigNumFormatType(v));
    default: return GetConfigNumSplitterTypeToString(TConfigNumSplitterType(v));
  }
}

namespace {
// Goes from the profile's stored text to the integer that the parameter fields and picture offsets
// work with. Parameter 10 is handled by the default branch, as would be any other number outside 1
// to 9.
int ParameterValueOf(int k, const QString& text) {
  switch (k) {
    case 1: return int(GetStringToConfigNumColorType(text));
    case 2: return int(GetStringToConfigNumResolutionType(text));
    case 3: return int(GetStringToConfigNumCleanningType(text));
    case 4: return int(GetStringToConfigNumRectoVersoType(text));
    case 5: return int(GetStringToConfigNumUltrasonType(text));
    case 6: return int(GetStringToConfigNumSourceType(text));
    case 7: return int(GetStringToConfigNumDeletingType(text));
    case 8: return int(GetStringToConfigNumPagesType(text));
    case 9: return int(GetStringToConfigNumSeparatorType(text));
    default: return int(GetStringToConfigNumSplitterType(text));
  }
}
}  // namespace

// Returns a reference, so ShowParameter can assign through it. The order of the pointers is the
// parameter numbering and must match Section and the tables above, or a choice would land in
// another parameter.
int& TQPFormScan::ParameterField(int k) {
  int* fields[] = {&Color, &Resolution, &Cleanning, &RectoVerso, &Ultrason,
                   &Source, &Deleting, &Pages, &Format, &Splitter};
  return *fields[k - 1];
}

// Returns the profile's own section, not a copy, so a default value set through it changes the
// profile in memory.
TXMLConfigNumChoice& TQPFormScan::Section(TXMLConfigNum& p, int k) {
  TXMLConfigNumChoice* sections[] = {&p.Color, &p.Resolution, &p.Cleanning, &p.RectoVerso,
                                     &p.Ultrason, &p.Source, &p.Deleting, &p.Pages,
                                     &p.Format, &p.Splitter};
  return *sections[k - 1];
}

// ---- Creation ------------------------------------------------------------------------------

TQPFormScan::TQPFormScan(const TQPPageContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
  // The controls are created with this page, or a panel on it, as parent, so Qt's parent-child
  // ownership deletes them. Null is stored in ThumbsStrip early because later methods test it to
  // see whether there is a strip.
  setObjectName(QStringLiteral("QPFormScan"));
  resize(1024, 768);
  ThumbsStrip = nullptr;  // made by PrepareThumbsViewer
  btStartScan = new TSTNBCButtonV2(this);
  btStartScan->setObjectName(QStringLiteral("btStartScan"));
  btStartScan->resize(220, 90);
  BtnReturnToOriginalApp = new TSTNBCButtonV2(this);
  BtnReturnToOriginalApp->setObjectName(QStringLiteral("BtnReturnToOriginalApp"));
  BtnReturnToOriginalApp->resize(220, 60);
  BtnReturnToOriginalApp->setVisible(false);
  struct LabelSpec { QLabel** field; const char* name; int tag; };
  // The rows follow the tool numbers of kToolNames, since one loop index reads both. The last
  // number in a row is the text number SetLanguage will look up; two tools carry 52 and so share a
  // caption.
  const LabelSpec specs[] = {
      {&lblZoomImage, "lblZoomImage", 50}, {&lblAddScan, "lblAddScan", 51},
      {&lblAddImage, "lblAddImage", 52},   {&lblAddPdf, "lblAddPdf", 53},
      {&lblDetectWhite, "lblDetectWhite", 54}, {&lblDelete, "lblDelete", 55},
      {&lblRotateD, "lblRotateD", 56},     {&lblRotateG, "lblRotateG", 57},
      {&lblRotate, "lblRotate", 58},       {&lblValidate, "lblValidate", 20},
      {&lblAddWebcam, "lblAddWebcam", 52}};
  for (int t = 0; t < 11; ++t) {
    auto* button = new TLaboImageAdv(this);
    button->setObjectName(QLatin1String(kToolNames[t]));
    // A button's tag is a picture position, whereas a label's tag is a text number. LoadImages and
    // SetLanguage tell the two apart by the control's class.
    SetTag(button, t);
    button->resize(t == 9 ? 96 : 48, t == 9 ? 96 : 48);
    ToolButtons[t] = button;
    QLabel* label = new QLabel(this);
    label->setObjectName(QLatin1String(specs[t].name));
    SetTag(label, specs[t].tag);
    label->resize(t == 9 ? 96 : 64, 16);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    *specs[t].field = label;
  }
  connect(ToolButtons[9], &TImageControl::Click, this, &TQPFormScan::btnValidateClick);
  ButtonSplitA3 = new TLaboImageAdv(this);
  ButtonSplitA3->setObjectName(QStringLiteral("ButtonSplitA3"));
  ButtonSplitA3->resize(48, 48);
  lblSplitA3 = new QLabel(this);
  lblSplitA3->setObjectName(QStringLiteral("lblSplitA3"));
  SetTag(lblSplitA3, 49);
  lblSplitA3->resize(64, 16);
  lblSplitA3->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblSplitA3->setWordWrap(true);

  PanelOptions = new TAdvPanel(this);
  PanelOptions->setObjectName(QStringLiteral("PanelOptions"));
  PanelOptions->resize(800, 120);
  ImageProfile = new TImageControl(PanelOptions);
  ImageProfile->setObjectName(QStringLiteral("ImageProfile"));
  ImageProfile->setGeometry(28, 18, 60, 60);
  ImageProfile->SetStretch(true);
  lblProfileName = new QLabel(PanelOptions);
  lblProfileName->setObjectName(QStringLiteral("lblProfileName"));
  lblProfileName->setGeometry(8, 80, 100, 34);
  lblProfileName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  lblProfileName->setWordWrap(true);
  // Pickers stand 66 pixels apart and are numbered from 1 like the parameters, although the array
  // starts at 0. The lambda captures k by value, so each picker keeps its own number after the
  // loop ends.
  for (int k = 1; k <= kParameters; ++k) {
    auto* picker = new TImageControl(PanelOptions);
    picker->setObjectName(QStringLiteral("ImageParam%1").arg(k));
    picker->setGeometry(120 + (k - 1) * 66, 22, 48, 48);
    picker->SetStretch(true);
    ImageParam[k - 1] = picker;
    connect(picker, &TImageControl::Click, this, [this, k] { ImageParamClick(k); });
  }
  // A caption is 66 pixels wide and starts 9 pixels left of its 48 pixel picker, which centres it:
  // for the first picker, 120 to 168, the caption covers 111 to 177. The tags give text numbers 60
  // to 70, and SetLanguage may replace the first one.
  for (int i = 1; i <= 11; ++i) {
    auto* label = new QLabel(PanelOptions);
    label->setObjectName(QStringLiteral("Label%1").arg(i));
    SetTag(label, 59 + i);
    label->setAlignment(Qt::AlignHCenter);
    // Label1 names the profile; Label2 to Label11 caption the ten pickers.
    if (i == 1)
      label->setGeometry(8, 2, 100, 16);
    else
      label->setGeometry(120 + (i - 2) * 66 - 9, 74, 66, 30);
    label->setWordWrap(true);
    Label[i - 1] = label;
  }
  connect(ImageProfile, &TImageControl::Click, this, &TQPFormScan::ImageProfileClick);
  lblPagesCount = new QLabel(this);
  lblPagesCount->setObjectName(QStringLiteral("lblPagesCount"));
  lblPagesCount->resize(180, 34);
  // The page watches these two controls so that a click beside the pickers or on the counts can
  // close the drop-down; see eventFilter.
  lblPagesCount->installEventFilter(this);
  PanelOptions->installEventFilter(this);

  PanelDeroulant = new QWidget(this);
  PanelDeroulant->setObjectName(QStringLiteral("PanelDeroulant"));
  PanelDeroulant->setAutoFillBackground(true);
  PanelDeroulant->setVisible(false);

  ConnectPageTools();
  ConnectScanButtons();
  // Comes last because FormCreate walks, fills, skins and places the controls created above.
  FormCreate();
}

TQPFormScan::~TQPFormScan() = default;

bool TQPFormScan::Basket() const { return StartMode == smBasket; }

QString TQPFormScan::Text(int number) const { return WriteLanguage(context_.Nls, number); }

// The order matters. ListControls must run before LoadImages and SetLanguage, which go through its
// list, and the page limit must be set before PrepareThumbsViewer copies it to the strip.
// PlaceOnStrip needs the strip if there is one, and FormResize places everything at the end. An
// exception skips the steps after it and is logged, so the constructor still completes.
void TQPFormScan::FormCreate() {
  try {
    PageLimit = 500;
    // File names are appended to this path without a separator, so it has to end with one.
    ImagesFolder = GetImagesDirectory();
    ListControls();
    LoadImages();
    SetLanguage();
    PrepareThumbsViewer();
    ScanFolder = HVKNextDirecotry(DataFolder + QLatin1String(FolderLayout::ScanFolderBase) + QLatin1Char('/'));
    // The folder is created before the engine is told to write there.
    QDir().mkpath(ScanFolder);
    if (context_.Engine) context_.Engine->SetScanDirectory(ScanFolder);
    SetEngineCallbacks();
    SetSkin();
    CurrentProfile = 0;
    PlaceOnStrip();
    FormResize();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "FormCreate") + CurrentExceptionMessage());
  }
}

// The start button lies on top of the thumbnails, so it becomes a child of the strip when there is
// one. Changing the parent hides a Qt widget, hence the show call after each setParent. In host
// call mode the return button appears too and the list of produced files starts empty.
void TQPFormScan::PlaceOnStrip() {
  QWidget* host = ThumbsStrip ? static_cast<QWidget*>(ThumbsStrip) : this;
  btStartScan->setParent(host);
  btStartScan->show();
  if (StartMode == smHostCall) {
    BtnReturnToOriginalApp->setParent(host);
    BtnReturnToOriginalApp->show();
    ProducedFiles.clear();
  }
}

// Collects all descendants, not just direct children, so the labels inside the options panel get
// their texts and skin too. The list is a snapshot of plain pointers: the strip, made later, is
// not in it, nor are the rows of the drop-down.
void TQPFormScan::ListControls() {
  Controls.clear();
  std::function<void(QObject*)> walk = [&](QObject* parent) {
    for (QObject* child : parent->children()) {
      if (auto* w = qobject_cast<QWidget*>(child)) {
        Controls << w;
        walk(w);
      }
    }
  };
  walk(this);
}

// An index outside the loaded list gives an empty pixmap, so callers can pass a computed position
// without checking it first.
QPixmap TQPFormScan::Picture(int position) const {
  return position >= 0 && position < Pictures.size() ? Pictures[position] : QPixmap();
}

void TQPFormScan::SetImagesList() {
  Pictures.clear();
  ImageList.clear();
  for (const QString& name : ScanPictureFiles()) {
    QPixmap picture;
    const QString file = ImagesFolder + name;
    if (!QFile::exists(file))
      WriteError(QStringLiteral("[TQPFormScan.LoadImages] : Cannot find image ") + name);
    else if (!picture.load(file))
      WriteError(QStringLiteral("Error during loading image : ") + name);
    // A picture that is missing or fails to load is logged and still added as an empty entry.
    // Leaving it out would move all later pictures one place forward and break the tags and
    // offsets that point into the list.
    Pictures << picture;
  }
  for (int i = kFirstParameterPicture; i < kFirstProfilePicture + kProfilePictureCount; ++i)
    ImageList << Pictures[i];
}

void TQPFormScan::LoadImages() {
  try {
    SetImagesList();
    for (QWidget* w : Controls) {
      const int tag = TagOf(w);
      if (tag < 0) continue;
      // TLaboImageAdv is itself a TImageControl, so it has to be tested first; otherwise the tool
      // buttons would take the plain branch and get no disabled picture.
      if (auto* button = qobject_cast<TLaboImageAdv*>(w)) {
        // The disabled pictures follow the eleven normal ones in the same order: tool 9 uses
        // pictures 9 and 20. Checking the larger index covers both reads.
        if (tag + 11 >= Pictures.size())
          throw Exception(QStringLiteral("Tag for Timage component %1 is incorrect").arg(w->objectName()));
        button->SetAdvNormalPic(Pictures[tag]);
        button->SetAdvDisabledPic(Pictures[tag + 11]);
      } else if (auto* image = qobject_cast<TImageControl*>(w)) {
        if (tag >= Pictures.size())
          throw Exception(QStringLiteral("Tag for Timage component %1 is incorrect").arg(w->objectName()));
        image->SetPicture(Pictures[tag]);
      }
    }
    auto readFile = [this](const QString& name) {
      QFile file(ImagesFolder + name);
      if (!file.open(QIODevice::ReadOnly)) {
        WriteError(QStringLiteral("[TQPFormScan.LoadImages] : Cannot find image ") + name);
        return QByteArray();
      }
      return file.readAll();
    };
    // These two buttons take the raw file content instead of a pixmap. A file that cannot be
    // opened gives an empty array, and the button then keeps what it had.
    const QByteArray start = readFile(QStringLiteral("Scan_Scanner.png"));
    if (!start.isEmpty()) btStartScan->SetPicture(start);
    const QByteArray back = readFile(QStringLiteral("Scan_ATF_Return.png"));
    if (!back.isEmpty()) BtnReturnToOriginalApp->SetPicture(back);
    ButtonSplitA3->SetAdvNormalPic(QPixmap(ImagesFolder + QStringLiteral("Scan_SplitA3.png")));
    ButtonSplitA3->SetAdvDisabledPic(QPixmap(ImagesFolder + QStringLiteral("Scan_SplitA3_gray.png")));
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "LoadImages") + CurrentExceptionMessage());
  }
}

void TQPFormScan::PrepareThumbsViewer() {
  try {
    // Without a strip model ThumbsStrip stays null, and the page goes on working with the buttons
    // on the page itself.
    if (!context_.Strip) return;
    TThumbsViewer& model = *context_.Strip;
    ThumbsStrip = new TThumbsStrip(model, this);
    ThumbsStrip->setObjectName(QStringLiteral("MainThumbsViewer"));
    ThumbsStrip->setFrameShape(QFrame::NoFrame);
    ThumbsStrip->setGeometry(1, 0, 1020, 630);
    // The strip is created after the other controls and would cover them, so it goes to the bottom
    // of the stack. The geometry above is provisional, as FormResize recomputes it.
    ThumbsStrip->lower();
    model.SetDragDropEnabled(true);
    model.PageLimit = PageLimit;
    auto file = [this](const char* name) { return ImagesFolder + QLatin1String(name); };
    ThumbsStrip->DragImageLeft()->SetPicture(QPixmap(file("Scan_Left128.png")));
    ThumbsStrip->DragImageRight()->SetPicture(QPixmap(file("Scan_Right128.png")));
    model.SetSeparatorFlagImage(file("Scan_ThumbFlagSeparator.png"));
    model.SetAttachmentFlagImage(file("Scan_ThumbFlagAtf.png"));
    model.SetNoFlagImage(file("Scan_ThumbFlagNone.png"));
    model.SetDeleteSmallImage(file("Scan_DeleteMin.png"));
    model.SetDeleteSmallDisabledImage(file("Scan_DeleteMinDis.png"));
    model.SetDeleteLargeImage(file("Scan_DeleteMax.png"));
    model.SetDeleteLargeDisabledImage(file("Scan_DeleteMaxDis.png"));
    ThumbsStrip->installEventFilter(this);
    // In a Qt scroll area mouse events go to the viewport, so a filter on the strip alone would
    // miss presses on the thumbnails.
    ThumbsStrip->viewport()->installEventFilter(this);
    SetViewerCallbacks();
  } catch (...) {
    WriteError(QStringLiteral("[PrepareThumbsViewer] : ") + CurrentExceptionMessage());
  }
}

// ---- Texts and skin ------------------------------------------------------------------------

void TQPFormScan::SetLanguage() {
  try {
    // The heading over the profile has a different text in each mode. Its tag has to be changed
    // before the loop below turns tags into texts.
    SetTag(Label[0], Basket() ? 60 : 600);
    for (QWidget* w : Controls) {
      const int tag = TagOf(w);
      if (tag < 0) continue;
      if (auto* label = qobject_cast<QLabel*>(w)) label->setText(Text(tag));
    }
    btStartScan->SetTitleCaption(Text(2));
    BtnReturnToOriginalApp->SetTitleCaption(Text(10));
    UpdatePagesCount();
    // The value menus hold translated captions and are rebuilt in the new language. The profile
    // menu is kept, because its captions come from the profiles or the configuration page.
    ClearProfileMenus(true);
    CreateProfilePopups();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "SetLanguage") + CurrentExceptionMessage());
  }
}

void TQPFormScan::SetSkin() {
  try {
    if (!context_.Skin) return;
    const TModuleSkin& skin = *context_.Skin;
    for (QWidget* w : Controls) {
      if (auto* label = qobject_cast<QLabel*>(w))
        ApplyToLabel(skin, *label);
      else if (auto* button = qobject_cast<TSTNBCButtonV2*>(w))
        ApplyToSTNBCButton(skin, *button);
    }
    ApplyToSTNBCButton(skin, *btStartScan);
    ApplyToSTNBCButton(skin, *BtnReturnToOriginalApp);
    QPalette p = palette();
    p.setColor(QPalette::Window, ColorToQColor(skin.StrToColor(skin.Skin->Background().Color())));
    setPalette(p);
    setAutoFillBackground(true);
    // The options panel is skinned first, because the drop-down then copies the resulting colour
    // and so looks like a part of it.
    ApplyToAdvPanel(skin, *PanelOptions);
    QPalette dp = PanelDeroulant->palette();
    dp.setColor(QPalette::Window, ColorToQColor(PanelOptions->Props().Color));
    PanelDeroulant->setPalette(dp);
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "SetSkin") + CurrentExceptionMessage());
  }
}

// ---- Profiles -----------------------------------------------------------------------------

TXMLConfigNum* TQPFormScan::CurrentConfigNum() {
  // Returns a pointer into the shared profile list, or null when there is no list or
  // CurrentProfile is out of range. Callers have to test for null, and the pointer should not be
  // kept across changes to the list.
  if (!context_.ProfilNum) return nullptr;
  TConfigNumList& list = context_.ProfilNum->ConfigNumList;
  if (CurrentProfile < 0 || CurrentProfile >= list.Count()) return nullptr;
  return &list.GetItem(CurrentProfile);
}

// The configuration row is the last character of the scanner name, from 1 to 5: a name ending in 3
// gives row 3. An empty name yields a null character, which is below '1', so it throws like any
// other unsuitable ending.
int TQPFormScan::ScannerRow(TXMLConfigNum& profile) {
  const QString scanner = profile.Information.GetScanner();
  const QChar last = scanner.isEmpty() ? QChar() : scanner.back();
  if (last < QLatin1Char('1') || last > QLatin1Char('5'))
    throw Exception(QStringLiteral("Scanner \"%1\" names no scanner row").arg(scanner));
  return last.unicode() - '0';
}

// Finds a control of the configuration page by its base name plus the row number, for example
// edtLabel and 2 for edtLabel2. It throws when the page, the name or the expected type is missing,
// so callers can use the result without a null test.
template <class T>
T* TQPFormScan::RowControl(const char* name, int row) const {
  if (!context_.Config) throw Exception(QStringLiteral("No configuration page"));
  T* control = context_.Config->findChild<T*>(QLatin1String(name) + QString::number(row));
  if (!control) throw Exception(QStringLiteral("%1%2 not found").arg(QLatin1String(name)).arg(row));
  return control;
}

// Picture 0 stands in when nothing is selected, where the combo box reports -1, and also when the
// control cannot be found. A missing picture therefore does not stop a menu from being built.
int TQPFormScan::RowPicture(int row) const {
  try {
    return std::max(0, RowControl<QComboBox>("ImagePicker", row)->currentIndex());
  } catch (...) {
    return 0;
  }
}

// The label typed by the user wins; with an empty one the row is named after its selected scanner.
// Missing controls throw here, unlike in RowPicture.
QString TQPFormScan::RowCaption(int row) const {
  const QString label = RowControl<QLineEdit>("edtLabel", row)->text();
  return label.isEmpty() ? RowControl<QComboBox>("cmbListTwain", row)->currentText() : label;
}

// Takes the same index as a menu item, counted from the first parameter picture, so profile
// pictures are passed as 31 and up.
void TQPFormScan::ShowProfilePicture(int imageIndex) {
  ImageProfile->SetPicture(Picture(kFirstParameterPicture + imageIndex));
}

// A rebuild discards the menus and reads the profile again, so it takes precedence when both flags
// are set. A refresh just updates captions and pictures of the existing profile items and leaves
// the parameters alone.
void TQPFormScan::PrepareScanPage(bool rebuild, bool refresh) {
  if (rebuild) {
    ClearProfileMenus(false);
    CreateProfileMenu();
    InitProfileUI();
  } else if (refresh) {
    UpdateProfileMenu();
  }
}

// The value menus are refilled before the buttons are updated, because basket mode then removes
// the values its profile does not offer.
void TQPFormScan::InitProfileUI() {
  CreateProfilePopups();
  if (Basket())
    UpdateProfileBoutons();
  else
    UpdateLocalProfileBoutons();
}

// The panel is hidden first, which also drops panelMenu_, the pointer to one of the menus emptied
// here. With keep set the profile menu survives.
void TQPFormScan::ClearProfileMenus(bool keep) {
  HidePanelDeroulant();
  for (TProfileMenu& menu : Popup) menu.clear();
  if (!keep) PopupConfig.clear();
}

// Fills each value menu completely. An item's tag is ten times the parameter number plus the
// value, so value 2 of parameter 3 has text 108, picture 8 and tag 32.
void TQPFormScan::CreateProfilePopups() {
  for (int k = 1; k <= kParameters; ++k) {
    TProfileMenu& menu = Popup[k - 1];
    menu.clear();
    for (int i = 0; i < ParameterValueCount(k); ++i)
      menu << TProfileMenuItem{Text(ParameterNlsBase(k) + i), ParameterImageOffset(k) + i, 10 * k + i,
                               TMenuItemKind::Parameter};
  }
  if (PageArguments(context_).size() == 2) {
    // Host mode with a format: only that format can be chosen.
    Popup[8].clear();
    try {
      TXMLConfigNum* profile = CurrentConfigNum();
      if (!profile) throw Exception(QStringLiteral("No current profile"));
      const int v = ParameterValueOf(9, profile->Format.GetDefaultValue());
      // The numbers are the entries of parameter 9 in the tables above: first text 123, first
      // picture 23 and tags from 90. Value 1 gives text 124, picture 24 and tag 91, the same item
      // the full menu would contain.
      Popup[8] << TProfileMenuItem{Text(123 + v), 23 + v, 90 + v, TMenuItemKind::Parameter};
    } catch (...) {
      WriteError(MethodPrefix(kScanFormClass, "CreateProfilePopups") + CurrentExceptionMessage());
    }
  }
}

// A profile item's tag is its position in the profile list, and its picture index starts at 31,
// after the parameter pictures. Basket mode lists the available profiles; otherwise there are five
// items, one per configuration row.
void TQPFormScan::CreateProfileMenu() {
  try {
    PopupConfig.clear();
    if (Basket()) {
      if (!context_.ProfilNum) throw Exception(QStringLiteral("No profile set"));
      TConfigNumList& list = context_.ProfilNum->ConfigNumList;
      for (int i = 0; i < list.Count(); ++i) {
        TXMLConfigNum& profile = list.GetItem(i);
        QString caption = profile.Information.GetLabel_();
        // A label made of blanks counts as empty, and the profile's name is shown instead.
        if (caption.trimmed().isEmpty()) caption = profile.Information.GetName();
        int picture = 0;
        try {
          picture = RowPicture(ScannerRow(profile));
        } catch (...) {
        }
        PopupConfig << TProfileMenuItem{caption, 31 + picture, i, TMenuItemKind::Profile};
      }
      if (!PopupConfig.isEmpty()) lblProfileName->setText(PopupConfig[0].Caption);
    } else {
      for (int n = 1; n <= 5; ++n)
        PopupConfig << TProfileMenuItem{RowCaption(n), 31 + RowPicture(n), n - 1, TMenuItemKind::Profile};
      // Selecting the current item again loads its parameters into the pickers, as a click on it
      // would. The loop ends right after the match.
      for (const TProfileMenuItem& item : PopupConfig)
        if (item.Tag == CurrentProfile) {
          OnProfileConfigClick(item.Tag, item.Kind);
          break;
        }
    }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "CreateProfileMenu") + CurrentExceptionMessage());
  }
}

// Changes the existing items in place, so tags and selection stay valid. In basket mode, an item
// whose position is no longer in the list is skipped, and a profile without a usable scanner row
// keeps its previous picture.
void TQPFormScan::UpdateProfileMenu() {
  try {
    for (TProfileMenuItem& item : PopupConfig) {
      if (Basket()) {
        if (!context_.ProfilNum || item.Tag >= context_.ProfilNum->ConfigNumList.Count()) continue;
        TXMLConfigNum& profile = context_.ProfilNum->ConfigNumList.GetItem(item.Tag);
        item.Caption = profile.Information.GetLabel_();
        if (item.Caption.trimmed().isEmpty()) item.Caption = profile.Information.GetName();
        try {
          item.ImageIndex = 31 + RowPicture(ScannerRow(profile));
        } catch (...) {
        }
      } else {
        // Tags count from 0 but configuration rows from 1, so item 0 reads row 1.
        item.Caption = RowCaption(item.Tag + 1);
        item.ImageIndex = 31 + RowPicture(item.Tag + 1);
      }
    }
    for (const TProfileMenuItem& item : PopupConfig)
      if (item.Tag == CurrentProfile) {
        lblProfileName->setText(item.Caption);
        ShowProfilePicture(item.ImageIndex);
      }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "UpdateProfileMenu") + CurrentExceptionMessage());
  }
}

// Sets the field and the picture together so that what the user sees is what ApplyProfileSettings
// will use. Parameter 5 with value 2 shows picture 12 + 2 = 14 of the parameter block.
void TQPFormScan::ShowParameter(int k, int value) {
  ParameterField(k) = value;
  ImageParam[k - 1]->SetPicture(Picture(kFirstParameterPicture + ParameterImageOffset(k) + value));
}

// Formats 0 and 1 show the flag icons and leave the pages picker free; higher ones hide the icons
// and lock pages at 0. Tag 80 means parameter 8, value 0, and goes through the normal click path,
// so a local profile and the page count are updated too. This does not loop, because parameter 8
// does not call this rule again.
void TQPFormScan::ApplyFormatRule() {
  if (context_.Strip) {
    context_.Strip->ShowFlagIcons = Format < 2;
    if (Format < 2)
      context_.Strip->ShowAllFlagIcons();
    else
      context_.Strip->HideFlagIcons();
  }
  if (Format >= 2) OnProfileConfigClick(80, TMenuItemKind::Parameter);
  ImageParam[7]->setEnabled(Format < 2);
}

// Reads the choice back from the properties put on a drop-down row. A sender without a Kind
// property is treated as a parameter.
void TQPFormScan::OnProfileConfigClick(QObject* sender) {
  if (!sender) return;
  const QVariant kind = sender->property("Kind");
  OnProfileConfigClick(TagOf(sender), kind.isValid() && kind.toInt() == int(TMenuItemKind::Profile)
                                          ? TMenuItemKind::Profile
                                          : TMenuItemKind::Parameter);
}

// Both kinds of choice end here, whether they come from a click or from code. Profile tags are
// list positions and can equal parameter tags, so the kind must be tested before the tag is split.
void TQPFormScan::OnProfileConfigClick(int t, TMenuItemKind kind) {
  try {
    // The panel is hidden but its rows are not deleted: the row whose click is being handled is
    // still in use on the call stack. PreparePanelDeroulant deletes them at the next opening.
    HidePanelDeroulant();
    if (kind == TMenuItemKind::Profile) {
      CurrentProfile = t;
      if (Basket()) {
        TXMLConfigNum* profile = CurrentConfigNum();
        if (!profile) throw Exception(QStringLiteral("No profile %1").arg(t));
        for (const TProfileMenuItem& item : PopupConfig)
          if (item.Tag == t) ShowProfilePicture(item.ImageIndex);
        // The previous profile may have removed values from the menus, so they are refilled before
        // the new profile filters them. Without this the choices would shrink with each change of
        // profile.
        ClearProfileMenus(true);
        InitProfileUI();
      } else {
        int picture = -1;
        try {
          picture = RowControl<QComboBox>("ImagePicker", t + 1)->currentIndex();
        } catch (...) {
        }
        ShowProfilePicture(31 + std::max(0, picture));
        for (const TProfileMenuItem& item : PopupConfig)
          if (item.Tag == t) lblProfileName->setText(item.Caption);
        UpdateLocalProfileBoutons();
      }
      return;
    }
    // Tags 10 to 109 cover parameters 1 to 10. Tag 103 gives k = 10 and value 3, which is
    // accepted; tag 29 gives k = 2 and value 9, which is ignored because that parameter has three
    // values.
    if (t < 10 || t > 109) return;
    const int k = t / 10;
    const int value = t % 10;
    if (value >= ParameterValueCount(k)) return;
    ShowParameter(k, value);
    // Outside basket mode the choice becomes the profile's new default, stored as text. In basket
    // mode it changes the page's fields and leaves the profile as it was.
    if (!Basket()) {
      TXMLConfigNum* profile = CurrentConfigNum();
      if (!profile) throw Exception(QStringLiteral("No current profile"));
      Section(*profile, k).SetDefaultValue_(ParameterValueText(k, value));
    }
    if (k == 8) UpdatePagesCount();
    if (k == 9) ApplyFormatRule();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "OnProfileConfigClick") + CurrentExceptionMessage());
  }
}

void TQPFormScan::UpdateProfileBoutons() {
  try {
    TXMLConfigNum* profile = CurrentConfigNum();
    if (!profile) throw Exception(QStringLiteral("No profile %1").arg(CurrentProfile));
    for (const TProfileMenuItem& item : PopupConfig)
      if (item.Tag == CurrentProfile) {
        lblProfileName->setText(item.Caption);
        ShowProfilePicture(item.ImageIndex);
      }
    for (int k = 1; k <= kParameters; ++k) {
      TXMLConfigNumChoice& section = Section(*profile, k);
      const QString defaultText = section.GetDefaultValue();
      const QStringList values = section.GetValueList();
      TProfileMenu& menu = Popup[k - 1];
      // Going from the end keeps the remaining indexes valid while items are removed. A value
      // stays if the profile lists it or has it as default, ignoring case, so the current choice
      // is still on offer even when the list omits it.
      for (int i = menu.size() - 1; i >= 0; --i) {
        const QString text = ParameterValueText(k, menu[i].Tag % 10);
        const bool listed = values.contains(text, Qt::CaseInsensitive) ||
                            text.compare(defaultText, Qt::CaseInsensitive) == 0;
        if (!listed) menu.removeAt(i);
      }
      ShowParameter(k, ParameterValueOf(k, defaultText));
    }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "UpdateProfileBoutons") + CurrentExceptionMessage());
  }
}

// Local profiles do not restrict the menus, so this loads the defaults into the pickers and
// removes nothing. The format rule comes after the loop because it may override the pages value
// just loaded.
void TQPFormScan::UpdateLocalProfileBoutons() {
  try {
    for (const TProfileMenuItem& item : PopupConfig)
      if (item.Tag == CurrentProfile) {
        lblProfileName->setText(item.Caption);
        ShowProfilePicture(item.ImageIndex);
      }
    TXMLConfigNum* profile = CurrentConfigNum();
    if (!profile) return;
    for (int k = 1; k <= kParameters; ++k)
      ShowParameter(k, ParameterValueOf(k, Section(*profile, k).GetDefaultValue()));
    ApplyFormatRule();
  } catch (...) {
  }
}

// ---- Applying the profile ------------------------------------------------------------------

void TQPFormScan::ApplyProfileSettings(bool forScan) {
  // Copies the page's fields to the engine and the strip, then adds what depends on the scanner's
  // configuration row. An exception is logged and leaves the settings made up to then in place, so
  // without a usable profile the later ones keep their old values.
  try {
    TScanEngineV5* engine = context_.Engine;
    TThumbsViewer* strip = context_.Strip;
    if (!engine || !strip) throw Exception(QStringLiteral("No scan engine or strip"));
    engine->ColorMode = Color;
    // Resolution is a step, not a density: 0, 1 and 2 give 100, 200 and 300 dpi, the same in both
    // directions.
    engine->XDpi = engine->YDpi = Resolution * 100 + 100;
    engine->Duplex = RectoVerso == 1;
    engine->Feeder = Source == 0;
    engine->UltrasonLevel = Ultrason;
    strip->BarcodeMode = quint8(Splitter);
    strip->CleanEnabled = Cleanning != 0;
    // Levels rise in steps of five: Cleanning 3 gives 15, while 0 also turns cleaning off in the
    // line above.
    strip->CleanLevel = Cleanning * 5;
    strip->BlankTest = Deleting == 1;
    strip->ColorMode = Color;
    // For a single-sided scan a Pages value of 1 is passed on as 0; with duplex, or when forScan
    // is false, it stays 1. The test reads the engine's Duplex, so that has to be assigned
    // earlier.
    strip->SplitMode = (Pages == 1 && !engine->Duplex && forScan) ? 0 : Pages;
    strip->ShowFlagIcons = Format < 2;

    int row = 0;
    TXMLConfigNum* profile = CurrentConfigNum();
    if (!profile) throw Exception(QStringLiteral("No profile %1").arg(CurrentProfile));
    row = ScannerRow(*profile);
    strip->CropEnabled = RowControl<QCheckBox>("cbCrop", row)->isChecked();
    strip->CropTolerance = 2;
    // Several drawing threads are used just for a scan with high volume ticked for this scanner.
    // In all other cases the count goes back to one, which also undoes an earlier high-volume
    // setting.
    if (RowControl<QCheckBox>("cbHighVolume", row)->isChecked() && forScan)
      SetThumbThreadCount();
    else
      strip->InitDrawThreadscount(1);
    // Basket profiles carry their own quality, brightness and pixel limits; local ones take them
    // from the configuration page. There brightness runs against the slider, so position 30 gives
    // 70, and the pixel slider counts tenths, so 25 gives 2.5.
    if (Basket()) {
      strip->JpegQuality = profile->Format.GetJpegCompression();
      strip->Brightness = profile->Deleting.GetBrightness();
      strip->PixelLimit = profile->Deleting.GetPixel();
    } else {
      if (!context_.Config) throw Exception(QStringLiteral("No configuration page"));
      strip->JpegQuality = context_.Config->JpegQuality();
      strip->Brightness = 100 - context_.Config->AdvTrackBar1->value();
      strip->PixelLimit = context_.Config->AdvTrackBar2->value() / 10.0;
    }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "ApplyProfileSettings") + CurrentExceptionMessage());
  }
}

// One processor is left for other work from three upwards: 4 processors give 3 threads and 8 give
// 7. With one or two there is a single thread.
void TQPFormScan::SetThumbThreadCount() {
  const int processors = PageProcessorCount(context_);
  // The masks 0xF and 0xFF name every processor of 4- and 8-processor machines: nothing
  // to restrict.
  if (context_.Strip) context_.Strip->InitDrawThreadscount(processors < 3 ? 1 : processors - 1);
}

// ---- Drop-down panel -----------------------------------------------------------------------

void TQPFormScan::HidePanelDeroulant() {
  // Resets panelMenu_ along with the panel, so that it does not keep pointing to a menu that may
  // be emptied or refilled next.
  if (PanelDeroulant) PanelDeroulant->setVisible(false);
  panelMenu_ = nullptr;
}

// The caller sets the panel's width first; the height follows from the number of items. Old rows
// are deleted and new ones made at each opening, because the menus may have changed in between.
// Errors are thrown on with a prefix for the click handler to log.
void TQPFormScan::PreparePanelDeroulant(const TProfileMenu& menu) {
  try {
    for (QWidget* child : PanelDeroulant->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
      delete child;
    PanelDeroulant->resize(PanelDeroulant->width(), 60 * int(menu.size()) + 42);
    QList<QLabel*> labels;
    for (int i = 0; i < menu.size(); ++i) {
      const TProfileMenuItem& item = menu[i];
      auto* image = new TImageControl(PanelDeroulant);
      image->setObjectName(QStringLiteral("DropImage%1").arg(i));
      image->setAttribute(Qt::WA_TranslucentBackground);
      image->setGeometry(21, i * 63 + 21, 48, 48);
      image->SetStretch(true);
      image->SetPicture(Picture(kFirstParameterPicture + item.ImageIndex));
      auto* label = new QLabel(item.Caption, PanelDeroulant);
      label->setObjectName(QStringLiteral("DropLabel%1").arg(i));
      label->setGeometry(75, i * 63 + 40, std::max(10, PanelDeroulant->width() - 75), 18);
      if (context_.Skin) ApplyToLabel(*context_.Skin, *label);
      // Picture and caption carry the same tag and kind, so a click on either makes the same
      // choice. The picture reports through its Click signal and the label through the event
      // filter.
      for (QWidget* w : std::initializer_list<QWidget*>{image, label}) {
        SetTag(w, item.Tag);
        w->setProperty("Kind", int(item.Kind));
        w->show();
      }
      connect(image, &TImageControl::Click, this, [this, image] { OnProfileConfigClick(image); });
      label->installEventFilter(this);
      labels << label;
    }
    // The panel widens to its longest caption ("Separator and attachment sheets"), keeping
    // the picture's margin on the right too.
    int widest = 0;
    for (QLabel* label : labels) widest = std::max(widest, label->sizeHint().width());
    // A caption starts at 75, after the picture, and 21 pixels are kept free on its right. On a
    // panel 199 wide a caption of up to 103 pixels fits; one of 150 widens it to 246.
    const int needed = 75 + widest + 21;
    if (needed > PanelDeroulant->width()) {
      PanelDeroulant->resize(needed, PanelDeroulant->height());
      for (QLabel* label : labels) label->resize(needed - 75, label->height());
    }
    panelMenu_ = &menu;
  } catch (...) {
    throw Exception(QStringLiteral("[TQPFormScan.PreparePanelDeroulant] : ") + CurrentExceptionMessage());
  }
}

void TQPFormScan::PlacePanelDeroulant(int left, int top) {
  // A panel widened for its captions stays inside the page: the last pickers sit near its
  // right edge.
  left = std::max(0, std::min(left, width() - PanelDeroulant->width()));
  PanelDeroulant->move(left, top);
}

// Works as a toggle: while the drop-down is open a click just closes it, even when it was opened
// by another picker.
void TQPFormScan::ImageParamClick(int k) {
  try {
    if (!PanelDeroulant->isHidden()) {
      HidePanelDeroulant();
      return;
    }
    PanelDeroulant->resize(k == 9 ? 154 : 199, PanelDeroulant->height());
    PreparePanelDeroulant(Popup[k - 1]);
    QWidget* picker = ImageParam[k - 1];
    // The drop-down opens upwards and overlaps the options panel by 10 pixels. Its pictures start
    // 21 pixels inside it, so subtracting 21 lines them up with the clicked picker unless the page
    // edge forces a shift. Height, position and mask depend on the final size, so the rows must be
    // prepared first.
    PlacePanelDeroulant(PanelOptions->x() + picker->x() - 21, PanelOptions->y() - PanelDeroulant->height() + 10);
    PanelDeroulant->setMask(RoundedRegion(PanelDeroulant->size(), 20));
    PanelDeroulant->show();
    PanelDeroulant->raise();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "ImageParamClick") + CurrentExceptionMessage());
  }
}

void TQPFormScan::ImageProfileClick() {
  try {
    if (!PanelDeroulant->isHidden()) {
      HidePanelDeroulant();
      return;
    }
    // The profile menu starts wider than the parameter menus, and preparing it can widen it
    // further for long names.
    PanelDeroulant->resize(265, PanelDeroulant->height());
    PreparePanelDeroulant(PopupConfig);
    PlacePanelDeroulant(PanelOptions->x() + ImageProfile->x() - 18, PanelOptions->y() - PanelDeroulant->height() + 13);
    PanelDeroulant->setMask(RoundedRegion(PanelDeroulant->size(), 20));
    PanelDeroulant->show();
    PanelDeroulant->raise();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "ImageProfileClick") + CurrentExceptionMessage());
  }
}

// True for the controls whose own click handler opens or closes the drop-down. Closing it again on
// the same release would undo that.
bool TQPFormScan::OpensPanel(const QWidget* control) const {
  if (!control) return false;
  if (control == ImageProfile) return true;
  return std::find(ImageParam.begin(), ImageParam.end(), control) != ImageParam.end();
}

bool TQPFormScan::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    if (watched->parent() == PanelDeroulant && qobject_cast<QLabel*>(watched)) {
      OnProfileConfigClick(watched);
      // The release is consumed here so that it does not travel on to the page and get handled a
      // second time.
      return true;
    }
    // A picker's release reaches its panel after the picker opened the drop-down: that
    // click must not close it again.
    if (watched == PanelOptions) {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (!OpensPanel(PanelOptions->childAt(mouse->position().toPoint()))) HidePanelDeroulant();
    } else if (watched == lblPagesCount) {
      // Closing the panel does not consume the event, so the clicked control still reacts as
      // usual.
      HidePanelDeroulant();
    }
  } else if (event->type() == QEvent::MouseButtonPress && ThumbsStrip &&
             (watched == ThumbsStrip || watched == ThumbsStrip->viewport())) {
    HidePanelDeroulant();
  }
  return QWidget::eventFilter(watched, event);
}

void TQPFormScan::mouseReleaseEvent(QMouseEvent* event) {
  // Releases that children left unhandled come here too: only those on the page itself,
  // or on a control that does not open the drop-down, close it.
  if (!OpensPanel(childAt(event->position().toPoint()))) HidePanelDeroulant();
  QWidget::mouseReleaseEvent(event);
}

// ---- Page life -----------------------------------------------------------------------------

void TQPFormScan::FormShow() {
  PanelOptions->setMask(RoundedRegion(PanelOptions->size(), 20));
  // The collect folder is watched while the page is shown in basket mode.
  collectWanted_ = Basket();
  if (collectWanted_) TimerCollect->start();
}

void TQPFormScan::FormHide() {
  collectWanted_ = false;
  TimerCollect->stop();
}

// Produced files are saved before anything is taken down. If that throws, the error is logged and
// the menus and the strip stay as they are.
void TQPFormScan::FormClose() {
  try {
    SaveProducedFilesAtClose();
    ClearProfileMenus(false);
    if (ThumbsStrip) {
      // Deleting the strip deletes its children, so both buttons return to the page first.
      // Otherwise their pointers would dangle. Setting ThumbsStrip to null then tells the layout
      // and the event filter that there is no strip.
      btStartScan->setParent(this);
      BtnReturnToOriginalApp->setParent(this);
      delete ThumbsStrip;
      ThumbsStrip = nullptr;
    }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "FormClose") + CurrentExceptionMessage());
  }
}

void TQPFormScan::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Qt holds back the resize event of a widget that has not been shown, so the resize at the start
  // of the constructor does not get here before the controls exist. FormCreate does the first
  // layout by calling FormResize directly.
  FormResize();
}

// On a 1024 by 768 page the validate button lands at 912, 648 and the options panel at 56, 646.
// Captions then start at 610, tools at 560, and the strip is 1020 by 554. Each position is derived
// from the one before, so the order of the steps matters.
void TQPFormScan::FormResize() {
  const int w = width(), h = height();
  // From the bottom up: the options panel 2 pixels above the page's bottom, the tool row
  // with its captions above it, the strip above the tools. Validate stands at the bottom
  // right, beside the options panel.
  TLaboImageAdv* validate = ToolButtons[9];
  validate->move(w - validate->width() - 16, h - validate->height() - 24);
  lblValidate->setGeometry(validate->x(), validate->y() + validate->height() + 2, validate->width(),
                           kToolCaptionHeight / 2);
  // The panel takes the room left of the validate button, between 200 and 800 pixels wide, and is
  // centred in it.
  PanelOptions->resize(std::min(800, std::max(200, validate->x() - 20)), 120);
  PanelOptions->move(std::max(0, (validate->x() - PanelOptions->width()) / 2), h - PanelOptions->height() - 2);
  PanelOptions->setMask(RoundedRegion(PanelOptions->size(), 20));
  const int captionTop = PanelOptions->y() - 4 - kToolCaptionHeight;
  const int toolTop = captionTop - 2 - 48;
  if (ThumbsStrip) ThumbsStrip->setGeometry(1, 0, std::max(0, w - 4), std::max(0, toolTop - 6));
  // The tools in one row ending above Validate, each caption under its own button.
  QLabel* labels[] = {lblZoomImage, lblAddScan, lblAddImage, lblAddPdf, lblDetectWhite, lblDelete,
                      lblRotateD, lblRotateG, lblRotate, nullptr, lblAddWebcam};
  // Columns are filled from right to left, each place call moving x by 74. Tool 10 is rightmost
  // and the split button leftmost; tool 9 is left out because it was placed above, which is why
  // its label entry is null.
  int x = w - 16;
  auto place = [&](QWidget* button, QLabel* label) {
    x -= kToolPitch;
    button->move(x + (kToolPitch - button->width()) / 2, toolTop);
    label->setGeometry(x + 1, captionTop, kToolPitch - 2, kToolCaptionHeight);
  };
  for (int t : {10, 8, 7, 6, 5, 4, 3, 2, 1, 0}) place(ToolButtons[t], labels[t]);
  place(ButtonSplitA3, lblSplitA3);
  // The counts fill what is left of the row on the left.
  lblPagesCount->setGeometry(8, toolTop, std::max(40, x - 16), 48);
  if (ThumbsStrip) {
    // These positions are relative to the strip, the buttons' parent, so they are set after the
    // strip has its new size.
    btStartScan->move((ThumbsStrip->width() - btStartScan->width()) / 2,
                      (ThumbsStrip->height() - btStartScan->height()) / 2);
    BtnReturnToOriginalApp->move(btStartScan->x() + 40, btStartScan->y() + btStartScan->height() + 10);
  }
  // The drop-down was placed by the old layout and would no longer sit over its picker, so it is
  // closed.
  HidePanelDeroulant();
}
