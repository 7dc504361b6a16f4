// The scan page's scanning side: the page and document counts, the scan and cancel button,
// the runs from a scanner or a virtual scanner, and the callbacks of the engine and the
// strip that end them.
#include "acquisition/ScanEngineV5.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/widgets/ThumbsStrip.h"
#include "app/FormProgress.h"
#include "app/QPFormConfig.h"
#include "app/QPFormScan.h"
#include "app/ScannerLists.h"
#include "foundation/DelphiFormat.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"
#include "foundation/HVKNls.h"
#include "foundation/HVKStrings.h"
#include "foundation/Headers.h"
#include "foundation/widgets/AdvPanel.h"
#include "foundation/widgets/LaboImage.h"
#include "foundation/widgets/STNBCButtonV2.h"
#include "foundation/widgets/SkinApply.h"
#include "messaging/XMLConfigNum.h"
#include "messaging/XMLProfilNum.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <sys/resource.h>

namespace {

constexpr int kScanButton = 1;
constexpr int kValidateButton = 9;

// The language text with its "%d" filled in.
QString WithNumber(QString text, int number) {
  const int at = text.indexOf(QLatin1String("%d"));
  if (at >= 0) text.replace(at, 2, QString::number(number));
  return text;
}

// The one scanner model that wants the whole process at the highest priority. The nice
// values of every thread are raised together and put back by the next scan on another
// device; without the right to raise them (CAP_SYS_NICE) the scan goes on as it is.
const QLatin1String kRealTimeScanner("KODAK Scanner: i3000");
std::map<pid_t, int> raisedThreads;  // thread -> its nice value before
bool priorityRefusalLogged = false;

QList<pid_t> ProcessThreads() {
  QList<pid_t> threads;
  for (const QString& entry : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
    if (const int tid = entry.toInt(); tid > 0) threads << pid_t(tid);
  return threads;
}

void SetScanPriority(bool realTime) {
  if (!realTime) {
    for (const auto& [tid, nice] : raisedThreads) setpriority(PRIO_PROCESS, id_t(tid), nice);
    raisedThreads.clear();
    return;
  }
  if (!raisedThreads.empty()) return;
  int refused = 0;
  for (pid_t tid : ProcessThreads()) {
    errno = 0;
    const int before = getpriority(PRIO_PROCESS, id_t(tid));
    if (before == -1 && errno != 0) continue;  // the thread has ended
    if (setpriority(PRIO_PROCESS, id_t(tid), -20) == 0)
      raisedThreads[tid] = before;
    else
      refused = errno;
  }
  if (refused != 0 && !priorityRefusalLogged) {
    priorityRefusalLogged = true;
    WriteError(QStringLiteral("Cannot raise the process priority for %1: %2")
                   .arg(kRealTimeScanner, QString::fromLocal8Bit(std::strerror(refused))));
  }
}

// A list of the configuration page's scanner row.
QComboBox* RowList(const TQPPageContext& context, const char* name, int row) {
  if (!context.Config) throw Exception(QStringLiteral("No configuration page"));
  auto* list = context.Config->findChild<QComboBox*>(QLatin1String(name) + QString::number(row));
  if (!list) throw Exception(QStringLiteral("%1%2 not found").arg(QLatin1String(name)).arg(row));
  return list;
}

// The image files of a virtual scanner's folder, as the strip's import takes them.
QString VirtualScannerFiles(const QString& folder) {
  const QStringList masks = {QStringLiteral("*.png"), QStringLiteral("*.jpeg"), QStringLiteral("*.jpg"),
                             QStringLiteral("*.tif"), QStringLiteral("*.tiff")};
  QStringList quoted;
  const QDir dir(folder);
  for (const QString& name : dir.entryList(masks, QDir::Files, QDir::Name | QDir::IgnoreCase))
    quoted << QLatin1Char('"') + dir.filePath(name).replace(QLatin1String("\""), QLatin1String("\"\"")) +
                  QLatin1Char('"');
  return quoted.join(QLatin1Char(';'));
}

}  // namespace

void TQPFormScan::UpdatePagesCount() {
  try {
    PageCount = context_.Strip ? context_.Strip->GetCount() : 0;
    const int d = int(GetDocumentsPartitions(Format).size());
    const QString documents = WithNumber(Text(d < 2 ? 1567 : 1568), d);
    const QString pages = WithNumber(Text(PageCount <= 1 ? 1569 : 1570), PageCount);
    lblPagesCount->setText(documents + QLatin1Char('\n') + pages);
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "UpdatePagesCount") + CurrentExceptionMessage());
  }
}

