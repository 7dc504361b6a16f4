/*
 * Shows a camera's live picture in a dialog, applies at most one turn or mirror to each frame, and
 * saves the shown bitmap as a JPEG on request. A frame message runs OnNewFrame, which grabs into
 * the view's bitmap, transforms it in place and asks for a repaint; painting and snapshots both
 * read that one bitmap. Capture starts in InitView, first through a queued call after the first
 * show and later when the camera list changes. Set-up methods add their prefix and rethrow, while
 * the handlers that can fail end the failure in deliver.
 */
#include "app/UnitAddFromWebcam.h"

#include "acquisition/ImageFileIO.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/HVKSystem.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/AdvGlowButton.h"
#include "foundation/widgets/AdvOfficeComboBox.h"
#include "foundation/widgets/AdvToolBarPager.h"
#include "foundation/widgets/SkinApply.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/qt/BitmapToQImage.h"

#include <QFont>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>
#include <QPixmap>
#include <QShowEvent>
#include <QSignalBlocker>

namespace {

// A check-style glow button that shows a picture centred over its painting (the toggles).
class TWebcamToggle : public TAdvGlowButton {
public:
  explicit TWebcamToggle(QWidget* parent) : TAdvGlowButton(parent) {}
  QPixmap Picture;

protected:
  void paintEvent(QPaintEvent* event) override {
    TAdvGlowButton::paintEvent(event);
    if (Picture.isNull()) return;
    QPainter painter(this);
    // Fits the picture inside the button less 3 pixels a side, and boundedTo keeps a small one
    // from being enlarged. On a 50x50 button a 64x32 picture is drawn at 44x22, while a 32x32 one
    // stays 32x32.
    const QSize size = Picture.size().scaled(rect().size() - QSize(6, 6), Qt::KeepAspectRatio).boundedTo(Picture.size());
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    if (!isEnabled()) painter.setOpacity(0.4);
    painter.drawPixmap(target, Picture);
  }
};

QString prefix(const char* operation) { return MethodPrefix("TwinFrmWebcam", operation); }

}  // namespace

// ---------------------------------------------------------------------------------------

TWebcamView::TWebcamView(QWidget* parent, std::shared_ptr<CaptureDeviceProvider> provider)
    : QWidget(parent), dshow_(std::make_unique<TIEDirectShow>(std::move(provider))) {
  // Qt no longer clears the background for this widget, so paintEvent must cover the whole
  // rectangle itself; its white fill does that even when there is no picture.
  setAttribute(Qt::WA_OpaquePaintEvent);
  dshow_->SetNotifyWindow(
      this,
      [this](int message, intptr_t, TIEDirectShow*) {
        if (message == kFrameMessage && OnNewFrame) OnNewFrame();
      },
      kFrameMessage);
}

// Members are destroyed in reverse order of declaration, so without the explicit reset bitmap_
// would be gone while the capture object still existed.
TWebcamView::~TWebcamView() {
  // The capture thread ends before the view it announces frames to.
  dshow_.reset();
}

void TWebcamView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::white);
  if (bitmap_.IsEmpty()) return;
  const QImage image = BitmapToQImage(bitmap_);
  // The aspect is kept and the rest stays white: a 1280x720 frame in the 640x480 view is drawn at
  // 640x360, with 60 white pixels above and below.
  QRect target(QPoint(0, 0), image.size().scaled(size(), Qt::KeepAspectRatio));
  target.moveCenter(rect().center());
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(target, image);
}

// ---------------------------------------------------------------------------------------

