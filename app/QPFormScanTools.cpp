// The scan page's tools and imports: rotations, deletion, blank pages, A3 split, zoom, the
// image, PDF and webcam imports, the collect folder, the command-line file and the return
// button.
//
// Files brought in by the collect folder or named on the command line belong to the
// operator: they are deleted (collect) only once their pages are in the strip, and the
// command-line file is copied, never moved.
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/ThumbsViewerImport.h"
#include "acquisition/tiff/TIETIFFHandler.h"
#include "app/AppHeaders.h"
#include "app/FormProgress.h"
#include "app/QPFormConfig.h"
#include "app/QPFormScan.h"
#include "app/UnitAddFromWebcam.h"
#include "foundation/CommaText.h"
#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "foundation/FormatDateTime.h"
#include "foundation/HVKFiles.h"
#include "foundation/HVKFindFile.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/HVKSystem.h"
#include "foundation/Headers.h"
#include "foundation/ModuleSkin.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"
#include "messaging/XMLConfigNum.h"
#include "platform/pdfimport/PdfImport.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSet>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// The masks are joined by semicolons and go to THVKFindFile::Mask as they stand. This one serves
// GetImageFiles; the collect folder uses the wider list below, which adds PDF and BMP.
const QString kImageMask = QStringLiteral("*.png;*.jpeg;*.jpg;*.tif;*.tiff");
const QString kCollectMask = QStringLiteral("*.pdf;*.jpeg;*.jpg;*.tif;*.tiff;*.png;*.bmp");

// The extension with its dot ("" when the name has none), as the extension test takes it.
QString DottedExtension(const QString& file) {
  const qsizetype slash = file.lastIndexOf(QLatin1Char('/'));
  const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
  // The dot counts only when it comes after the last slash, so "/in.box/scan" gives "" and
  // "/in/a.b.pdf" gives ".pdf". With neither slash nor dot both positions are -1 and the result is
  // "" too.
  return dot > slash ? file.mid(dot) : QString();
}

// Every file's upper-case extension occurs in the upper-case filter text. A name without
// an extension does not.
bool ExtensionsInFilter(const QStringList& files, const QString& filter) {
  const QString upper = filter.toUpper();
  // The whole filter text is searched, descriptions as well as masks, so ".tif" is found in
  // "*.TIF;*.TIFF". An empty list passes, which is why the callers return on an empty list before
  // they ask.
  return std::all_of(files.begin(), files.end(), [&](const QString& f) {
    const QString ext = DottedExtension(f).toUpper();
    return !ext.isEmpty() && upper.contains(ext);
  });
}

bool IsPdf(const QString& file) {
  return DottedExtension(file).compare(QLatin1String(".pdf"), Qt::CaseInsensitive) == 0;
}

// A name in double quotes, inner quotes doubled (comma text and import list alike).
QString Quoted(const QString& name) {
  QString inner = name;
  // A file named a"b becomes "a""b". A comma, semicolon or space within the name then stays inside
  // the quotes and does not end the name.
  inner.replace(QLatin1Char('"'), QLatin1String("\"\""));
  return QLatin1Char('"') + inner + QLatin1Char('"');
}

// "description|masks|..." as a Qt file dialog filter.
QString QtFilter(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList entries;
  // Descriptions and masks alternate, so the step is two, and a last part without a partner is
  // dropped. "Documents PDF (*.pdf)|*.pdf" becomes "Documents PDF (*.pdf)".
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i];
    // The masks that the description already shows in brackets are cut off here because they are
    // put back below in Qt's form; otherwise they would appear twice. Qt separates masks with
    // spaces and filters with ";;".
    const qsizetype open = description.lastIndexOf(QLatin1String(" ("));
    if (open > 0) description.truncate(open);
    QString masks = parts[i + 1];
    masks.replace(QLatin1Char(';'), QLatin1Char(' '));
    entries << description + QLatin1String(" (") + masks + QLatin1Char(')');
  }
  return entries.join(QLatin1String(";;"));
}

// This runs whatever is queued, clicks and timer ticks included, not just repaints. Code that
// calls it in the middle of an import must therefore have switched off the controls that could
// start another one.
void HandlePendingMessages() { QCoreApplication::processEvents(); }

// Rounds to the nearest whole number where a plain cast would cut: 199.6 gives 200, not 199.
int RoundedDpi(double dpi) { return int(std::nearbyint(dpi)); }

}  // namespace

// ---- Wiring ---------------------------------------------------------------------------------

