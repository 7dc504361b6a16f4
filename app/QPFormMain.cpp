/*
 * Builds and runs the frameless main window: a caption bar laid out by hand above a stack holding
 * the configuration, indexing and scan pages. Construction makes the widgets, then the shared
 * objects, then the pages, which receive raw pointers to those objects through a context refilled
 * before each one is created. In basket mode a background sender is started as well. Closing
 * passes through FormClose, which may postpone the request, hide the window to the tray until work
 * is done, or tear everything down in a fixed order. The progress widgets double as the stored
 * state of documents in production.
 */
#include "app/QPFormMain.h"

#include "acquisition/ThumbsViewer.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "app/AppHeaders.h"
#include "app/GlobalServices.h"
#include "app/NotifyPopup.h"
#include "app/ProgramBlock.h"
#include "app/QPFormConfig.h"
#include "app/QPFormScan.h"
#include "app/TQPIndexingForm.h"
#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "foundation/FormatDateTime.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/HVKStrings.h"
#include "foundation/HVKSystem.h"
#include "foundation/Headers.h"
#include "foundation/ModuleSkin.h"
#include "foundation/Synchronize.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvProgressBar.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/PlatformColor.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"
#include "messaging/BasketCommunication.h"
#include "messaging/BasketLocalConfig.h"
#include "messaging/BasketMiddleWareClient.h"
#include "messaging/BasketSharedMemory.h"
#include "messaging/XMLProfilNum.h"
#include "output/ZdocQueue.h"
#include "output/ZdocSenderThread.h"
#include "platform/paths/Paths.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QSizeGrip>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTimer>
#include <utility>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
constexpr const char* kMainClass = "TQPFormMain";
// Upper bound in milliseconds, here 30 seconds, on how long EndSender keeps pumping events while
// the sender thread winds down.
constexpr int kSenderEndLimitMs = 30000;

// An ampersand in an action's text marks a mnemonic, so it is stripped before the text serves as a
// language code: "&EN" gives "EN". The removal works on a copy, and the menu keeps its text.
QString ItemLanguage(const QAction* item) { return item->text().remove(QLatin1Char('&')); }
}  // namespace

// ---- Construction ----------------------------------------------------------------------------

TQPFormMain::TQPFormMain(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("QPFormMain"));
  // The widgets must exist before FormCreate, which fills in their texts and pictures. FormCreate
  // catches its own exceptions, so a failed start-up still yields a constructed window.
  BuildControls();
  CreateParams();
  FormCreate();
}

TQPFormMain::~TQPFormMain() {
  // The sender may outlive the window: it must not call back into it.
  if (TGlobalObjects* globals = GlobalObjects())
    if (globals->ZdocSender) globals->ZdocSender->SetOnSendCycleDone(nullptr);
}

// Creates the widgets without their translated texts and mostly without positions: SetLanguage
// supplies the former and FormResize the latter. Each one has a Qt parent, which owns and deletes
// it.
void TQPFormMain::BuildControls() {
  setMinimumSize(kMinWidth, kMinHeight);
  resize(kMinWidth, kMinHeight);

  AdvToolBarOfficeStyler1 = new TAdvToolBarOfficeStyler(this);
  AdvToolBarPager1 = new TAdvToolBarPager(this);
  AdvToolBarPager1->setObjectName(QStringLiteral("AdvToolBarPager1"));
  AdvToolBarPager1->SetToolBarStyler(AdvToolBarOfficeStyler1);
  AdvPage1 = AdvToolBarPager1->Page();
  AdvPage1->setObjectName(QStringLiteral("AdvPage1"));
  PageHost = new QStackedWidget(AdvPage1);
  PageHost->setObjectName(QStringLiteral("PageHost"));
  // Docked alClient: the host fills the page whatever resizes it.
  auto* dock = new QVBoxLayout(AdvPage1);
  dock->setContentsMargins(0, 0, 0, 0);
  dock->addWidget(PageHost);

  // The caption items are children of the pager. It sits at the window's origin, so the
  // coordinates computed in FormResize are the same in both.
  QWidget* bar = AdvToolBarPager1;
  LaboImageAdv1 = new TLaboImageAdv(bar);
  LaboImageAdv1->setObjectName(QStringLiteral("LaboImageAdv1"));
  LaboImageAdv1->setGeometry(4, 1, 24, 24);
  LaboImageAdv1->SetStretch(true);
  lbVersion = new QLabel(bar);
  lbVersion->setObjectName(QStringLiteral("lbVersion"));
  lbBasketName = new QLabel(bar);
  lbBasketName->setObjectName(QStringLiteral("lbBasketName"));
  lbBasketName->setAlignment(Qt::AlignCenter);
  AdvProgressBar1 = new TAdvProgressBar(bar);
  AdvProgressBar1->setObjectName(QStringLiteral("AdvProgressBar1"));
  AdvProgressBar1->setVisible(false);
  // Its maximum is the count of documents in progress: none yet.
  AdvProgressBar1->SetMax(0);
  AdvProgressBar1->SetPosition(0);
  lbDocsProcessing = new QLabel(bar);
  lbDocsProcessing->setObjectName(QStringLiteral("lbDocsProcessing"));
  lbDocsProcessing->setVisible(false);
  ProgressBarWaiting = new TAdvProgressBar(bar);
  ProgressBarWaiting->setObjectName(QStringLiteral("ProgressBarWaiting"));
  ProgressBarWaiting->setVisible(false);
  lbAcquiring = new QLabel(bar);
  lbAcquiring->setObjectName(QStringLiteral("lbAcquiring"));
  lbAcquiring->setVisible(false);
  ImgWarningError = new TLaboImageAdv(bar);
  ImgWarningError->setObjectName(QStringLiteral("ImgWarningError"));
  ImgWarningError->SetStretch(true);
  ImgWarningError->setVisible(false);
  btnAide = new TAdvGlowButton(bar);
  btnAide->setObjectName(QStringLiteral("btnAide"));
  const auto captionButton = [&](const char* name, const QString& text) {
    auto* button = new QToolButton(bar);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setAutoRaise(true);
    return button;
  };
  btnMinimize = captionButton("btnMinimize", QStringLiteral("_"));
  btnMaximize = captionButton("btnMaximize", QStringLiteral("\u25A1"));
  btnClose = captionButton("btnClose", QStringLiteral("\u2715"));
  // A child of the window and not of the pager, because it lives in the strip that FormResize
  // leaves free below the pager.
  SizeGrip = new QSizeGrip(this);

  PopupAide = new QMenu(this);
  PopupAide->setObjectName(QStringLiteral("PopupAide"));
  MenuAide = PopupAide->addAction(QString());
  MenuAide->setObjectName(QStringLiteral("MenuAide"));
  MenuLangues = PopupAide->addMenu(QString());
  MenuLangues->setObjectName(QStringLiteral("MenuLangues"));
  LanguageGroup = new QActionGroup(this);
  // Exclusive, so that checking one language item in OnSelectLangues unchecks the previous one.
  LanguageGroup->setExclusive(true);
  MenuConfig = PopupAide->addAction(QString());
  MenuConfig->setObjectName(QStringLiteral("MenuConfig"));

  // One second of delay between the end of a send cycle and the next close attempt. The timer
  // repeats by nature; Timer1Timer stops it so that each start counts once.
  Timer1 = new QTimer(this);
  Timer1->setInterval(1000);

  connect(LaboImageAdv1, &TImageControl::Click, this, &TQPFormMain::LaboImageAdv1Click);
  connect(ImgWarningError, &TImageControl::Click, this, &TQPFormMain::ImgWarningErrorClick);
  connect(btnAide, &TAdvGlowButton::clicked, this, &TQPFormMain::btnAideClick);
  connect(MenuAide, &QAction::triggered, this, &TQPFormMain::MenuAideClick);
  connect(MenuConfig, &QAction::triggered, this, &TQPFormMain::MenuConfigClick);
  connect(Timer1, &QTimer::timeout, this, &TQPFormMain::Timer1Timer);
  connect(btnMinimize, &QToolButton::clicked, this, &QWidget::showMinimized);
  connect(btnMaximize, &QToolButton::clicked, this, [this] { isMaximized() ? showNormal() : showMaximized(); });
  // close() raises a close event, which closeEvent ignores before running FormClose, so this
  // button and a close request from the desktop follow the same path.
  connect(btnClose, &QToolButton::clicked, this, [this] { close(); });
}