// ---- Wiring --------------------------------------------------------------------------------

void TQPFormScan::ButtonAddScanClick() { DoAddPages(); }

void TQPFormScan::ConnectScanButtons() {
  connect(ToolButtons[1], &TImageControl::Click, this, &TQPFormScan::ButtonAddScanClick);
  connect(btStartScan, &TSTNBCButtonV2::OnClick, this, &TQPFormScan::ButtonAddScanClick);
}

void TQPFormScan::SetEngineCallbacks() {
  if (!context_.Engine) return;
  // The engine outlives the page: a callback that finds the page gone does nothing.
  QPointer<TQPFormScan> self(this);
  context_.Engine->OnAcquireImage = [self](TImageEnMIO* source, const QString& file, TIEBitmap* bitmap) {
    if (self) self->onAcquireimage(source, file, bitmap);
  };
  context_.Engine->OnScanFinish = [self](TScanEngineV5*) {
    if (self) self->OnScanFinish();
  };
  context_.Engine->OnScanError = [self](TScanEngineV5*, const QString& code) {
    if (self) self->OnScanError(code);
  };
}

void TQPFormScan::SetViewerCallbacks() {
  if (!context_.Strip) return;
  TThumbsViewer* strip = context_.Strip;
  connect(strip, &TThumbsViewer::OnImageAdded, this, [this] { OnViewerImageAdded(); });
  connect(strip, &TThumbsViewer::OnDrawFinished, this, [this] { OnViewerLoaded(); });
  connect(strip, &TThumbsViewer::OnThumbChange, this, [this] { UpdatePagesCount(); });
}

// ---- The tools -----------------------------------------------------------------------------

void TQPFormScan::ShowScanButton(bool cancel) {
  TLaboImageAdv* button = ToolButtons[kScanButton];
  const QString file = ImagesFolder + (cancel ? QStringLiteral("Scan_CancelScanner.png")
                                              : QStringLiteral("Scan_AddScanner.png"));
  QPixmap picture;
  if (!picture.load(file)) picture = Picture(kScanButton);
  button->SetAdvNormalPic(picture);
  button->SetEnabled(true);
  lblAddScan->setText(Text(cancel ? 59 : 51));
}

void TQPFormScan::UpdateComponents(bool enabled) {
  try {
    TThumbsViewer* strip = context_.Strip;
    const bool pending = strip && strip->HasPendingThumbs();
    ToolButtons[kValidateButton]->SetEnabled(!pending && !GetDocumentsPartitions(Format).isEmpty());
    for (QWidget* button : {static_cast<QWidget*>(btStartScan), static_cast<QWidget*>(BtnReturnToOriginalApp)}) {
      button->hide();
      button->setParent(this);
    }
    for (int t : {0, 2, 3, 4, 5, 6, 7, 8, 10}) ToolButtons[t]->SetEnabled(enabled);
    ButtonSplitA3->SetEnabled(enabled);
    PanelOptions->setEnabled(enabled);
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "UpdateComponents") + CurrentExceptionMessage());
  }
}