void TQPFormScan::ConnectPageTools() {
  // What poppler reports about the files it reads (repairs, broken objects) goes to the log.
  SetPdfImportMessageHandler([](const QString& message) {
    WriteLog(QStringLiteral("[PDF import] : ") + message.trimmed());
  });
  // The tag is the button's index in ToolButtons. Tags 1 and 9 get no handler here, yet the
  // imports below switch those two buttons off by the same indexes, so the numbering has to stay
  // in step.
  auto on = [this](int tag, void (TQPFormScan::*handler)()) {
    connect(ToolButtons[tag], &TImageControl::Click, this, handler);
  };
  on(0, &TQPFormScan::ButtonZoomClick);
  on(2, &TQPFormScan::ButtonAddImageClick);
  on(3, &TQPFormScan::ButtonAddPdfClick);
  on(4, &TQPFormScan::ButtonDetectWhiteClick);
  on(5, &TQPFormScan::ButtonDeleteClick);
  on(6, &TQPFormScan::ButtonRotation90DClick);
  on(7, &TQPFormScan::ButtonRotation90GClick);
  on(8, &TQPFormScan::ButtonRotation180Click);
  on(10, &TQPFormScan::ButtonAddWebcamClick);
  connect(ButtonSplitA3, &TImageControl::Click, this, &TQPFormScan::ButtonSplitA3Click);
  connect(BtnReturnToOriginalApp, &TSTNBCButtonV2::OnClick, this,
          &TQPFormScan::BtnReturnToOriginalAppClick);

  // Repeating by type but used once: its handler stops it at the first tick. The delay means the
  // command-line file is loaded from the event loop and not from inside this method.
  TimerLoadArgFile = new QTimer(this);
  TimerLoadArgFile->setObjectName(QStringLiteral("TimerLoadArgFile"));
  TimerLoadArgFile->setInterval(100);
  connect(TimerLoadArgFile, &QTimer::timeout, this, &TQPFormScan::TimerLoadArgFileTimer);
  TimerLoadArgFile->start();
  // Ticks once a minute, but is not started here. The handler starts it again after a pass only
  // while collectWanted_ is set.
  TimerCollect = new QTimer(this);
  TimerCollect->setObjectName(QStringLiteral("TimerCollect"));
  TimerCollect->setInterval(60000);
  connect(TimerCollect, &QTimer::timeout, this, &TQPFormScan::TimerCollectTimer);
}

// The text has two uses: QtFilter turns it into the dialog's filter, and ExtensionsInFilter
// searches it to accept or refuse files. An extension added or removed here changes both, also for
// files that are passed by name without a dialog.
const QString& TQPFormScan::ImageDialogFilter() {
  // The common graphic files that the page import reads (ImageFileKindOf); the image pack's
  // own files have no reader here.
  static const QString filter = QStringLiteral(
      "Common graphic files (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif;*.gif;*.jpg;*.jpeg;*.jpe;*.jif;"
      "*.pcx;*.bmp;*.dib;*.rle;*.ico;*.cur;*.png;*.dcm;*.dic;*.dicom;*.wmf;*.emf;*.tga;*.targa;"
      "*.vda;*.icb;*.vst;*.pix;*.pxm;*.ppm;*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd)|"
      "*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif;*.gif;*.jpg;*.jpeg;*.jpe;*.jif;*.pcx;*.bmp;*.dib;"
      "*.rle;*.ico;*.cur;*.png;*.dcm;*.dic;*.dicom;*.wmf;*.emf;*.tga;*.targa;*.vda;*.icb;*.vst;"
      "*.pix;*.pxm;*.ppm;*.pgm;*.pbm;*.wbmp;*.jp2;*.j2k;*.dcx;*.crw;*.psd|"
      "JPEG2000 (*.jp2;*.j2k)|*.jp2;*.j2k|"
      "TIFF Bitmap (*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif)|*.tif;*.tiff;*.fax;*.g3n;*.g3f;*.xif|"
      "CompuServe Bitmap (*.gif)|*.gif|"
      "JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)|*.jpg;*.jpeg;*.jpe;*.jif|"
      "PaintBrush (*.pcx;*.dcx)|*.pcx;*.dcx|"
      "Windows Bitmap (*.bmp;*.dib;*.rle)|*.bmp;*.dib;*.rle|"
      "Windows Icon and Cursor (*.ico;*.cur)|*.ico;*.cur|"
      "Portable Network Graphics (*.png)|*.png|"
      "DICOM Bitmap (*.dcm;*.dic;*.dicom)|*.dcm;*.dic;*.dicom|"
      "Windows Metafile (*.wmf;*.emf)|*.wmf;*.emf|"
      "Targa Bitmap (*.tga;*.targa;*.vda;*.icb;*.vst;*.pix)|*.tga;*.targa;*.vda;*.icb;*.vst;*.pix|"
      "Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)|*.pxm;*.ppm;*.pgm;*.pbm|"
      "Wireless Bitmap (*.wbmp)|*.wbmp|"
      "Photoshop PSD (*.psd)|*.psd");
  return filter;
}

const QString& TQPFormScan::PdfDialogFilter() {
  static const QString filter = QStringLiteral("Documents PDF (*.pdf)|*.pdf");
  return filter;
}

// The form that the strip's AddFromFiles is given. The files a.png and b;c.png become
// "a.png";"b;c.png", and an empty list gives an empty string.
QString TQPFormScan::QuotedFileList(const QStringList& files) {
  QStringList quoted;
  for (const QString& f : files) quoted << Quoted(f);
  return quoted.join(QLatin1Char(';'));
}