void TQPFormMain::CreateParams() {
  // A frameless window that still resizes: the size grip and the caption's own dragging
  // stand for the thick frame; centred on the screen's available area.
  if (QScreen* screen = QApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Subtracting the window's own centre turns the area's centre into a top-left corner. For an
    // area of 1920x1040 at the origin and a window of 1000x700, (959, 519) minus (499, 349) puts
    // the window at (460, 170).
    move(area.center() - rect().center());
  }
}

bool TQPFormMain::Basket() const { return StartMode == smBasket; }

QString TQPFormMain::Text(int number) const { return WriteLanguage(AppNls(), number); }

// ---- Creation ------------------------------------------------------------------------------

void TQPFormMain::FormCreate() {
  // A single try spans the whole start-up: the first exception that escapes a step is logged and
  // the remaining steps are skipped. Pages may then be missing, which is why the page methods test
  // their pointers first.
  try {
    lbVersion->setText(FileVersion);
    InitializeObjects(StartMode == smBasket);
    const QString images = GetImagesDirectory();
    LaboImageAdv1->SetAdvNormalPic(QPixmap(images + QStringLiteral("Scan_Logo.png")));
    ImgWarningError->SetAdvNormalPic(QPixmap(images + QStringLiteral("Scan_Warning_Error.png")));

    TGlobalObjects* globals = GlobalObjects();
    // Thrown to leave through the handler below, which logs it. The code that follows uses globals
    // without further tests.
    if (!globals) throw Exception(QStringLiteral("no global objects"));
    if (Basket()) {
      // In basket mode the language menu goes before anything could fill it, and GetLangues is not
      // called at all.
      RemoveLanguageMenu();
      InitializeCommSockets();
      StartSender();
    } else {
      // With the menu removed, GetLangues returns at once and the lookup below is skipped, so a
      // host call offers no choice of language.
      if (StartMode == smHostCall) RemoveLanguageMenu();
      GetLangues();
      // Comes before the lookup below, which reads the language code, so that a language taken
      // from the basket application is settled by then.
      if (BasketAppRunning) TakeBasketApplicationSettings();
      if (MenuLangues && globals->CLMemory) {
        const QString code = globals->CLMemory->Nls->LanguageCode;
        for (QAction* item : MenuLangues->actions())
          if (SameText(ItemLanguage(item), code)) {
            // Selects the item just as a click would, but at a moment when no page exists;
            // OnSelectLangues allows for that.
            OnSelectLangues(item);
            break;
          }
      }
      GetProfileNum();
      CheckHostOutputFormat();
    }
    // Whatever the start-up managed, the pages and the close sequence find a profile set.
    if (!globals->ProfilNum) globals->ProfilNum = std::make_unique<TXMLProfilNum>();

    // Needed even after OnSelectLangues: with no language menu, or no item matching the code,
    // nothing has set the texts yet.
    SetLanguage();
    LoadVirtualScanners();
    CreatePages();
    if (!BasketSkinName.isEmpty() && QPFormConfig) {
      // MatchFixedString compares without regard to case unless told otherwise, so "blue" finds
      // "Blue". A name that is not in the list gives -1 and leaves the selection as it is.
      const int index = QPFormConfig->CmbSkin->findText(BasketSkinName, Qt::MatchFixedString);
      if (index >= 0) QPFormConfig->CmbSkin->setCurrentIndex(index);
    }
    SetSkin();
    ShowScanPage(true, false);
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormMain.FormCreate] : ") + CurrentExceptionMessage());
  }
}

// The pointer is cleared because GetLangues, SetLanguage and FormCreate take a null MenuLangues to
// mean that there is no language choice. A second call does nothing.
void TQPFormMain::RemoveLanguageMenu() {
  if (!MenuLangues) return;
  PopupAide->removeAction(MenuLangues->menuAction());
  delete MenuLangues;
  MenuLangues = nullptr;
}