TwinFrmWebcam::TwinFrmWebcam(QWidget* owner, std::shared_ptr<CaptureDeviceProvider> provider) : QDialog(owner) {
  // 674 wide as the form; 640 high rather than its 622, so that the bottom row of buttons
  // (down to 634) is not cut off.
  setFixedSize(674, 640);
  setModal(true);
  QFont font(QStringLiteral("MS Sans Serif"));
  font.setPointSize(8);
  setFont(font);

  AdvToolBarOfficeStyler1 = new TAdvToolBarOfficeStyler(this);
  AdvToolBarPager1 = new TAdvToolBarPager(this);
  AdvToolBarPager1->setGeometry(rect());
  AdvToolBarPager1->SetToolBarStyler(AdvToolBarOfficeStyler1);

  auto label = [this](int x, int y, const QString& text) {
    auto* l = new QLabel(text, this);
    l->move(x, y);
    l->adjustSize();
    return l;
  };
  lbSource = label(16, 33, QStringLiteral("Source"));
  cmbListWebcam = new TAdvOfficeComboBox(this);
  cmbListWebcam->setGeometry(72, 30, 353, 19);
  cmbListWebcam->setMaxVisibleItems(8);
  lbPreview = label(16, 57, QStringLiteral("Preview"));
  ImageEn1 = new TWebcamView(this, std::move(provider));
  ImageEn1->setGeometry(16, 74, 640, 480);
  // A child of the view, so it lies over the live picture; it is visible only while a snapshot is
  // being saved and handed over.
  lbWaiting = new QLabel(ImageEn1);
  lbWaiting->setGeometry(0, 225, ImageEn1->width(), 26);
  lbWaiting->setAlignment(Qt::AlignCenter);
  QFont bold(QStringLiteral("Arial"));
  bold.setBold(true);
  lbWaiting->setFont(bold);
  lbWaiting->setStyleSheet(QStringLiteral("color: black; background: white;"));
  lbWaiting->hide();
  LbDisplayMode = label(16, 563, QString());

  // Addresses of the members, so that the loop can assign them; the order must match lefts.
  // FormCreate relies on these five being TWebcamToggle objects.
  TAdvGlowButton** toggles[] = {&btRotate90G, &btRotate90D, &btRotate180, &btFlipH, &btFlipV};
  const int lefts[] = {16, 78, 140, 202, 264};
  for (int i = 0; i < 5; ++i) {
    auto* b = new TWebcamToggle(this);
    b->setGeometry(lefts[i], 584, 50, 50);
    b->SetCheckStyle(true);
    *toggles[i] = b;
  }
  btTaskeSnapshot = new TAdvGlowButton(this);
  btTaskeSnapshot->setGeometry(448, 592, 100, 41);
  btTaskeSnapshot->setEnabled(false);
  btnExit = new TAdvGlowButton(this);
  btnExit->setGeometry(560, 592, 100, 41);
  btnExit->SetCaption(QStringLiteral("Exit"));
  btnExit->ModalResult = 2;  // mrCancel: a glow button with modal result 0 closes nothing

  // QObject::connect is written in full because this class's own connect(int, int) hides the
  // inherited name.
  QObject::connect(cmbListWebcam, &QComboBox::currentIndexChanged, this, [this] { cmbListWebcamChange(); });
  QObject::connect(btTaskeSnapshot, &QAbstractButton::clicked, this, [this] { btTaskeSnapshotClick(); });
  QObject::connect(btRotate90G, &QAbstractButton::clicked, this, [this] { btRotate90GClick(); });
  QObject::connect(btRotate90D, &QAbstractButton::clicked, this, [this] { btRotate90DClick(); });
  QObject::connect(btRotate180, &QAbstractButton::clicked, this, [this] { btRotate180Click(); });
  QObject::connect(btFlipH, &QAbstractButton::clicked, this, [this] { btFlipHClick(); });
  QObject::connect(btFlipV, &QAbstractButton::clicked, this, [this] { btFlipVClick(); });
  ImageEn1->OnNewFrame = [this] { ImageEn1DShowNewFrame(); };

  FormCreate();
}

// The child widgets are deleted later, by the base class destructor, so ImageEn1 is still valid
// here. A failed disconnect is only logged, because an exception leaving a destructor would end
// the program.
TwinFrmWebcam::~TwinFrmWebcam() {
  // No frame may reach the handlers of a window being taken apart.
  ImageEn1->OnNewFrame = nullptr;
  try {
    ImageEn1->DShow().Disconnect();
  } catch (...) {
    WriteError(prefix("Destroy") + CurrentExceptionMessage());
  }
}

// Runs inside the constructor, before the opener can set OnError, so a failure is rethrown to
// whoever creates the window instead of being delivered.
void TwinFrmWebcam::FormCreate() {
  try {
    LargestWidth = 0;
    LargestHeight = 0;
    {
      // The list is filled without its change event: the live picture starts once shown.
      const QSignalBlocker blocker(cmbListWebcam);
      cmbListWebcam->clear();
      cmbListWebcam->addItems(ImageEn1->DShow().GetVideoInputs());
      if (cmbListWebcam->count() > 0) cmbListWebcam->setCurrentIndex(0);
    }
    // With the change signal blocked, cmbListWebcamChange has not run, so the button's state is
    // set here by the same test. Without a camera the index is -1 and snapshots stay disabled.
    btTaskeSnapshot->setEnabled(cmbListWebcam->currentIndex() >= 0);
    const std::pair<TAdvGlowButton*, const char*> pictures[] = {
        {btRotate90G, "Scan_Rotate90G.png"}, {btRotate90D, "Scan_Rotate90D.png"}, {btRotate180, "Scan_Rotate180.png"},
        {btFlipH, "Scan_Flip_H.png"},        {btFlipV, "Scan_Flip_V.png"}};
    for (const auto& [button, file] : pictures) {
      QPixmap picture;
      // A picture that cannot be loaded leaves its button blank.
      if (picture.load(GetImagesDirectory() + QLatin1String(file))) {
        // The cast holds only because the constructor creates all five toggles as TWebcamToggle; a
        // button of another class must not be added to this table.
        static_cast<TWebcamToggle*>(button)->Picture = picture;
        button->update();
      }
    }
  } catch (...) {
    throw Exception(prefix("FormCreate") + CurrentExceptionMessage());
  }
}