void TQPFormScan::DefaultUI() {
  try {
    if (context_.MainWindow) context_.MainWindow->SetWaitingVisible(false);
    UpdateComponents(true);
    ShowScanButton(false);
    if (!context_.Strip || context_.Strip->GetCount() == 0) {
      QWidget* host = ThumbsStrip ? static_cast<QWidget*>(ThumbsStrip) : this;
      btStartScan->setParent(host);
      btStartScan->show();
      if (StartMode == smHostCall) {
        BtnReturnToOriginalApp->setParent(host);
        BtnReturnToOriginalApp->show();
      }
      FormResize();
    }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "DefaultUI") + CurrentExceptionMessage());
  }
}

// ---- Scanning ------------------------------------------------------------------------------

void TQPFormScan::DoAddPages() {
  try {
    if (ScanInProgress) {
      if (context_.Engine) context_.Engine->StopScan();
    } else {
      DoDigitize();
    }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "DoAddPages") + CurrentExceptionMessage());
  }
}

void TQPFormScan::DoDigitize() {
  try {
    if (scannerWait_) return;  // a scan already waits for the scanner lists
    const int count = context_.Strip ? context_.Strip->GetCount() : 0;
    if (count >= PageLimit) {
      PageShowMessage(context_, 1, ::Format(Text(9042), {PageLimit}));
      return;
    }
    UpdateComponents(false);
    ToolButtons[kScanButton]->SetEnabled(false);
    ToolButtons[kValidateButton]->SetEnabled(false);
    if (ThumbsStrip) ThumbsStrip->viewport()->update();
    if (!ScannerListsReady()) {
      // The scan starts when the lists come; the row's device is read then.
      scannerWait_ = new TScannerListsWait(Text(8750));
      scannerWait_->setParent(this);
      WhenScannerListsReady(this, [this] {
        delete scannerWait_.data();
        if (context_.Config) context_.Config->DevicesArrived();
        RunScan();
      });
      return;
    }
    RunScan();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "DoDigitize") + CurrentExceptionMessage());
  }
}

void TQPFormScan::RunScan() {
  try {
    TScanEngineV5* engine = context_.Engine;
    TThumbsViewer* strip = context_.Strip;
    if (!engine || !strip) throw Exception(QStringLiteral("No scan engine or strip"));
    int row = CurrentProfile + 1;
    if (Basket()) {
      TXMLConfigNum* profile = CurrentConfigNum();
      if (!profile) throw Exception(QStringLiteral("No profile %1").arg(CurrentProfile));
      row = ScannerRow(*profile);
    }
    if (row < 1 || row > 5) throw Exception(QStringLiteral("No scanner row %1").arg(row));
    // The row's stored device counts, not its list: a stored scanner that is absent now is
    // a scanner that cannot be opened, not a profile without one.
    QString device = context_.Config ? context_.Config->RowDevice(row)
                                     : RowList(context_, "cmbListTwain", row)->currentText();
    engine->PaperSize = RowList(context_, "cbbPaperSize", row)->currentIndex();
    if (device.isEmpty()) {
      PageShowMessage(context_, 1, Text(9003));
      DefaultUI();
      if (context_.MainWindow) context_.MainWindow->ShowConfigPage();
      return;
    }
    for (const char* suffix : {" (Virtual)", " (Twain)", " (Wia)"})
      device.replace(QLatin1String(suffix), QString());
    SetScanPriority(SameText(device, kRealTimeScanner));
    ApplyProfileSettings(true);

    if (!VirtualScanners.contains(device)) {
      if (engine->SetSource(device)) {
        ScanInProgress = true;
        strip->SetThreadsPriority(5);
        engine->Scan();
      } else {
        PageShowMessage(context_, 0, Text(9004));
        // Nothing runs that would give the tools back.
        DefaultUI();
      }
      return;
    }

    const int before = strip->GetCount();
    {
      QWidget* owner = context_.MainWindow ? context_.MainWindow->ProgressBoxOwner() : nullptr;
      auto box = std::make_unique<TFormProgress>(owner);
      box->lbMessage->setText(Text(1573));
      if (context_.Skin) ApplyToAdvPanel(*context_.Skin, *box->AdvPanel1);
      box->Image1->SetPicture(QPixmap(ImagesFolder + QStringLiteral("Scan_hourglass.png")));
      box->GaugeLoading->setRange(0, 0);
      box->show();
      UpdateComponents(false);
      ToolButtons[kScanButton]->SetEnabled(false);
      QCoreApplication::processEvents();
      const QString folder = ExeFolder + QStringLiteral("VirtualScanner/") + device;
      strip->AddFromFiles(VirtualScannerFiles(folder), false, false);
    }
    // The strip reports the end of a run only when it drew pages.
    if (strip->GetCount() == before) DefaultUI();
  } catch (...) {
    ScanInProgress = false;
    PageShowMessage(context_, 0, Text(9026));
    DefaultUI();
    WriteError(MethodPrefix(kScanFormClass, "RunScan") + CurrentExceptionMessage());
  }
}