void TQPFormMain::TakeBasketApplicationSettings() {
  TBasketSharedMemory block(BasketMemoryName);
  TGlobalObjects* globals = GlobalObjects();
  const QString skinFile = block.GetSkinFile();
  if (!skinFile.trimmed().isEmpty()) {
    // The basket application writes Windows paths ("Skins\Blue.skin").
    const QString file = HVKRelativeToFullPath(skinFile, Paths::ProgramFolder());
    if (QFileInfo(file).isFile() && globals->CLMemory) globals->CLMemory->Skin->LoadFromXML(file);
    // Keeps the bare name for the skin picker, which FormCreate sets once the configuration page
    // exists: "Blue.skin" loses its last 5 characters and becomes "Blue". The name is kept even
    // when the file was not found and no skin was loaded.
    BasketSkinName = QFileInfo(file).fileName();
    if (BasketSkinName.endsWith(QStringLiteral(".skin"), Qt::CaseInsensitive)) BasketSkinName.chop(5);
  }
  // A blank language leaves the current one in place. One that SetLanguageIfPresent turns down is
  // logged, and start-up goes on.
  const QString language = block.GetLanguage();
  if (!language.trimmed().isEmpty() && globals->CLMemory && !globals->CLMemory->SetLanguageIfPresent(language))
    WriteError(MissingLanguageText(language, globals->CLMemory->Language));
}

void TQPFormMain::CheckHostOutputFormat() {
  const QStringList arguments = ProgramArguments();
  // The format is looked at just for a host call with exactly two arguments, the second being the
  // format. Any other count passes without a warning.
  if (StartMode != smHostCall || arguments.size() != 2) return;
  const QString format = arguments[1];
  for (const char* known : {"Pdf", "Tiff", "Jpeg", "Png"})
    if (SameText(format, QLatin1String(known))) return;
  // The profiles take PDF for a text they do not know; the host learns it from the result
  // file, the operator from the warning picture.
  WriteError(Format(QStringLiteral("[TQPFormMain.FormCreate] : Unknown output format \"%s\", PDF is produced"),
                    {format}));
  SetWarningVisible(true);
}

// Rebuilds the context from scratch, so nothing stale survives from an earlier fill. Its pointers
// are borrowed: the global objects keep ownership, and the pages must be gone before those objects
// are freed.
void TQPFormMain::FillPageContext() {
  TGlobalObjects* globals = GlobalObjects();
  context_ = TQPPageContext();
  context_.MainWindow = this;
  context_.Nls = AppNls();
  if (globals && globals->CLMemory) {
    context_.Skin = globals->CLMemory->Skin.get();
    context_.Language = globals->CLMemory->Language;
  }
  if (globals) {
    context_.Engine = globals->ScanEngine.get();
    context_.Strip = globals->MainThumbsViewer.get();
    context_.ProfilNum = globals->ProfilNum.get();
    context_.CustomEditors = globals->CustomEditors.get();
  }
  context_.Config = QPFormConfig;
  context_.Indexing = QPFormIndexing;
  context_.ShowMessageDialog = [](int kind, const QString& text) { ShowMessageDialog(kind, text); };
  // Reads the language at the time of the call, whereas the Language field above is a snapshot
  // taken when the context is filled. "EN" stands in when there is no shared memory object.
  context_.CurrentLanguage = [] {
    TGlobalObjects* g = GlobalObjects();
    return g && g->CLMemory ? g->CLMemory->Language : QStringLiteral("EN");
  };
}

void TQPFormMain::CreatePages() {
  // The configuration page first: the scan page finds its scanner rows through the context;
  // the indexing page before the scan page, whose validation hands it the generator.
  FillPageContext();
  // Each page has its own try, so one that fails to build leaves the others usable. Its null
  // pointer then makes the matching Show method return without switching.
  try {
    QPFormConfig = new TQPFormConfig(context_, PageHost);
    PageHost->addWidget(QPFormConfig);
  } catch (...) {
    QPFormConfig = nullptr;
    WriteError(QStringLiteral("[TQPFormMain.FormCreate] : ") + CurrentExceptionMessage());
  }
  // Filled again so that the context carries the page just created, or null if it failed. The same
  // holds before the scan page, which needs both of the others.
  FillPageContext();
  try {
    QPFormIndexing = new TQPFormIndexing(context_, PageHost);
    PageHost->addWidget(QPFormIndexing);
  } catch (...) {
    QPFormIndexing = nullptr;
    WriteError(QStringLiteral("[TQPFormMain.FormCreate] : ") + CurrentExceptionMessage());
  }
  FillPageContext();
  try {
    QPFormScan = new TQPFormScan(context_, PageHost);
    PageHost->addWidget(QPFormScan);
  } catch (...) {
    QPFormScan = nullptr;
    WriteError(QStringLiteral("[TQPFormMain.FormCreate] : ") + CurrentExceptionMessage());
  }
}

// ---- Pages ---------------------------------------------------------------------------------

void TQPFormMain::DockPage(QWidget* page) {
  if (!page) return;
  // Tested before the switch, while the outgoing page is still the current one. FormHide runs only
  // when the scan page gives way to another page; docking it again over itself does not trigger
  // it.
  if (QPFormScan && page != QPFormScan && PageHost->currentWidget() == QPFormScan) QPFormScan->FormHide();
  PageHost->setCurrentWidget(page);
  page->show();
}

// The page is made current before FormShow and PrepareScanPage, so both work on a docked page. The
// two flags are passed on unchanged.
void TQPFormMain::ShowScanPage(bool rebuild, bool refresh) {
  if (!QPFormScan) return;
  DockPage(QPFormScan);
  QPFormScan->FormShow();
  QPFormScan->PrepareScanPage(rebuild, refresh);
}

void TQPFormMain::ShowIndexingPage() {
  if (!QPFormIndexing) return;
  DockPage(QPFormIndexing);
  QPFormIndexing->FormShow();
}

void TQPFormMain::ShowConfigPage() {
  if (!QPFormConfig) return;
  DockPage(QPFormConfig);
  // The picture pickers get their minimum height before the page's own FormShow runs. Empty slots
  // in the array are skipped.
  for (QComboBox* picker : QPFormConfig->ImagePicker)
    if (picker) picker->setMinimumHeight(48);
  QPFormConfig->FormShow();
}