// ---- The main window's side ------------------------------------------------------------------

QWidget* TQPFormScan::ToolsProgressOwner() {
  // Null without a main window; the dialogs and progress boxes then open without a parent.
  return context_.MainWindow ? context_.MainWindow->ProgressBoxOwner() : nullptr;
}

// ---- Page tools -------------------------------------------------------------------------------

void TQPFormScan::ReportFailure(const QString& text) {
  // The log entry is written before the message is shown, so it exists even while the operator has
  // not yet answered the message.
  WriteError(text);
  PageShowMessage(context_, 0, text);
}

// Shared by the three rotation buttons, which differ only in the angle they pass: 90, -90 or 180.
// Without a strip the click does nothing.
void TQPFormScan::RotateSelection(int degrees) {
  HidePanelDeroulant();
  try {
    if (context_.Strip) context_.Strip->Rotate(degrees);
  } catch (...) {
    ReportFailure(QStringLiteral("[TQPFormScan.DoRotateM90Selection] : ") + CurrentExceptionMessage());
  }
}

void TQPFormScan::ButtonRotation90GClick() { RotateSelection(90); }
void TQPFormScan::ButtonRotation90DClick() { RotateSelection(-90); }
void TQPFormScan::ButtonRotation180Click() { RotateSelection(180); }

void TQPFormScan::ButtonDeleteClick() {
  HidePanelDeroulant();
  try {
    if (context_.Strip) context_.Strip->DeleteSelected();
    // Comes after the deletion so that the count shown is the new one; when the deletion throws,
    // the display is left as it was. DoValidate also calls this handler to remove marked pages.
    UpdatePagesCount();
  } catch (...) {
    ReportFailure(QStringLiteral("[TQPFormScan.DoDeleteSelection] : ") + CurrentExceptionMessage());
  }
}

namespace {

// The import progress box: skinned panel, hourglass, endless gauge, the message.
std::unique_ptr<TFormProgress> MakeProgressBox(QWidget* owner, const TModuleSkin* skin,
                                               const QString& picture, const QString& message,
                                               bool stayOnTop) {
  auto box = std::make_unique<TFormProgress>(owner);
  // Has to come before show(): Qt hides a visible window when its flags change. Boxes that stay on
  // top must be closed before a message is shown, or they could cover it.
  if (!stayOnTop) box->setWindowFlag(Qt::WindowStaysOnTopHint, false);
  if (skin) ApplyToAdvPanel(*skin, *box->AdvPanel1);
  box->Image1->SetPicture(QPixmap(picture));
  // A range of 0 to 0 makes the progress bar run without an end. DoAddPDF sets a real range later,
  // once it knows the number of files or pages.
  box->GaugeLoading->setRange(0, 0);
  box->lbMessage->setText(message);
  // The box is not modal and show() returns at once, so the caller has to run the pending events
  // to get it painted. It closes when the returned pointer is reset or leaves its scope.
  box->show();
  return box;
}

}  // namespace

// Copies the blank-page thresholds and the JPEG quality into the strip: from the current profile
// in basket mode, from the configuration page otherwise. A missing source throws, so the test does
// not run with values left from an earlier call.
void TQPFormScan::SetBlankTestSettings() {
  TThumbsViewer* strip = context_.Strip;
  if (!strip) throw Exception(QStringLiteral("No strip"));
  if (Basket()) {
    TXMLConfigNum* profile = CurrentConfigNum();
    if (!profile) throw Exception(QStringLiteral("No profile %1").arg(CurrentProfile));
    strip->JpegQuality = profile->Format.GetJpegCompression();
    strip->Brightness = profile->Deleting.GetBrightness();
    strip->PixelLimit = profile->Deleting.GetPixel();
  } else {
    if (!context_.Config) throw Exception(QStringLiteral("No configuration page"));
    strip->JpegQuality = context_.Config->JpegQuality();
    // The slider runs the other way from the strip's value: a position of 30 gives a brightness of
    // 70.
    strip->Brightness = 100 - context_.Config->AdvTrackBar1->value();
    // The slider holds tenths because its positions are whole numbers: 25 stands for a limit of
    // 2.5.
    strip->PixelLimit = context_.Config->AdvTrackBar2->value() / 10.0;
  }
}

void TQPFormScan::ButtonDetectWhiteClick() {
  HidePanelDeroulant();
  try {
    SetBlankTestSettings();
    // The box lives inside the try block, so an exception closes it before the handler below shows
    // its message.
    const auto box = MakeProgressBox(ToolsProgressOwner(), context_.Skin,
                                     ImagesFolder + QStringLiteral("Scan_hourglass.png"), Text(1574), true);
    HandlePendingMessages();
    // The strip needs no test here: SetBlankTestSettings has thrown if there is none.
    context_.Strip->DetectWhitePages();
  } catch (...) {
    ReportFailure(QStringLiteral("[TQPFormScan.DoDetectWhite] : ") + CurrentExceptionMessage());
  }
}