void TwinFrmWebcam::SetNLS(const THVKNls* nls) {
  try {
    AdvToolBarPager1->SetCaption(WriteLanguage(nls, 8500));
    lbSource->setText(WriteLanguage(nls, 8501));
    lbPreview->setText(WriteLanguage(nls, 8502));
    btTaskeSnapshot->SetCaption(WriteLanguage(nls, 8503));
    btnExit->SetCaption(WriteLanguage(nls, 8504));
    lbWaiting->setText(WriteLanguage(nls, 8505));
    LbDisplayMode->setText(WriteLanguage(nls, 8506));
    btRotate90G->SetHint(WriteLanguage(nls, 8507));
    btRotate90D->SetHint(WriteLanguage(nls, 8508));
    btRotate180->SetHint(WriteLanguage(nls, 8509));
    btFlipV->SetHint(WriteLanguage(nls, 8510));
    btFlipH->SetHint(WriteLanguage(nls, 8511));
    // No layout manages these labels, so each must be resized to its new text or a longer
    // translation would be cut off. lbWaiting is left out because it keeps the full width of the
    // view.
    for (QLabel* l : {lbSource, lbPreview, LbDisplayMode}) l->adjustSize();
  } catch (...) {
    throw Exception(prefix("SetNLS") + CurrentExceptionMessage());
  }
}

void TwinFrmWebcam::SetSKIN(const TModuleSkin& skin) {
  try {
    ApplyToOfficeStyler(skin, *AdvToolBarOfficeStyler1);
    for (QLabel* l : {lbSource, lbPreview, LbDisplayMode}) ApplyToLabel(skin, *l);
    for (TAdvGlowButton* b : {btTaskeSnapshot, btnExit, btRotate90G, btRotate90D, btRotate180, btFlipH, btFlipV})
      ApplyToGlowButton(skin, *b);
    ApplyToOfficeComboBox(skin, *cmbListWebcam);
  } catch (...) {
    throw Exception(prefix("SetSKIN") + CurrentExceptionMessage());
  }
}

// Needs a selected line in the list; InitView checks this before calling.
void TwinFrmWebcam::connect(int width, int height) {
  try {
    const int line = cmbListWebcam->currentIndex();
    // Devices are chosen by name: a line's instance is the number of earlier lines with
    // the same name, so the second of two same-named cameras is the second device.
    const QString name = cmbListWebcam->itemText(line);
    int instance = 0;
    for (int i = 0; i < line; ++i)
      if (cmbListWebcam->itemText(i) == name) ++instance;
    TIEDirectShow& ds = ImageEn1->DShow();
    ds.SetVideoInput(line, instance, QString(), width, height);
    ds.SampleGrabber = true;
    ds.Connect();
  } catch (...) {
    throw Exception(prefix("connect") + CurrentExceptionMessage());
  }
}

// Connects twice: first with size 0 by 0, to read the formats of the selected device, then with
// the largest size found. The picture runs only after the second connection.
void TwinFrmWebcam::InitView() {
  try {
    if (cmbListWebcam->currentIndex() < 0) return;
    TIEDirectShow& ds = ImageEn1->DShow();
    // When the operator changes camera, the previous one is still connected and has to be released
    // first.
    if (ds.IsConnected()) ds.Disconnect();
    connect(0, 0);
    for (int i = 0; i < ds.GetVideoFormatCount(); ++i) {
      const TIEVideoFormat& f = ds.GetVideoFormat(i);
      // Both maxima start at 0 and only grow: formats of 640x480 and 1280x720 give 1280 and 720.
      // If no format is listed they keep their values, so on the first run the second connection
      // asks for 0 by 0 again.
      LargestWidth = std::max(LargestWidth, f.MaxWidth);
      LargestHeight = std::max(LargestHeight, f.MaxHeight);
    }
    connect(LargestWidth, LargestHeight);
    ds.RenderPinCategory = rpPreview;
    ds.Run();
  } catch (...) {
    throw Exception(prefix("InitView") + CurrentExceptionMessage());
  }
}