void TQPFormMain::SkinChanged() {
  SetSkin();
  if (QPFormScan) QPFormScan->SetSkin();
  if (QPFormIndexing) QPFormIndexing->SetSkin();
}

// The caption bar's labels shown or hidden: the basket name's room changes with them.
void TQPFormMain::SetWarningVisible(bool visible) {
  ImgWarningError->setVisible(visible);
  FormResize();
}

void TQPFormMain::SetWaitingVisible(bool visible) {
  ProgressBarWaiting->SetAnimated(visible);
  ProgressBarWaiting->setVisible(visible);
  lbAcquiring->setVisible(visible);
  FormResize();
}

// The progress widgets hold the count themselves: their state is read into a value, Add changes
// it, and it is written back. The new maximum is also copied to the shared memory object, so the
// two agree after each call.
void TQPFormMain::AddDocumentsInProgress(int count) {
  TDocumentsProgress progress = DocumentsProgress();
  progress.Add(count, AppNls());
  if (TGlobalObjects* globals = GlobalObjects(); globals && globals->CLMemory)
    globals->CLMemory->DocumentsInProgress = progress.Maximum;
  SetDocumentsProgress(progress);
}

void TQPFormMain::ClearScanData() {
  if (QPFormScan) QPFormScan->clearData();
}

void TQPFormMain::PlaceScanButtonsOnStrip() {
  if (!QPFormScan || !QPFormScan->ThumbsStrip) return;
  // Qt hides a widget when its parent changes, so each button has to be shown again after the
  // move.
  QPFormScan->btStartScan->setParent(QPFormScan->ThumbsStrip);
  QPFormScan->btStartScan->show();
  if (StartMode == smHostCall) {
    QPFormScan->BtnReturnToOriginalApp->setParent(QPFormScan->ThumbsStrip);
    QPFormScan->BtnReturnToOriginalApp->show();
  }
  // The moved buttons now have coordinates relative to the strip, so the scan page lays itself out
  // again.
  QPFormScan->FormResize();
}

TDocumentsProgress TQPFormMain::DocumentsProgress() const {
  TDocumentsProgress progress;
  progress.Maximum = AdvProgressBar1->Max();
  progress.Position = AdvProgressBar1->Position();
  progress.Endless = AdvProgressBar1->Animated();
  // isHidden reports the widget's own flag, while isVisible would also be false whenever the
  // window is hidden. Read in the tray, the state would otherwise come back as "not shown" and be
  // written back that way.
  progress.BarVisible = !AdvProgressBar1->isHidden();
  progress.Label = lbDocsProcessing->text();
  progress.LabelVisible = !lbDocsProcessing->isHidden();
  return progress;
}

// Counterpart of DocumentsProgress. CloseSequence reads the maximum and the animation set here:
// either a maximum above 0 or a running animation keeps the program alive in the tray.
void TQPFormMain::SetDocumentsProgress(const TDocumentsProgress& progress) {
  AdvProgressBar1->SetMax(progress.Maximum);
  AdvProgressBar1->SetPosition(progress.Position);
  AdvProgressBar1->SetAnimated(progress.Endless);
  AdvProgressBar1->setVisible(progress.BarVisible);
  lbDocsProcessing->setText(progress.Label);
  lbDocsProcessing->setVisible(progress.LabelVisible);
  FormResize();
}

// Leaves HiddenToTray, the sender hook and the timer alone, unlike LeaveTray. The window therefore
// stays hidden, and a later close still knows that it came from the tray.
void TQPFormMain::SetTrayIconOff() {
  TrayIconActive = false;
  if (RxTrayIcon1) RxTrayIcon1->hide();
}

bool TQPFormMain::WaitingVisible() const { return !ProgressBarWaiting->isHidden(); }

// ---- Texts, languages, skin ------------------------------------------------------------------

void TQPFormMain::SetLanguage() {
  try {
    MenuAide->setText(Text(3));
    btnAide->SetCaption(Text(3));
    MenuConfig->setText(Text(4));
    if (MenuLangues) MenuLangues->setTitle(Text(6));
    // Stand-alone without the basket application shows text 1, any other mode except basket shows
    // text 0. In basket mode the label is not touched here, so a name set elsewhere survives a
    // change of language.
    if (StartMode == smStandAlone && !BasketAppRunning)
      lbBasketName->setText(Text(1));
    else if (StartMode != smBasket)
      lbBasketName->setText(Text(0));
    lbAcquiring->setText(Text(7));
    // Translated texts differ in width, so the caption is laid out again.
    FormResize();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormMain.SetLanguage] : ") + CurrentExceptionMessage());
  }
}

void TQPFormMain::SetSkin() {
  try {
    const TModuleSkin* skin = AppSkin();
    if (!skin) return;
    ApplyToOfficeStyler(*skin, *AdvToolBarOfficeStyler1);
    ApplyToGlowButton(*skin, *btnAide);
    // The caption bar's labels are written in the caption's colour, not the labels' one.
    const QColor captionText = skin->Skin ? ColorToQColor(SkinTextToColor(skin->Skin->Caption().TextColor())) : QColor();
    for (QLabel* label : {lbVersion, lbBasketName, lbDocsProcessing, lbAcquiring}) {
      // The general label skin goes first because the caption colour then overrides its text
      // colour. Without a loaded skin the colour is invalid and the label keeps what ApplyToLabel
      // gave it.
      ApplyToLabel(*skin, *label);
      if (!captionText.isValid()) continue;
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, captionText);
      label->setPalette(palette);
    }
    ApplyToProgressBar(*skin, *AdvProgressBar1);
    ApplyToProgressBar(*skin, *ProgressBarWaiting);
    AdvToolBarPager1->update();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormMain.SetSkin] : ") + CurrentExceptionMessage());
  }
}