namespace {
// Closes the wait form when a step fails with it shown.
struct WaitFormShown {
  explicit WaitFormShown(const QString& text) { ShowWaitForm(text); }
  // A destructor must not let an exception out, as that would end the program. A failure to close
  // is dropped, and the error that is already on its way reaches the caller unchanged.
  ~WaitFormShown() {
    try {
      CloseWaitForm();
    } catch (...) {
    }
  }
};
}  // namespace

// Works in two steps, each with its own wait form. The inner scopes close one form before the next
// opens, and both are gone before the result is shown.
void TQPFormScan::ButtonSplitA3Click() {
  HidePanelDeroulant();
  try {
    if (!context_.Strip) throw Exception(QStringLiteral("No strip"));
    {
      WaitFormShown wait(Text(1579));
      // Has to finish before the split, so that the split sees the pages as this call leaves them.
      context_.Strip->ProcessingUserActions();
    }
    int split = 0;
    {
      WaitFormShown wait(Text(1576));
      split = context_.Strip->SplitA3Pages();
    }
    // Zero or less means that nothing was split and gets its own text; otherwise the number is put
    // into the message.
    if (split <= 0)
      PageShowMessage(context_, 1, Text(1578));
    else
      PageShowMessage(context_, 1, ::Format(Text(1577), {split}));
    UpdatePagesCount();
  } catch (...) {
    ReportFailure(QStringLiteral("[TQPFormScan.ButtonSplitA3Click] : ") + CurrentExceptionMessage());
  }
}

void TQPFormScan::ButtonZoomClick() {
  HidePanelDeroulant();
  ChangeViewMode();
}

void TQPFormScan::ChangeViewMode() {
  try {
    TThumbsViewer* strip = context_.Strip;
    if (!strip) return;
    static const int sizes[] = {160, 320, 640, 800};
    static const char* const pictures[] = {"Scan_VIEW2.png", "Scan_VIEW3.png", "Scan_VIEW4.png",
                                           "Scan_VIEW1.png"};
    // A width outside the cycle counts as its last step: the next is 160.
    int step = 3;
    // Finds the step that matches the current width. At 320 the step is 1, so the new size is
    // sizes[2], 640, with the picture Scan_VIEW3.png.
    for (int i = 0; i < 4; ++i)
      if (strip->ThumbWidth == sizes[i]) step = i;
    const int size = sizes[(step + 1) % 4];
    // The picture is indexed by the old step, the size by the next one. The picture table is
    // shifted by one place to match: 160 goes with VIEW1, 320 with VIEW2, 640 with VIEW3 and 800
    // with VIEW4.
    ToolButtons[0]->SetAdvNormalPic(QPixmap(ImagesFolder + QLatin1String(pictures[step])));
    strip->SetThumbWidth(size);
    strip->SetThumbHeight(size);
    strip->UpdateView(true);
  } catch (...) {
    // A failure here goes to the log alone; the operator gets no message, unlike with the other
    // tools.
    WriteError(MethodPrefix("TQPFormScan", "ChangeViewMode") + CurrentExceptionMessage());
  }
}

// ---- Image and PDF imports ----------------------------------------------------------------------

void TQPFormScan::ButtonAddImageClick() {
  HidePanelDeroulant();
  // An empty text asks for the file dialog; the command-line load passes a name instead.
  DoAddImages(QString());
}

void TQPFormScan::ButtonAddPdfClick() {
  HidePanelDeroulant();
  DoAddPDF(QString());
}

namespace {
// For the operator of a failed import: the file that failed and the chosen files after it,
// which were not imported. Called inside the catch block.
QString FailedImportFiles(const QStringList& files) {
  int failed = -1;
  try {
    // Throws the current exception again to learn its type. Outside a catch block there would be
    // none, and the program would end.
    throw;
  } catch (const TImportFailure& f) {
    failed = f.FailedIndex;
  } catch (...) {
  }
  // Other exceptions carry no index and add nothing to the message. For the files a, b and c with
  // index 1 the result is (file "b"; not imported: "c").
  if (failed < 0 || failed >= files.size()) return {};
  QString text = QStringLiteral(" (file \"%1\"").arg(files[failed]);
  QStringList rest;
  for (qsizetype i = failed + 1; i < files.size(); ++i) rest << QLatin1Char('"') + files[i] + QLatin1Char('"');
  if (!rest.isEmpty()) text += QStringLiteral("; not imported: ") + rest.join(QStringLiteral(", "));
  return text + QLatin1Char(')');
}
}  // namespace