// ---- The engine's callbacks ----------------------------------------------------------------

void TQPFormScan::onAcquireimage(TImageEnMIO*, const QString&, TIEBitmap*) {
  try {
    if (context_.Strip && context_.Strip->GetCount() >= 1) ShowScanButton(true);
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "onAcquireimage") + CurrentExceptionMessage());
  }
}

void TQPFormScan::OnScanFinish() {
  try {
    ScanInProgress = false;
    TThumbsViewer* strip = context_.Strip;
    if (!strip) return;
    strip->SetThreadsPriority(6);
    if (strip->GetCount() >= PageLimit) {
      if (context_.Engine) context_.Engine->StopScan();
      PageShowMessage(context_, 1, ::Format(Text(9042), {PageLimit}));
    }
    // Pages a worker could not convert stay undrawn: the tools come back once every worker
    // has passed over its list, and the operator learns why.
    if (!strip->HasPendingThumbs() || strip->WorkersDone()) OnViewerLoaded();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "OnScanFinish") + CurrentExceptionMessage());
  }
}

void TQPFormScan::OnScanError(const QString& code) {
  try {
    if (code == QLatin1String("1")) {
      PageShowMessage(context_, 0, Text(9021));
      WriteError(QStringLiteral("Cannot assigned selected scanner"));
    } else {
      bool ok = false;
      const int c = code.trimmed().toInt(&ok);
      // A page's own failure text: the scan goes on and keeps its state.
      if (!ok) throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(code));
      PageShowMessage(context_, 0, Text(ScanErrorMessageNumber(c)));
      WriteError(Text(9500 + c));
    }
    DefaultUI();
    ScanInProgress = false;
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "OnScanError") + CurrentExceptionMessage());
  }
}

// ---- The strip's callbacks -----------------------------------------------------------------

void TQPFormScan::OnViewerImageAdded() {
  try {
    if (context_.MainWindow) context_.MainWindow->SetWaitingVisible(true);
    if (context_.Strip && context_.Strip->GetCount() >= PageLimit) DoAddPages();
    UpdatePagesCount();
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "OnViewerImageAdded") + CurrentExceptionMessage());
  }
}

void TQPFormScan::OnViewerLoaded() {
  try {
    TThumbsViewer* strip = context_.Strip;
    if (!ScanInProgress) {
      WriteLog(QStringLiteral("number of images loaded in viewer is : ") +
               QString::number(strip ? strip->GetCount() : 0));
      UpdateComponents(true);
      ShowScanButton(false);
      if (context_.MainWindow) context_.MainWindow->SetWaitingVisible(false);
      if (strip && strip->HasBarcodeError()) {
        PageShowMessage(context_, 1, Text(9050));
        strip->SetBarcodeError(false);
      }
      // A page left as a failed page: the operator finds it and deletes it.
      const QStringList failures = strip ? strip->TakePageFailures() : QStringList();
      if (!failures.isEmpty()) PageShowMessage(context_, 0, failures.join(QLatin1Char('\n')));
    }
  } catch (...) {
    WriteError(MethodPrefix(kScanFormClass, "OnViewerLoaded") + CurrentExceptionMessage());
  }
  UpdatePagesCount();
  ImportInProgress = false;
}
