#pragma once
// The multipage acquisition component: owns the acquisition dispatcher, the TWAIN parameter
// object and (made on first use) the WIA object; starts multipage acquisitions and turns
// every delivered page into its OnAcquireBitmap event. No multi-image view is ever attached
// here, so every page goes through the event.
#include "acquisition/IEAcquireParams.h"
#include "acquisition/IETwainParams.h"
#include "acquisition/IEWia.h"

#include <atomic>
#include <functional>
#include <memory>

class TImageEnMIO;
// (Sender, bitmap, handled): a handler that keeps the page sets handled.
using TIEAcquireBitmapEvent = std::function<void(TImageEnMIO* sender, TIEBitmap* bitmap, bool& handled)>;
using TIEProgressEvent = std::function<void(TImageEnMIO* sender, int percent)>;
using TIENotifyEvent = std::function<void(TImageEnMIO* sender)>;

class TImageEnMIO {
public:
  explicit TImageEnMIO(void* owner = nullptr);
  virtual ~TImageEnMIO();
  TImageEnMIO(const TImageEnMIO&) = delete;
  TImageEnMIO& operator=(const TImageEnMIO&) = delete;

  TIEAcquireParams* AcquireParams() { return acquireParams_.get(); }
  TIETwainParams* TwainParams() { return twainParams_.get(); }
  TIEWia* WIAParams() { return GetWiaParams(); }

  TIEAcquireBitmapEvent OnAcquireBitmap;
  TIEProgressEvent OnProgress;
  TIENotifyEvent OnFinishWork;
  TIENotifyEvent OnAcquireClose;
  std::atomic<bool> Aborting{false};
  bool NativePixelFormat = false;
  int PageCounter = 0;
  // The resolutions of the page being handed to OnAcquireBitmap (0 when the acquisition
  // reported none).
  int AcquiredDpiX = 0, AcquiredDpiY = 0;

  // A multipage acquisition through the selected interface; false on failure (never
  // raises).
  bool Acquire(void* parentWindow = nullptr);
  // Sets the abort flag of the component and of its dispatcher.
  void CancelAcquire(bool cancel);

  // An owned object of this component went away.
  virtual void Notification(void* object);
  // Progress 100, then OnFinishWork.
  virtual void DoFinishWork();
  // The page callback of the acquisitions.
  virtual void DoAcquireBitmap(TIEBitmap* bitmap, TIOParamsVals*& pageParams, int dpiY, int dpiX);
  virtual void DoAcquireClose();
  // The WIA object, made on first use with its progress routed to OnProgress.
  virtual TIEWia* GetWiaParams();

private:
  void* owner_;
  std::unique_ptr<TIETwainParams> twainParams_;
  std::unique_ptr<TIEAcquireParams> acquireParams_;
  std::unique_ptr<TIEWia> wia_;
};

// The scan thread's component: the same, nothing added.
class TCustomTImageEnMIO : public TImageEnMIO {
public:
  using TImageEnMIO::TImageEnMIO;
};