// Imports the groups one after the other and returns one number for each: the pages added, -1 when
// the import failed, -2 when mayImport refused the group. The caller must have checked that there
// is a strip. A failing group does not stop the ones after it.
QList<int> TQPFormScan::ImportImageGroups(const QList<QStringList>& groups,
                                          const std::function<bool(int group)>& mayImport) {
  QList<int> added(groups.size(), -2);
  TThumbsViewer& strip = *context_.Strip;
  ApplyProfileSettings(false);
  auto box = MakeProgressBox(ToolsProgressOwner(), context_.Skin,
                             ImagesFolder + QStringLiteral("Scan_hourglass.png"), Text(1573), false);
  // The controls go off before the pending events run below, so that a click waiting in the queue
  // does not start a second import inside this one.
  UpdateComponents(false);
  ToolButtons[1]->SetEnabled(false);
  ToolButtons[9]->SetEnabled(false);
  HandlePendingMessages();
  // Stays set after this method when pages came in without a failure: the strip's drawn-pages call
  // ends the import then. The two branches after the loop clear it in the other cases.
  ImportInProgress = true;
  int total = 0;
  bool failed = false;
  QStringList failures;
  for (int g = 0; g < groups.size(); ++g) {
    // Asked when the group's turn comes and not beforehand, so the answer can take into account
    // the pages that earlier groups have just added.
    if (mayImport && !mayImport(g)) continue;
    const QStringList& files = groups[g];
    // True only when every file of the group is a TIFF; one JPEG among them turns it off for the
    // whole group.
    const bool tiffSides = std::all_of(files.begin(), files.end(), IsTiffImportFile);
    const int before = strip.GetCount();
    try {
      strip.AddFromFiles(QuotedFileList(files), tiffSides, true);
      // The pages are counted by difference, since one file may add several pages or none.
      added[g] = strip.GetCount() - before;
    } catch (...) {
      added[g] = -1;
      failed = true;
      failures << QStringLiteral("[TFormScanner.DoAddImages] : ") + CurrentExceptionMessage() +
                      FailedImportFiles(files);
      WriteError(failures.last());
    }
    // Also counts what a failing group added before it stopped. With three files and a failure on
    // the third, the result for the group is -1 but the first two files' pages are in the total,
    // so the page is not reset as if it were empty.
    total += strip.GetCount() - before;
  }
  box.reset();
  if (total == 0) {
    // No page to draw: the strip's drawn-pages call that ends an import will not come.
    ImportInProgress = false;
    // DefaultUI is used only when nothing came in. After a partial failure the branch below
    // switches the controls on again itself and keeps the imported pages in place.
    DefaultUI();
  } else if (failed) {
    ImportInProgress = false;
    UpdateComponents(true);
    ToolButtons[1]->SetEnabled(true);
    HandlePendingMessages();
  }
  // The operator who chose the files learns why pages are missing.
  if (!failures.isEmpty()) PageShowMessage(context_, 0, failures.join(QLatin1Char('\n')));
  return added;
}

// Takes comma text, or an empty string to ask the operator. The files go to ImportImageGroups as
// one group, so they share one TIFF setting and the first failure leaves out the files after it.
void TQPFormScan::DoAddImages(const QString& files) {
  try {
    if (!context_.Strip) throw Exception(QStringLiteral("No strip"));
    if (context_.Strip->GetCount() >= PageLimit) {
      PageShowMessage(context_, 1, ::Format(Text(9042), {PageLimit}));
      return;
    }
    QStringList list;
    if (!files.isEmpty())
      list = ParseCommaText(files);
    else
      list = QFileDialog::getOpenFileNames(ToolsProgressOwner(), QString(), QString(),
                                           QtFilter(ImageDialogFilter()), nullptr,
                                           QFileDialog::DontUseNativeDialog);
    if (list.isEmpty()) return;
    // One file with another extension turns down the whole choice, and no message is shown.
    if (!ExtensionsInFilter(list, ImageDialogFilter())) return;
    ImportImageGroups({list}, nullptr);
  } catch (...) {
    // An exception may come after the flag was set, and no drawn-pages call would clear it then.
    ImportInProgress = false;
    ReportFailure(QStringLiteral("[TFormScanner.DoAddImages] : ") + CurrentExceptionMessage());
  }
}