// Appends to the list without clearing it, sorted by name. A folder that does not exist adds
// nothing.
void TQPFormMain::ListSubFolders(const QString& folder, QStringList& list) {
  list += QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

void TQPFormMain::GetLangues() {
  try {
    if (!MenuLangues) return;
    QStringList folders;
    ListSubFolders(Paths::ProgramFolder() + QStringLiteral("NLS/"), folders);
    int tag = 0;
    for (const QString& folder : folders) {
      // The folder's name serves as both the label and the language code, which ItemLanguage later
      // reads back from the item.
      QAction* item = MenuLangues->addAction(folder);
      item->setObjectName(QStringLiteral("SubLang_") + folder);
      item->setData(tag++);
      item->setCheckable(true);
      LanguageGroup->addAction(item);
      connect(item, &QAction::triggered, this, [this, item] { OnSelectLangues(item); });
    }
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormMain.GetLangues] : ") + CurrentExceptionMessage());
  }
}

void TQPFormMain::OnSelectLangues(QAction* item) {
  try {
    if (!item) return;
    const QString code = ItemLanguage(item);
    TGlobalObjects* globals = GlobalObjects();
    // The texts are loaded before SetLanguage and the pages read them. The code is recorded last,
    // so if loading throws, the previous language stays recorded.
    if (globals && globals->CLMemory) globals->CLMemory->Nls->LoadFromFile(GetNLSFileName(code));
    SetLanguage();
    // At creation the pages do not exist yet; they take the language when they are made.
    if (QPFormConfig) QPFormConfig->SetLanguage();
    if (QPFormScan) QPFormScan->SetLanguage();
    item->setChecked(true);
    if (!code.trimmed().isEmpty() && globals && globals->CLMemory) globals->CLMemory->SetLanguage(code);
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormMain.OnSelectLangues] : ") + CurrentExceptionMessage());
  }
}

// A failure here is swallowed: start-up goes on with whatever the list holds, possibly nothing.
void TQPFormMain::LoadVirtualScanners() {
  try {
    VirtualScanners.clear();
    ListSubFolders(Paths::ProgramFolder() + QStringLiteral("VirtualScanner/"), VirtualScanners);
  } catch (...) {
  }
}

// ---- Caption bar -----------------------------------------------------------------------------

void TQPFormMain::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  FormResize();
}

void TQPFormMain::FormResize() {
  const int w = width(), h = height();
  // Leaves 10 pixels free at the bottom for the size grip and for dragging the window.
  AdvToolBarPager1->setGeometry(0, 0, w, std::max(0, h - 10));
  const int bar = TAdvToolBarPager::kCaptionHeight;
  // Places items from the right edge inwards. Were the window 1000 wide and the bar 28 high, close
  // would start at 968, maximise at 940 and minimise at 912; help would then sit at 842 and the
  // warning picture at 812.
  int right = w - 4;
  for (QToolButton* button : {btnClose, btnMaximize, btnMinimize}) {
    right -= bar;
    button->setGeometry(right, 1, bar - 2, bar - 2);
  }
  btnAide->setGeometry(right - 70, 2, 64, bar - 4);
  ImgWarningError->setGeometry(right - 100, 1, 24, 24);
  lbVersion->adjustSize();
  lbVersion->move(32, (bar - lbVersion->height()) / 2);
  AdvProgressBar1->setGeometry(lbVersion->x() + lbVersion->width() + 12, 6, 120, bar - 12);
  lbDocsProcessing->setGeometry(AdvProgressBar1->geometry().right() + 6, 0, 160, bar);
  lbAcquiring->adjustSize();
  // Hangs on the warning picture's position whether or not that picture is shown, so the waiting
  // bar does not jump when a warning appears.
  ProgressBarWaiting->setGeometry(ImgWarningError->x() - 130, 6, 120, bar - 12);
  lbAcquiring->move(ProgressBarWaiting->x() - lbAcquiring->width() - 6, (bar - lbAcquiring->height()) / 2);
  // The basket name keeps to the room the shown progress labels leave it: on a narrow window
  // the waiting label would otherwise sit on it while pages load.
  int left = w / 2 - 200, end = w / 2 + 200;
  // right() is the last pixel inside the item, so adding 7 leaves a gap of 6, as on the other
  // side. A progress label ending at pixel 378 moves the name's left edge from 300 to 385 in a
  // window 1000 wide.
  for (QWidget* item : {static_cast<QWidget*>(lbVersion), static_cast<QWidget*>(AdvProgressBar1),
                        static_cast<QWidget*>(lbDocsProcessing)})
    if (!item->isHidden()) left = std::max(left, item->geometry().right() + 7);
  // In the same window, a waiting label starting at 596 pulls the end from 700 back to 590. Hidden
  // items take no room, which is why changes of visibility call FormResize.
  for (QWidget* item : {static_cast<QWidget*>(lbAcquiring), static_cast<QWidget*>(ProgressBarWaiting),
                        static_cast<QWidget*>(ImgWarningError), static_cast<QWidget*>(btnAide)})
    if (!item->isHidden()) end = std::min(end, item->x() - 6);
  // When both sides meet, the width is held at 0 instead of going negative.
  lbBasketName->setGeometry(left, 0, std::max(0, end - left), bar);
  // The grip keeps to the strip of window under the pager.
  SizeGrip->setGeometry(w - 10, h - 10, 10, 10);
  SizeGrip->raise();
}

void TQPFormMain::mousePressEvent(QMouseEvent* event) {
  // The strip of window below the pager moves the window like its caption does.
  if (event->button() == Qt::LeftButton) {
    dragging_ = true;
    // Remembers where inside the window the button went down. With the window at (100, 80) and the
    // press at (500, 690) the offset is (400, 610); a pointer moved to (510, 700) then puts the
    // window at (110, 90).
    dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  }
  QWidget::mousePressEvent(event);
}

// A maximised window is not moved. The button state is tested as well as the flag, so a missed
// release does not leave the window stuck to the pointer.
void TQPFormMain::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton) && !isMaximized())
    move(event->globalPosition().toPoint() - dragOffset_);
  QWidget::mouseMoveEvent(event);
}

void TQPFormMain::mouseReleaseEvent(QMouseEvent* event) {
  dragging_ = false;
  QWidget::mouseReleaseEvent(event);
}

// The window is top-level and frameless, so x() and y() are screen coordinates and the offsets
// drop the menu just under the logo.
void TQPFormMain::LaboImageAdv1Click() { PopupAide->popup(QPoint(x() + 6, y() + 34)); }