void TwinFrmWebcam::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A show event can come again, for instance after the window was hidden; the guard keeps that
  // from starting the capture anew.
  if (shown_) return;
  shown_ = true;
  // The live picture of the first line starts once the window is on screen.
  QMetaObject::invokeMethod(
      this,
      [this] {
        try {
          InitView();
        } catch (...) {
          // deliver rather than report, since InitView has already put its own prefix in front of
          // the text.
          deliver(CurrentExceptionMessage());
        }
      },
      Qt::QueuedConnection);
}

void TwinFrmWebcam::report(const char* handler) { deliver(prefix(handler) + CurrentExceptionMessage()); }

// The text goes to the log when no hook is set and also when the hook itself throws, so a failure
// is not lost in either case.
void TwinFrmWebcam::deliver(const QString& message) {
  if (OnError) {
    try {
      OnError(message);
      return;
    } catch (...) {
      // The hook's own failure must not cross the event loop either.
    }
  }
  WriteError(message);
}

void TwinFrmWebcam::cmbListWebcamChange() {
  try {
    btTaskeSnapshot->setEnabled(cmbListWebcam->currentIndex() >= 0);
    InitView();
  } catch (...) {
    report("cmbListWebcamChange");
  }
}

void TwinFrmWebcam::ImageEn1DShowNewFrame() {
  try {
    TIEBitmap& bitmap = ImageEn1->IEBitmap();
    // Without a new frame the previous picture stays on screen, and it must not go through the
    // transformations below, because it has already been turned or mirrored in place.
    if (!ImageEn1->DShow().GrabFrame(bitmap, true)) return;
    // The chain applies one transformation at most, and none when no toggle is checked.
    if (btRotate90G->isChecked())
      Rotate(bitmap, 90);
    else if (btRotate90D->isChecked())
      Rotate(bitmap, -90);
    else if (btRotate180->isChecked())
      Rotate(bitmap, 180);
    else if (btFlipV->isChecked())
      Flip(bitmap, fdHorizontal);
    else if (btFlipH->isChecked())
      Flip(bitmap, fdVertical);
    ImageEn1->Update();
  } catch (...) {
    report("ImageEn1DShowNewFrame");
  }
}

void TwinFrmWebcam::btTaskeSnapshotClick() {
  // The text is kept until the controls are restored, so that OnError, which may run any code of
  // the opener, does not find the window still in its waiting state.
  QString failure;
  try {
    btTaskeSnapshot->setEnabled(false);
    btnExit->setEnabled(false);
    lbWaiting->show();
    // Paints at once: the save below keeps the event loop from running, so an ordinary update
    // would appear only after the work was done.
    lbWaiting->repaint();
    QString folder = TargetFolder;
    // Adds the separator only where it is needed: "/scan" and "/scan/" give the same path. An
    // empty folder gets none, which leaves a bare file name relative to the current directory
    // rather than to the root.
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
    const QString fileName = folder + HVKCreateGUID() + QStringLiteral(".jpg");
    // The picture as shown: the last frame, turned and mirrored.
    TImageEnIO io(&ImageEn1->IEBitmap());
    io.SaveToFile(fileName);
    // Reached only when the file has been saved. If the callback throws, the failure is delivered
    // but the file stays on disk.
    if (OnSnapshot) OnSnapshot(fileName);
  } catch (...) {
    failure = prefix("btTaskeSnapshotClick") + CurrentExceptionMessage();
  }
  lbWaiting->hide();
  btTaskeSnapshot->setEnabled(true);
  btnExit->setEnabled(true);
  if (!failure.isEmpty()) deliver(failure);
}

// The pressed toggle keeps the state its click gave it, so clicking a checked one again leaves all
// five off and the picture unchanged. setChecked does not emit clicked, so releasing the others
// does not call their handlers.
void TwinFrmWebcam::releaseOthers(TAdvGlowButton* pressed) {
  for (TAdvGlowButton* b : {btRotate90G, btRotate90D, btRotate180, btFlipH, btFlipV})
    if (b != pressed) b->setChecked(false);
}

// These handlers only settle which toggle is checked; the picture changes with the next frame,
// when ImageEn1DShowNewFrame reads the states.
void TwinFrmWebcam::btRotate90GClick() { releaseOthers(btRotate90G); }
void TwinFrmWebcam::btRotate90DClick() { releaseOthers(btRotate90D); }
void TwinFrmWebcam::btRotate180Click() { releaseOthers(btRotate180); }
void TwinFrmWebcam::btFlipHClick() { releaseOthers(btFlipH); }
void TwinFrmWebcam::btFlipVClick() { releaseOthers(btFlipV); }