void TQPFormScan::DoAddPDF(const QString& files) {
  // Declared outside the try block so that the handler can close it before it shows the error.
  std::unique_ptr<TFormProgress> box;
  try {
    TThumbsViewer* strip = context_.Strip;
    TScanEngineV5* engine = context_.Engine;
    if (!strip || !engine) throw Exception(QStringLiteral("No scan engine or strip"));
    if (strip->GetCount() >= PageLimit) {
      PageShowMessage(context_, 1, ::Format(Text(9042), {PageLimit}));
      return;
    }
    QStringList list;
    if (!files.isEmpty())
      list = ParseCommaText(files);
    else
      list = QFileDialog::getOpenFileNames(ToolsProgressOwner(), QString(), QString(),
                                           QtFilter(PdfDialogFilter()), nullptr,
                                           QFileDialog::DontUseNativeDialog);
    if (list.isEmpty()) return;
    if (!ExtensionsInFilter(list, PdfDialogFilter())) return;

    box = MakeProgressBox(ToolsProgressOwner(), context_.Skin,
                          ImagesFolder + QStringLiteral("Scan_hourglass.png"), Text(1572), true);
    ImportInProgress = true;
    UpdateComponents(false);
    ToolButtons[1]->SetEnabled(false);
    ToolButtons[9]->SetEnabled(false);
    ApplyProfileSettings(false);
    // Pages are rendered at the engine's horizontal resolution, rounded once and used for the
    // whole import.
    const int dpi = RoundedDpi(engine->XDpi);
    int added = 0;
    bool full = false;
    QStringList failures;
    for (int f = 0; f < list.size() && !full; ++f) {
      const QString& file = list[f];
      TPdfImportDocument pdf;
      try {
        pdf.Open(file);
      } catch (const std::exception&) {
        // A file that cannot be opened is noted and passed over; the messages are shown together
        // after the last file.
        failures << QStringLiteral("[TFormScanner.DoAddPDF] : Cannot open file ") + file;
        WriteError(failures.last());
        continue;
      }
      const int pages = pdf.PageCount();
      // With several files the gauge counts files, so the second of three shows 2 of 3. With a
      // single file it counts pages further down.
      if (list.size() > 1) {
        box->GaugeLoading->setRange(0, int(list.size()));
        box->GaugeLoading->setValue(f + 1);
      }
      for (int p = 1; p <= pages; ++p) {
        // Tested before each rendering, so no image is made for a page that has no place. If the
        // limit were 100 with 98 pages in the strip, a PDF of five pages would give two and then
        // end both loops.
        if (strip->GetCount() >= PageLimit) {
          full = true;
          break;
        }
        // A counter of 7 gives Scan_0007.jpg. This loop does not advance PageCounter itself, so
        // the name changes only as the counter is moved on elsewhere.
        const QString name = engine->ScanFolder + QString::asprintf("Scan_%.4d.jpg", engine->PageCounter);
        try {
          pdf.RenderPageToJpeg(p, dpi, name);
        } catch (const std::exception& e) {
          // One page that cannot be rendered does not stop the others.
          failures << QStringLiteral("[TQPFormScan.DoAddPDF] : %1 page %2 : %3")
                          .arg(file).arg(p).arg(ExceptionMessage(e));
          WriteError(failures.last());
          continue;
        }
        if (QFile::exists(name)) {
          const int before = strip->GetCount();
          // Each page enters the strip as soon as it is rendered, so a later failure does not lose
          // the pages before it.
          strip->AddFromFiles(QuotedFileList({name}), false, false);
          added += strip->GetCount() - before;
        }
        if (list.size() == 1) {
          box->GaugeLoading->setRange(0, pages);
          box->GaugeLoading->setValue(p);
        }
        // Keeps the box painted between pages; the controls are already off at this point.
        HandlePendingMessages();
      }
      pdf.Close();
    }
    box.reset();
    if (added == 0) {
      // No page to draw: the strip's drawn-pages call that ends an import will not come.
      ImportInProgress = false;
      DefaultUI();
    }
    if (!failures.isEmpty()) PageShowMessage(context_, 0, failures.join(QLatin1Char('\n')));
  } catch (...) {
    // The box stays on top of other windows, so it goes before the message. The flag and the
    // controls are restored first as well, so the page is usable once the message is answered.
    box.reset();
    ImportInProgress = false;
    DefaultUI();
    ReportFailure(QStringLiteral("[TQPFormScan.DoAddPDF] : ") + CurrentExceptionMessage());
  }
}

// Renders a PDF to JPEG files for the collect folder and appends one "key=file" entry for each
// page. Unlike in DoAddPDF, the first page that fails ends the conversion with an exception; the
// list then still holds the pages made so far, so that the caller can delete them.
void TQPFormScan::Pdf2Images(const QString& pdfFile, QStringList& list, int number) {
  try {
    TScanEngineV5* engine = context_.Engine;
    if (!engine) throw Exception(QStringLiteral("No scan engine"));
    WriteLog(::Format(QStringLiteral("Conversion pdf to Images(%s)"), {pdfFile}));
    // The file's date with the year first and a fixed width, so that text order is time order. All
    // pages of a PDF share this key.
    const QString key = FormatDateTime(QStringLiteral("YYYYMMDDHHNNSS"), HVKGetFileDate(pdfFile));
    TPdfImportDocument pdf;
    pdf.Open(pdfFile);
    const int pages = pdf.PageCount();
    const int dpi = RoundedDpi(engine->XDpi);
    for (int k = 0; k < pages; ++k) {
      // The number keeps the pages of two PDFs apart, and the padding keeps the page order when
      // sorted: the first page of file 3 is 3_PdftoJpg0000.Jpg. Names count from 0, the renderer
      // from 1.
      const QString name = engine->ScanFolder + QString::asprintf("%d_PdftoJpg%.4d.Jpg", number, k);
      pdf.RenderPageToJpeg(k + 1, dpi, name);
      if (QFile::exists(name)) list << key + QLatin1Char('=') + name;
      HandlePendingMessages();
    }
  } catch (...) {
    throw Exception(QStringLiteral("[TQPFormScan.Pdf2Images(") + pdfFile + QStringLiteral(")] : ") +
                    CurrentExceptionMessage());
  }
}

QString TQPFormScan::GetImageFiles(const QString& folder) {
  THVKFindFile find;
  find.Path = folder;
  find.Mask = kImageMask;
  find.Execute();
  // The result is an empty string when the folder has no matching file.
  return QuotedFileList(find.Files);
}