void TQPFormMain::MenuConfigClick() {
  if (QPFormScan) QPFormScan->HidePanelDeroulant();
  ShowConfigPage();
}

QString TQPFormMain::HelpFileName(const QString& language) {
  // GetNLSFileName reduces the code to a plain name: the help page sits beside that file.
  const QString nls = GetNLSFileName(language);
  const QFileInfo info(nls);
  // The folder holding the language file supplies the code. A file at /app/NLS/FR/x.txt leads to
  // /app/NLS/FR/HELP/FR_Quillpage.html.
  const QString code = info.dir().dirName();
  return info.path() + QStringLiteral("/HELP/") + code + QStringLiteral("_Quillpage.html");
}

void TQPFormMain::MenuAideClick() {
  try {
    TGlobalObjects* globals = GlobalObjects();
    const QString language = globals && globals->CLMemory ? globals->CLMemory->Language : QStringLiteral("EN");
    const QString file = HelpFileName(language);
    if (!QFileInfo(file).isFile()) {
      WriteLog(QStringLiteral("Cannot find help file : ") + file);
      return;
    }
    // With no program to show the page the operator would see nothing at all: tell him
    // where the page is. The opener's failure may come from a thread of its own.
    QPointer<TQPFormMain> self(this);
    // Logs on whichever thread reports the failure, then queues the dialog to the GUI thread. The
    // call is bound to qApp and not to the window, which may be gone by then; the guard is tested
    // only once the queued call runs.
    const auto notOpened = [self, file](const QString& message) {
      WriteError(QStringLiteral("[TQPFormMain.MenuAideClick] : ") + message);
      QMetaObject::invokeMethod(
          qApp,
          [self, file] {
            if (self && !self->Closed())
              ShowMessageDialog(0, ::Format(self->Text(9008), {QDir::toNativeSeparators(file)}));
          },
          Qt::QueuedConnection);
    };
    try {
      // A failure can come back through the callback or as an exception; both end in notOpened, so
      // the operator gets the same message.
      HVKShellExecute(file, false, 0, notOpened);
    } catch (...) {
      notOpened(CurrentExceptionMessage());
    }
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormMain.MenuAideClick] : ") + CurrentExceptionMessage());
  }
}

void TQPFormMain::btnAideClick() { MenuAideClick(); }

void TQPFormMain::ImgWarningErrorClick() {
  try {
    if (std::shared_ptr<THVKLog> log = ProgramLog()) {
      const QString file = log->GetFileName(QString(), QStringLiteral(".err"));
      if (QFileInfo(file).isFile()) HVKShellExecute(file, false, 0);
    }
  } catch (...) {
  }
  // The warning counts as seen once clicked, even if there was no error file or it could not be
  // opened.
  SetWarningVisible(false);
}

// ---- Sender ----------------------------------------------------------------------------------

void TQPFormMain::StartSender() {
  TGlobalObjects* globals = GlobalObjects();
  try {
    auto sender = std::make_unique<TZdocSenderThread>();
    sender->SetTempFolder(DataFolder);
    // The server addresses come from the local configuration when it exists; otherwise they are
    // taken from the clients as they are already set up.
    if (globals->BasketLocalCfg && globals->BasketLocalCfg->Exists) {
      TBasketLocalConfig& local = *globals->BasketLocalCfg;
      const QString servers = QStringLiteral("Servers");
      sender->GedHost = HVKGetHostIP(local.GetConfigValue(servers, QStringLiteral("GedIP"), 0).toString());
      sender->GedPort = local.GetConfigValue(servers, QStringLiteral("GedPort"), 1).toInt();
      sender->CollectHost = HVKGetHostIP(local.GetConfigValue(servers, QStringLiteral("CollectIP"), 0).toString());
      sender->CollectPort = local.GetConfigValue(servers, QStringLiteral("CollectPort"), 1).toInt();
      // The generator names queued packages after these clients' servers: a start-up that
      // did not reach the configuration server left them at their defaults, and the sender
      // would never take those packages.
      const auto align = [&](TBasketMiddleWareClient* client, const QString& host, int port, const char* what) {
        // A client already pointing at the sender's server is left alone, so a working one is not
        // initialised again. Initialize gets the client's present user name, which is thus kept.
        if (!client || (client->Host() == host && client->Port() == port)) return;
        try {
          client->Initialize(host, quint16(port), DataFolder, QString(), client->UserName());
        } catch (...) {
          // A client that cannot be aligned is logged and does not stop the other one, nor the
          // start of the sender.
          WriteError(Format(QStringLiteral("[TQPFormMain.FormCreate] : %s %s:%d : "), {QString::fromLatin1(what), host, port}) +
                     CurrentExceptionMessage());
        }
      };
      align(globals->BasketGEDComm.get(), sender->GedHost, sender->GedPort, "GED");
      align(globals->BasketWFComm.get(), sender->CollectHost, sender->CollectPort, "CollectServer");
    } else {
      if (globals->BasketGEDComm) {
        sender->GedHost = HVKGetHostIP(globals->BasketGEDComm->Host());
        sender->GedPort = globals->BasketGEDComm->Port();
      }
      if (globals->BasketWFComm) {
        sender->CollectHost = HVKGetHostIP(globals->BasketWFComm->Host());
        sender->CollectPort = globals->BasketWFComm->Port();
      }
    }
    sender->GedFolder = GedQueueFolder(DataFolder);
    sender->CollectFolder = CollectQueueFolder(DataFolder);
    sender->GedErrorFolder = GedErrorFolder(DataFolder);
    sender->CollectErrorFolder = CollectErrorFolder(DataFolder);
    sender->LogFileName = DataFolder + FolderLayout::SenderLog;
    sender->ErrFileName = DataFolder + FolderLayout::SenderErr;
    for (const QString& folder : {sender->GedFolder, sender->CollectFolder, sender->GedErrorFolder,
                                  sender->CollectErrorFolder})
      QDir().mkpath(folder);
    // Copied because the sender is handed over to Start below. GetPendingZdocCount needs the same
    // hosts and ports to count the packages meant for these servers.
    senderGedHost_ = sender->GedHost;
    senderGedPort_ = sender->GedPort;
    senderCollectHost_ = sender->CollectHost;
    senderCollectPort_ = sender->CollectPort;
    // Interrupted sends get their queue name back before the sender's first round.
    RequeuePendingZdocs();
    // The thread takes ownership of the sender; what stays here is the shared control used to
    // signal, stop and wait for it. If an earlier step throws, the control is not set and a later
    // close has no sender to wait for.
    globals->ZdocSender = TZdocSenderThread::Start(std::move(sender));
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormMain.FormCreate] : ") + CurrentExceptionMessage());
  }
}

