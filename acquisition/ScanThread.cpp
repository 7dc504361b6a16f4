/*
 * Carries out scan runs one at a time on a thread that sleeps between them. The caller fills in
 * the settings and then calls RunSignal; RunOnce passes them to the TWAIN source or WIA device,
 * pages leave through OnPage during the transfer, and the run closes with a finish or an error
 * report. Start and stop signals pass under lock_, while a cancel goes straight to MIO so that it
 * can reach a transfer already under way.
 */
#include "acquisition/ScanThread.h"

#include "acquisition/ScanEngineV5.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"

namespace {
// A run that cannot go on, with the text the engine reports.
struct RunFailure {
  // "1" when the source cannot be selected or a WIA transfer fails, otherwise the TWAIN error
  // number.
  QString Text;
};
}  // namespace

TScanThread::TScanThread() {
  MIO = std::make_unique<TCustomTImageEnMIO>();
  MIO->OnAcquireBitmap = [this](TImageEnMIO* sender, TIEBitmap* bitmap, bool& handled) {
    AcquireBitmap(sender, bitmap, handled);
  };
}

TScanThread::~TScanThread() {
  // This is the QThread's own state, true also while the thread sleeps between runs. The thread
  // must have ended before MIO goes, since it works on it.
  if (isRunning()) {
    RequestStop();
    StopAcquire();
    wait();
  }
  MIO.reset();
}

bool TScanThread::RunSignal() {
  std::lock_guard<std::mutex> guard(lock_);
  if (running_ || runSignal_ || stop_) return false;
  runSignal_ = true;
  // Set here and not by the thread, so a second call is refused even before the thread has woken.
  running_ = true;
  wake_.notify_all();
  return true;
}

void TScanThread::RequestStop() {
  std::lock_guard<std::mutex> guard(lock_);
  stop_ = true;
  wake_.notify_all();
}

void TScanThread::StopAcquire() {
  // RunOnce reads this flag to tell the operator's cancel from a failed transfer.
  cancelRequested_ = true;
  MIO->CancelAcquire(true);
}

void TScanThread::ClearCancel() {
  cancelRequested_ = false;
  MIO->CancelAcquire(false);
}

void TScanThread::AcquireBitmap(TImageEnMIO* sender, TIEBitmap* bitmap, bool& handled) {
  if (OnPage) OnPage(sender, bitmap, handled);
}

void TScanThread::DoScanFinish() {
  Synchronize(*Channel, [this] {
    if (OnFinish) OnFinish(this);
  });
}

void TScanThread::DoScanError() {
  const QString text = ErrorText;
  Synchronize(*Channel, [this, text] {
    if (OnScanError) OnScanError(text);
  });
}

void TScanThread::run() {
  SyncChannel::SetCurrent(Channel);
  Execute();
  SyncChannel::SetCurrent(nullptr);
}

void TScanThread::Execute() {
  for (;;) {
    {
      std::unique_lock<std::mutex> guard(lock_);
      // The condition also catches a signal given before the thread got here, which a bare wait
      // would miss.
      wake_.wait(guard, [&] { return runSignal_ || stop_; });
      // A waiting thread ends at once on the stop request.
      if (stop_) {
        runSignal_ = false;
        running_ = false;
        return;
      }
      runSignal_ = false;
    }
    try {
      RunOnce();
    } catch (...) {
      // RunOnce handles acquisition errors itself, so what arrives here comes mainly from the
      // reports. It is logged and the thread stays ready for the next run.
      WriteError(QStringLiteral("[TScanThread.Execute] : ") + CurrentExceptionMessage());
    }
    // Cleared only after the report has returned, so RunSignal called from within OnFinish or
    // OnScanError is refused.
    running_ = false;
  }
}