// ---- Collect folder ------------------------------------------------------------------------------

void TQPFormScan::CollectFiles() {
  try {
    TQPFormConfig* config = context_.Config;
    TThumbsViewer* strip = context_.Strip;
    if (!config || !strip || !context_.Engine) throw Exception(QStringLiteral("No configuration page, scan engine or strip"));
    // Returns silently when collecting is switched off, or while the image button is disabled, as
    // it may be during other work.
    if (!config->chkCollectEnabled->isChecked() || !ToolButtons[2]->Enabled()) return;
    // A full strip takes nothing: the files wait without a message each minute.
    if (strip->GetCount() >= PageLimit) return;
    ApplyProfileSettings(false);
    THVKFindFile find;
    find.Path = config->edCollectfolder->text();
    find.Mask = kCollectMask;
    find.Execute();

    struct Entry {
      QString text;  // ordering key "=" file
      QString file;
      QString pdf;   // the PDF a rendered page comes from
      int pages = 1; // pages the file should add (-1: not known)
    };
    QList<Entry> entries;
    QHash<QString, QStringList> rendered;  // PDF -> its page files
    for (int i = 0; i < find.Files.size(); ++i) {
      const QString& file = find.Files[i];
      // A locked file may still be being written, so it is left for a later pass.
      if (HVKFileIsLocked(file)) continue;
      if (IsPdf(file)) {
        QStringList pages;
        try {
          Pdf2Images(file, pages, i);
        } catch (...) {
          // This PDF stays for the next tick; the others go on.
          WriteError(QStringLiteral("[TQPFormScan.CollectFiles] : ") + CurrentExceptionMessage());
          for (const QString& page : pages) QFile::remove(page.section(QLatin1Char('='), 1));
          continue;
        }
        QStringList files;
        for (const QString& page : pages) {
          // Takes everything after the first equals sign, so a path that contains one itself stays
          // whole. The key before it has digits only.
          const QString name = page.section(QLatin1Char('='), 1);
          entries << Entry{page, name, file, 1};
          files << name;
        }
        // Entered even when the PDF gave no page. The deletion loop recognises the empty list and
        // leaves the PDF alone.
        rendered.insert(file, files);
      } else {
        int pages = 1;
        if (IsTiffImportFile(file)) {
          TIETIFFHandler handler;
          // The page count is read beforehand so that it can be compared with what the strip
          // gains. When it cannot be read, -1 keeps the file from being taken for complete and
          // deleted.
          pages = handler.LoadFromFile(file) && handler.GetPageCount() > 0 ? handler.GetPageCount() : -1;
        }
        const QString key = FormatDateTime(QStringLiteral("YYYYMMDDHHNNSS"), HVKGetFileDate(file));
        entries << Entry{key + QLatin1Char('=') + file, file, QString(), pages};
      }
    }
    // The text is "date=file", so older files come first and the path decides between files of the
    // same second. A PDF's pages follow each other through the padded number in their names.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    });

    if (!entries.isEmpty()) {
      WriteLog(::Format(QStringLiteral("%d files detected in the collect folder, Loading files"),
                        {int(entries.size())}));
      QList<QStringList> groups;
      // One file per group keeps the group index equal to the entry index, which mayImport and the
      // deletion loop both rely on.
      for (const Entry& e : entries) groups << QStringList{e.file};
      // One file per call, in order, until one does not fit: pages past the limit would be
      // left out silently. A PDF's pages go in together or wait together.
      bool full = false;
      QSet<QString> started;
      const auto mayImport = [&](int g) {
        // Once something did not fit, smaller files behind it are refused too, so that the date
        // order is kept across passes.
        if (full) return false;
        const Entry& e = entries[g];
        int needed = e.pages;
        if (!e.pdf.isEmpty()) {
          // Room for the whole PDF was tested at its first page, so the pages after it pass
          // without a new test.
          if (started.contains(e.pdf)) return true;
          needed = int(rendered.value(e.pdf).size());
        }
        // With a limit of 100 and 97 pages in the strip, a PDF of three pages goes in, since 100
        // is not over the limit, and one of five waits. A TIFF with an unknown count is taken as
        // one page.
        if (strip->GetCount() + std::max(needed, 1) > PageLimit) {
          full = true;
          return false;
        }
        if (!e.pdf.isEmpty()) started.insert(e.pdf);
        return true;
      };
      const QList<int> added = ImportImageGroups(groups, mayImport);

      QSet<QString> incomplete;  // PDFs with a page that did not reach the strip
      for (int g = 0; g < entries.size(); ++g) {
        const Entry& e = entries[g];
        // The first test is needed because a failed import and an unknown page count are both -1
        // and would otherwise match. A TIFF of four pages that gave three is not whole and stays
        // in the folder.
        const bool whole = added[g] >= 0 && added[g] == e.pages;
        if (!e.pdf.isEmpty()) {
          // A PDF is judged only after all its pages have been looked at; one missing page is
          // enough to keep it.
          if (!whole) incomplete.insert(e.pdf);
          continue;
        }
        if (!whole) continue;
        try {
          HVKDeleteFile(e.file);
        } catch (...) {
          WriteError(QStringLiteral("[TQPFormScan.CollectFiles] : ") + CurrentExceptionMessage());
        }
      }
      for (auto it = rendered.cbegin(); it != rendered.cend(); ++it) {
        // The rendered images go in either case: a PDF that has to wait is rendered again in a
        // later pass.
        for (const QString& page : it.value()) QFile::remove(page);
        if (incomplete.contains(it.key()) || it.value().isEmpty()) continue;
        try {
          HVKDeleteFile(it.key());
        } catch (...) {
          WriteError(QStringLiteral("[TQPFormScan.CollectFiles] : ") + CurrentExceptionMessage());
        }
      }
    }
  } catch (...) {
    throw Exception(QStringLiteral("[TQPFormScan.CollectFiles] : ") + CurrentExceptionMessage());
  }
}