// The inner call needs its leading :: to reach the free function of the same name; without it the
// method would look to itself. A failure is swallowed so that the sender still starts.
void TQPFormMain::RequeuePendingZdocs() {
  try {
    ::RequeuePendingZdocs(DataFolder);
  } catch (...) {
  }
}

int TQPFormMain::GetPendingZdocCount() {
  try {
    return ::GetPendingZdocCount(DataFolder, senderGedHost_, senderGedPort_, senderCollectHost_,
                                 senderCollectPort_);
  } catch (...) {
    // A queue that cannot be counted is taken as empty, so that it does not hold back the close
    // for good.
    return 0;
  }
}

// Reached through the queued call set up in CloseSequence. When the delay runs out, the close is
// tried again: it goes ahead if the queue is empty, or returns to the tray if packages are left.
void TQPFormMain::OnSenderIdle() {
  // Enabling an enabled timer does not restart it: rounds closer together than its
  // interval must not hold the close back.
  if (!Timer1->isActive()) Timer1->start();
}

void TQPFormMain::Timer1Timer() {
  // Stopped before the attempt, since FormClose can open a dialog whose event loop would let a
  // repeating timer fire again. It also lets the next send cycle start a new delay.
  Timer1->stop();
  FormClose();
}

// Returns true when there is no sender or it has ended, false when the time limit passed first.
// The caller uses the result to decide how much may be freed.
bool TQPFormMain::EndSender() {
  TGlobalObjects* globals = GlobalObjects();
  if (!globals || !globals->ZdocSender) return true;
  std::shared_ptr<TZdocSenderControl> control = globals->ZdocSender;
  // Unhooked first, so that the last cycle does not schedule another close attempt.
  control->SetOnSendCycleDone(nullptr);
  // Set before the event wakes the thread, so that on waking it already finds the request.
  control->StopRequested = true;
  control->IdleEvent.Set();
  control->Terminate();
  QElapsedTimer elapsed;
  elapsed.start();
  // Waits in slices of 20 ms and handles events in between, so the GUI thread stays responsive and
  // calls queued to it can still run.
  PumpEventsUntil([&] { return control->WaitForEnd(20) || elapsed.elapsed() >= kSenderEndLimitMs; });
  if (!control->Ended()) {
    WriteError(QStringLiteral("[TQPFormMain.FormClose] : the sender thread has not ended; its clients and the "
                              "middleware library stay until the process ends"));
    // The control is deliberately kept here, since the thread behind it is still running.
    return false;
  }
  globals->ZdocSender.reset();
  return true;
}

// ---- Tray and close sequence -------------------------------------------------------------------

void TQPFormMain::ShowHiddenToTray(const QString& title, const QString& text) {
  // Both flags are set even on a desktop without a system tray; the window is then hidden with
  // just the notification as a sign of it.
  TrayIconActive = true;
  HiddenToTray = true;
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    if (!RxTrayIcon1) {
      // Created once and reused afterwards. The logo serves as its icon, or an empty icon if the
      // picture failed to load.
      RxTrayIcon1 = new QSystemTrayIcon(LaboImageAdv1->AdvNormalPic().isNull() ? QIcon() : QIcon(LaboImageAdv1->AdvNormalPic()), this);
      connect(RxTrayIcon1, &QSystemTrayIcon::activated, this, &TQPFormMain::RxTrayIcon1Click);
    }
    RxTrayIcon1->show();
  }
  try {
    ShowNotification(title, text);
  } catch (...) {
    // A notification that fails is logged and the window is hidden all the same.
    WriteError(QStringLiteral("[TQPFormMain.FormClose] : ") + CurrentExceptionMessage());
  }
  hide();
}

// Undoes ShowHiddenToTray and also the wait for the sender: the callback is removed and a running
// delay stopped, so that the window just brought back is not closed a second later.
void TQPFormMain::LeaveTray() {
  TrayIconActive = false;
  HiddenToTray = false;
  if (RxTrayIcon1) RxTrayIcon1->hide();
  if (SenderIdleHooked) {
    if (TGlobalObjects* globals = GlobalObjects())
      if (globals->ZdocSender) globals->ZdocSender->SetOnSendCycleDone(nullptr);
    SenderIdleHooked = false;
  }
  Timer1->stop();
  show();
  raise();
}

// A click on the icon brings up the notification popup and leaves the main window hidden.
void TQPFormMain::RxTrayIcon1Click() {
  if (TGlobalObjects* globals = GlobalObjects())
    if (globals->NotifyPopup) {
      globals->NotifyPopup->show();
      globals->NotifyPopup->raise();
    }
}

// Depends on its arguments alone, and the order of the tests is the priority. Basket mode with 3
// packages pending gives Sending, but Producing if documents are still being written; the same 3
// packages outside basket mode give Close.
TCloseCase TQPFormMain::CloseCase(bool producing, bool scanOrImport, bool basket, bool senderBusy,
                                  int pendingCount) {
  if (producing) return TCloseCase::Producing;
  if (scanOrImport) return TCloseCase::Busy;
  if (basket && (senderBusy || pendingCount > 0)) return TCloseCase::Sending;
  return TCloseCase::Close;
}

// Queued so that the caller's stack unwinds first: the close deletes the pages, and the request
// may come from code running inside one of them.
void TQPFormMain::RequestClose() {
  QMetaObject::invokeMethod(this, [this] { FormClose(); }, Qt::QueuedConnection);
}

void TQPFormMain::closeEvent(QCloseEvent* event) {
  // Only the close sequence ends the window; it hides it itself when it goes ahead.
  event->ignore();
  if (!closed_) FormClose();
}

