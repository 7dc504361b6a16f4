#pragma once
// The acquisition dispatcher: runs an acquisition through TWAIN or WIA, whichever interface
// was selected last (TIETwainParams.SelectSourceByIndex / SelectSourceByName select TWAIN,
// TIEWia.SelectDevice selects WIA). It never raises: a failure gives false, the reason stays
// in the TWAIN parameter object's last error or in the WIA object's last result.
#include "acquisition/IETwain.h"
#include "acquisition/IEWia.h"

#include <atomic>
#include <functional>
#include <memory>

class TImageEnMIO;

// The selected interface.
enum TIEAcquireApi : int { ieaTwain = 0, ieaWIA = 1, ieaDCIM = 2, ieaNone = 3 };

// The percentage of a running acquisition (data: what the caller passed along).
using TIEProgressCallback = std::function<void(void* data, int percent)>;
// One page: (bitmap, page parameter record it may hand back, Y and X resolution).
using TIEPageCallback = std::function<void(TIEBitmap* bitmap, TIOParamsVals*& pageParams, int dpiY, int dpiX)>;

class TIEAcquireParams {
public:
  explicit TIEAcquireParams(TImageEnMIO* owner);
  ~TIEAcquireParams();
  TIEAcquireParams(const TIEAcquireParams&) = delete;
  TIEAcquireParams& operator=(const TIEAcquireParams&) = delete;

  TImageEnMIO* Owner;
  TIETwainParams* TwainParams = nullptr;
  TIEWia* WiaParams = nullptr;
  // WIA multipage acquisitions: feeder with duplex (5) instead of feeder (1).
  bool DuplexWia = false;
  // Set to stop a running acquisition; cleared when one starts.
  std::atomic<bool> Aborting{false};
  int SelectedApi = ieaTwain;
  // Show the WIA device's own dialog before a WIA acquisition.
  bool ShowWiaDialog = true;

  // The selected interface; unless it is none, the pointers to the component's objects
  // are refreshed.
  int GetSelectedApi();

  bool Acquire(void* parentWindow, bool multi, bool nativePixelFormat, const TIEProgressCallback& progress,
               void* progressData, const TIEPageCallback& pageCallback, void* component,
               TIOParamsVals* pageParams, TIEBitmap* bitmap);
  bool AcquireSingle(TIEBitmap* bitmap, TIOParamsVals* pageParams, bool nativePixelFormat,
                     const TIEProgressCallback& progress, void* progressData);
  bool AcquireMulti(void* parentWindow, bool nativePixelFormat, const TIEProgressCallback& progress,
                    void* progressData, const TIEPageCallback& pageCallback, void* component);

private:
  std::unique_ptr<TIEBitmap> ownBitmap_;
};