void TQPFormScan::TimerCollectTimer() {
  // The import runs pending events, so a timer left running could enter CollectFiles a second
  // time. Stopping it also gives a full minute between the end of one pass and the next.
  TimerCollect->stop();
  try {
    CollectFiles();
  } catch (...) {
    WriteError(QStringLiteral("[TQPFormScan.TimerCollectTimer] : ") + CurrentExceptionMessage());
  }
  // On again unless the page was hidden meanwhile.
  if (collectWanted_) TimerCollect->start();
}

// ---- Command-line file -----------------------------------------------------------------------

void TQPFormScan::TimerLoadArgFileTimer() {
  // Stopped first because the import runs events and may show messages, during which another tick
  // would load the file again.
  TimerLoadArgFile->stop();
  try {
    QString file;
    if (!HVKGetCmdLineSwitchValue(PageArguments(context_), QStringLiteral("FileToOpen"), file,
                                  QStringLiteral("-"), QStringLiteral("=")))
      return;
    if (!HVKFileExists(file)) return;
    if (!context_.Engine) throw Exception(QStringLiteral("No scan engine"));
    // A copy: the scan folder goes at close, and the operator's file must stay.
    const QString target =
        GetUniqueFileName(context_.Engine->ScanFolder + HVKExtractFileName(file, true));
    HVKCopyFile(false, file, target);
    // Both imports read their argument as comma text, so the quotes are needed: a name such as
    // "invoice, May.pdf" would otherwise fall into several pieces.
    if (IsPdf(target))
      DoAddPDF(Quoted(target));
    else
      DoAddImages(Quoted(target));
  } catch (...) {
    const QString text = QStringLiteral("[TQPFormScan.TimerLoadArgFileTimer] : ") + CurrentExceptionMessage();
    WriteError(text);
    PageShowMessage(context_, 0, text);
  }
}

// ---- Webcam and return ----------------------------------------------------------------------

void TQPFormScan::ButtonAddWebcamClick() {
  HidePanelDeroulant();
  try {
    if (!context_.Engine) throw Exception(QStringLiteral("No scan engine"));
    ApplyProfileSettings(false);
    TwinFrmWebcam window(ToolsProgressOwner(), context_.WebcamDevices);
    window.SetNLS(context_.Nls);
    if (context_.Skin) window.SetSKIN(*context_.Skin);
    // Runs while the window is still open, so each snapshot goes into the strip before the
    // operator closes it.
    window.OnSnapshot = [this](const QString& file) { WebcamNewImage(file); };
    window.OnError = [this](const QString& message) {
      ReportFailure(QStringLiteral("[TFormScanner.ButtonAddWebcamClick] : ") + message);
    };
    window.TargetFolder = context_.Engine->ScanFolder;
    // Blocks until the window is closed. The callbacks and the target folder are set before it,
    // and the window itself goes at the end of this block.
    window.exec();
  } catch (...) {
    ReportFailure(QStringLiteral("[TFormScanner.ButtonAddWebcamClick] : ") + CurrentExceptionMessage());
  }
}

void TQPFormScan::WebcamNewImage(const QString& file) {
  try {
    if (!context_.Strip) throw Exception(QStringLiteral("No strip"));
    context_.Strip->AddFromFiles(QuotedFileList({file}), false, false);
    // Deleted only after the strip has taken the image; when the import throws, the snapshot stays
    // in the scan folder.
    HVKDeleteFile(file);
  } catch (...) {
    throw Exception(QStringLiteral("[TQPFormScan.WebcamNewImage] : ") + CurrentExceptionMessage());
  }
}

void TQPFormScan::BtnReturnToOriginalAppClick() {
  try {
    // The main window is asked to close when there is one; otherwise the top-level window that
    // holds this page is closed directly.
    if (context_.MainWindow)
      context_.MainWindow->RequestClose();
    else
      window()->close();
  } catch (...) {
    WriteError(MethodPrefix("TQPFormScan", "BtnReturnToOriginalAppClick") + CurrentExceptionMessage());
  }
}
