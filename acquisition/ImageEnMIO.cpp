/*
 * Connects the TWAIN and WIA parameter objects to one acquisition dispatcher and turns its
 * callbacks into the component's events. Selecting a device in either object switches the
 * dispatcher to that interface. Acquire runs the dispatcher, which returns each page through
 * DoAcquireBitmap.
 */
#include "acquisition/ImageEnMIO.h"

#include "foundation/Exception.h"
#include "foundation/HVKLog.h"

TImageEnMIO::TImageEnMIO(void* owner) : owner_(owner) {
  twainParams_ = std::make_unique<TIETwainParams>(true);
  acquireParams_ = std::make_unique<TIEAcquireParams>(this);
  acquireParams_->TwainParams = twainParams_.get();
  twainParams_->OnTwainSelected = [this] { acquireParams_->SelectedApi = ieaTwain; };
}

TImageEnMIO::~TImageEnMIO() {
  // The WIA object first: its callbacks point into this component.
  wia_.reset();
  acquireParams_.reset();
  twainParams_.reset();
}

bool TImageEnMIO::Acquire(void* parentWindow) {
  try {
    Aborting = false;
    PageCounter = 0;
    return acquireParams_->AcquireMulti(
        parentWindow, false,
        [this](void*, int percent) {
          if (OnProgress) OnProgress(this, percent);
        },
        this,
        [this](TIEBitmap* bitmap, TIOParamsVals*& params, int dpiY, int dpiX) {
          DoAcquireBitmap(bitmap, params, dpiY, dpiX);
        },
        this);
  } catch (...) {
    WriteError(QStringLiteral("[TImageEnMIO.Acquire] : ") + CurrentExceptionMessage());
    return false;
  }
}

void TImageEnMIO::CancelAcquire(bool cancel) {
  Aborting = cancel;
  acquireParams_->Aborting = cancel;
}

void TImageEnMIO::Notification(void*) {}

void TImageEnMIO::DoFinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
}

// The resolutions are valid only during the event and are cleared afterwards. PageCounter rises
// after it, so the handler sees 0 for the first page.
void TImageEnMIO::DoAcquireBitmap(TIEBitmap* bitmap, TIOParamsVals*&, int dpiY, int dpiX) {
  AcquiredDpiX = dpiX;
  AcquiredDpiY = dpiY;
  bool handled = false;
  if (OnAcquireBitmap) OnAcquireBitmap(this, bitmap, handled);
  ++PageCounter;
  AcquiredDpiX = AcquiredDpiY = 0;
}

void TImageEnMIO::DoAcquireClose() {
  if (OnAcquireClose) OnAcquireClose(this);
}

TIEWia* TImageEnMIO::GetWiaParams() {
  if (!wia_) {
    wia_ = std::make_unique<TIEWia>(owner_, [this] { acquireParams_->SelectedApi = ieaWIA; });
    wia_->ProgressCallback = [this](int percent) {
      if (OnProgress) OnProgress(this, percent);
      // Read at each progress report, so CancelAcquire stops a running WIA transfer at its next
      // data message.
      return !Aborting.load();
    };
    // Until this first call the dispatcher has not been given a WIA object by this component.
    acquireParams_->WiaParams = wia_.get();
  }
  return wia_.get();
}