void TScanThread::RunOnce() {
  bool failed = false;
  try {
    if (TwainSelected) {
      TIETwainParams* tp = MIO->TwainParams();
      tp->SelectSourceByIndex(SourceIndex);
      if (SourceIndex < 0 || SourceIndex >= tp->GetSourceCount() || tp->SelectedSource != SourceIndex)
        throw RunFailure{QStringLiteral("1")};
      // ColorMode uses TWAIN's own pixel type numbers: 0 black and white, 1 grey, 2 colour.
      tp->SetPixelType(ColorMode);
      tp->SetXResolution(XDpi);
      tp->SetYResolution(YDpi);
      tp->DuplexEnabled = Duplex;
      tp->SetStandardSize(Paper);
      tp->VisibleDialog = false;
      tp->ProgressIndicators = false;
      tp->AutoDeskew = true;
      tp->FileTransferForced = false;
      tp->FileTransfer = false;
      tp->BufferedTransfer = true;
      tp->SetDoubleFeedLevel(UltrasonLevel);
      tp->DoubleFeedDetection = UltrasonLevel > 0;
      tp->FeederEnabled = Feeder;
      if (!MIO->Acquire(Window)) {
        // The operator's cancel records no failure: the run simply ends.
        if (!(cancelRequested_ && tp->LastError == 0)) throw RunFailure{QString::number(tp->LastError)};
      }
    } else {
      TIEWia* wia = MIO->GetWiaParams();
      if (!wia->SelectDevice(SourceIndex)) throw RunFailure{QStringLiteral("1")};
      wia->WantedFormat = 1;
      const int32_t dataType = ColorMode == 0 ? WIA_DATA_THRESHOLD : ColorMode == 1 ? WIA_DATA_GRAYSCALE : WIA_DATA_COLOR;
      wia->SetPropertyOfItem(WIA_IPA_DATATYPE, dataType);
      const int32_t xRes = int32_t(XDpi), yRes = int32_t(YDpi);
      wia->SetPropertyOfItem(WIA_IPS_XRES, xRes);
      wia->SetPropertyOfItem(WIA_IPS_YRES, yRes);
      wia->SetItemProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, (Feeder ? FEEDER : FLATBED) | (Duplex ? DUPLEX : 0));
      // Row 0 names no paper: the device keeps its own area.
      int width = 0, height = 0;
      const bool paper = WiaPaperSizeOfRow(Paper, &width, &height);
      if (paper) {
        wia->SetItemProperty(WIA_DPS_PAGE_WIDTH, width);
        wia->SetItemProperty(WIA_DPS_PAGE_HEIGHT, height);
      }
      wia->SetPropertyOfItem(WIA_IPS_XPOS, 0);
      wia->SetPropertyOfItem(WIA_IPS_YPOS, 0);
      if (paper) {
        // WIA extents are pixels at the resolution set above, so thousandths of an inch are
        // converted: A4 at 300 dpi is 8200 * 300 / 1000 = 2460 wide and 3480 high.
        wia->SetPropertyOfItem(WIA_IPS_XEXTENT, int32_t(int64_t(width) * xRes / 1000));
        wia->SetPropertyOfItem(WIA_IPS_YEXTENT, int32_t(int64_t(height) * yRes / 1000));
      }
      wia->CaptureBeforeTransfer = false;
      WiaResult = WiaTransfer(MIO.get());
      if (!WiaResult) {
        // A cancel alone does not excuse the result: a transfer that ended with another code, or
        // with a page that could not be decoded, is still reported.
        const bool stoppedByOperator =
            cancelRequested_ && wia->LastTransferResult == S_FALSE && !wia->LastTransferDecodeFailed;
        if (!stoppedByOperator) throw RunFailure{QStringLiteral("1")};
      }
    }
  } catch (const RunFailure& f) {
    ErrorText = f.Text;
    failed = true;
  } catch (...) {
    ErrorText = CurrentExceptionMessage();
    failed = true;
  }
  // Reported outside the try block, so an exception from the finish callback is not taken for a
  // scan failure and reported again.
  if (failed)
    DoScanError();
  else
    DoScanFinish();
}

bool TScanThread::WiaTransfer(TImageEnMIO* mio) {
  TIEWia* wia = mio->GetWiaParams();
  TIEBitmap target;
  wia->TargetBitmap = &target;
  wia->PageCallback = [mio](TIEBitmap* bitmap, TIOParamsVals*& params, int dpiY, int dpiX) {
    mio->DoAcquireBitmap(bitmap, params, dpiY, dpiX);
  };
  // Zero asks WIA for all pages in the feeder instead of a fixed number.
  wia->SetItemProperty(WIA_DPS_PAGES, 0);
  bool result = false;
  try {
    result = wia->Transfer(nullptr, true);
  } catch (...) {
    // The target bitmap is local to this call, so the device object must drop its pointer and the
    // callback on this path as well as on the normal one.
    wia->TargetBitmap = nullptr;
    wia->PageCallback = nullptr;
    throw;
  }
  wia->TargetBitmap = nullptr;
  wia->PageCallback = nullptr;
  return result;
}