bool TQPFormMain::FormClose() {
  // The confirmation dialog and the wait for the sender both run events, so a second request can
  // arrive in the middle of a close. It gets false while one is under way and true once the window
  // is closed.
  if (closed_ || closing_) return closed_;
  if (BasketGuiTransferWaits() > 0) {
    // A server transfer waited for on this thread lies below on the stack (the basket
    // start runs inside the window's creation): its clients and pages must stay. Callers
    // of this thread still to come give up with "Application terminated"; the sender's
    // packages keep going out, since the close may yet be refused. The close runs after
    // the wait.
    TBasketMiddleWareClient::SetGuiCallersTerminated(true);
    closeAfterTransfer_ = true;
    // Tries again every 50 ms until no transfer is waited for. This attempt reports false, as
    // nothing has been closed yet.
    QTimer::singleShot(50, this, [this] { FormClose(); });
    return false;
  }
  // Reads and clears the mark in one step, so the termination flag is lifted just once and only by
  // a close that had been postponed.
  const bool deferred = std::exchange(closeAfterTransfer_, false);
  const bool done = CloseSequence();
  // An accepted close has stopped every caller by now; a refused one lets them go on.
  if (deferred) TBasketMiddleWareClient::SetGuiCallersTerminated(false);
  return done;
}

bool TQPFormMain::CloseSequence() {
  // Decides first, then destroys: up to the confirmation the close can still be refused with
  // nothing lost, and after it every step runs to the end.
  TGlobalObjects* globals = GlobalObjects();
  const bool fromHidden = HiddenToTray;
  const bool basket = Basket();
  std::shared_ptr<TZdocSenderControl> sender = globals ? globals->ZdocSender : nullptr;
  // Runs still in progress count, not the bar's look: a failed run stops the animation
  // while the others go on writing their documents.
  const bool producing = AdvProgressBar1->Animated() || AdvProgressBar1->Max() > 0;
  const TCloseCase which =
      CloseCase(producing, ScanInProgress || ImportInProgress, basket,
                sender && sender->Busy, basket && sender ? GetPendingZdocCount() : 0);
  switch (which) {
    case TCloseCase::Producing:
      ShowHiddenToTray(QString::fromLatin1(ProgramName), lbDocsProcessing->text());
      return false;
    case TCloseCase::Busy:
      ShowMessageDialog(2, Text(9023));
      return false;
    case TCloseCase::Sending: {
      // Marks the callback as installed so that LeaveTray knows it has to remove it.
      SenderIdleHooked = true;
      // The callback runs on the sender's thread: the window is reached on the GUI thread,
      // and only while it exists.
      sender->SetOnSendCycleDone([guard = QPointer<TQPFormMain>(this)] {
        QMetaObject::invokeMethod(qApp, [guard] {
          if (guard) guard->OnSenderIdle();
        }, Qt::QueuedConnection);
      });
      ShowHiddenToTray(QString::fromLatin1(ProgramName), Text(18));
      return false;
    }
    case TCloseCase::Close:
      break;
  }

  // Set before the question is asked, because the dialog runs its own event loop and FormClose
  // could be entered again from there.
  closing_ = true;
  TThumbsViewer* strip = globals ? globals->MainThumbsViewer.get() : nullptr;
  // The question comes up only when the strip still holds something. Any answer other than 6
  // refuses the close.
  if (strip && strip->GetCount() > 0 && ShowAskDialog(Text(9024), 0) != 6) {
    closing_ = false;
    // Refused from the tray: the window comes back, nothing waits for the sender any more.
    if (fromHidden) LeaveTray();
    return false;
  }
  // From here on there is no way back: callers of the clients are told that the application is
  // ending before anything they might use is taken down.
  TBasketMiddleWareClient::SetApplicationTerminated(true);
  // Runs one step and drops its exception, so that a failure in one does not keep the later ones,
  // or the final end of the message loop, from running.
  const auto swallow = [](auto&& step) {
    try {
      step();
    } catch (...) {
    }
  };
  swallow([&] {
    if (strip && !strip->ScanFolder.isEmpty()) HVKRemoveTree(strip->ScanFolder, false);
  });
  // Settings are saved in stand-alone mode alone, and before the teardown: they are read from the
  // configuration page and the profile object, both of which are freed below.
  if (StartMode == smStandAlone) {
    swallow([&] {
      if (QPFormConfig) QPFormConfig->SaveConfigToRegistry();
    });
    swallow([&] {
      if (globals && globals->ProfilNum)
        WriteRegistryString(RegistryKey, QStringLiteral("FreeConfig"),
                            QString::fromUtf8(globals->ProfilNum->SaveToBuffer()));
    });
  }
  // The pages go in the reverse of their creation order, since the scan page relies on the other
  // two. All of them go before the profile and the other shared objects, to which their context
  // holds raw pointers.
  swallow([&] {
    if (QPFormScan) {
      QPFormScan->FormClose();
      delete QPFormScan;
      QPFormScan = nullptr;
    }
  });
  swallow([&] {
    if (QPFormIndexing) {
      QPFormIndexing->FormClose();
      delete QPFormIndexing;
      QPFormIndexing = nullptr;
    }
  });
  swallow([&] {
    delete QPFormConfig;
    QPFormConfig = nullptr;
  });
  swallow([&] {
    if (globals) globals->ProfilNum.reset();
    VirtualScanners.clear();
  });
  // The sender ends before its neighbours go: it must never meet freed clients or an
  // unloaded middleware library.
  bool senderEnded = true;
  swallow([&] {
    // Outside basket mode the flag keeps its initial true, as no sender was started.
    if (basket) senderEnded = EndSender();
  });
  SenderLeftRunning = !senderEnded;
  // The argument is true only when a basket sender is known to have ended. If the thread is still
  // running it is false, in keeping with the message logged by EndSender that the clients and the
  // library stay.
  swallow([&] { FreeObjects(basket && senderEnded); });
  if (RxTrayIcon1) RxTrayIcon1->hide();
  TrayIconActive = false;
  HiddenToTray = false;
  Timer1->stop();
  // Set before hide() and the end of the message loop, so that a close event arriving during these
  // last steps does not start the sequence again.
  closed_ = true;
  closing_ = false;
  hide();
  EndMessageLoop();
  return true;
}
