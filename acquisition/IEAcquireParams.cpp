/*
 * Routes an acquisition to TWAIN or WIA according to SelectedApi. AcquireSingle and AcquireMulti
 * only fill in the arguments of Acquire, which refreshes the interface pointers from the owner and
 * then runs the matching branch. Exceptions are logged there and become false.
 */
#include "acquisition/IEAcquireParams.h"

#include "acquisition/ImageEnMIO.h"
#include "foundation/Exception.h"
#include "foundation/HVKLog.h"

TIEAcquireParams::TIEAcquireParams(TImageEnMIO* owner) : Owner(owner) {}
TIEAcquireParams::~TIEAcquireParams() = default;

int TIEAcquireParams::GetSelectedApi() {
  // Without an owner, or with no interface selected, the pointers keep their former values;
  // Acquire tests them for null before use.
  if (SelectedApi != ieaNone && Owner) {
    TwainParams = Owner->TwainParams();
    WiaParams = Owner->GetWiaParams();
  }
  return SelectedApi;
}

bool TIEAcquireParams::Acquire(void* parentWindow, bool multi, bool nativePixelFormat,
                               const TIEProgressCallback& progress, void* progressData,
                               const TIEPageCallback& pageCallback, void* component,
                               TIOParamsVals* pageParams, TIEBitmap* bitmap) {
  try {
    switch (GetSelectedApi()) {
      case ieaTwain: {
        if (!TwainParams) return false;
        // Cleared before the record below takes its address, so that a stop asked for in an
        // earlier run does not end this one.
        Aborting = false;
        // Every acquisition starts without an old failure (a multipage run too).
        TwainParams->LastError = 0;
        ProgressRecord record([progress, progressData](int percent) {
          // Calling an empty std::function throws, so a missing callback is tested for on each
          // report.
          if (progress) progress(progressData, percent);
        }, &Aborting);
        return IETW_Acquire(bitmap, multi, TwainParams, nativePixelFormat, parentWindow,
                            &TwainParams->TwainShared, &record, pageParams,
                            [pageCallback](TIEBitmap* b, TIOParamsVals*& params, int dpiY, int dpiX) {
                              if (pageCallback) pageCallback(b, params, dpiY, dpiX);
                            },
                            component);
      }
      case ieaWIA: {
        TIEWia* wia = WiaParams;
        if (!wia) return false;
        if (ShowWiaDialog && !wia->ShowAcquireDialog(true)) return false;
        // Multipage runs pass no bitmap, so the pages go into one owned by this object, which
        // stays alive until a later run replaces it.
        if (!bitmap) {
          ownBitmap_ = std::make_unique<TIEBitmap>();
          bitmap = ownBitmap_.get();
        }
        wia->TargetBitmap = bitmap;
        wia->PageCallback = [pageCallback](TIEBitmap* b, TIOParamsVals*& params, int dpiY, int dpiX) {
          if (pageCallback) pageCallback(b, params, dpiY, dpiX);
        };
        if (multi) {
          // The flags combine to 1 | 4 = 5 for a duplex feeder, against 1 for the feeder alone.
          // The page count 0 set next is WIA's value for all pages in the feeder.
          wia->SetItemProperty(WIA_DPS_DOCUMENT_HANDLING_SELECT, DuplexWia ? FEEDER | DUPLEX : FEEDER);
          wia->SetItemProperty(WIA_DPS_PAGES, 0);
        }
        bool result = wia->Transfer(nullptr, multi);
        // The target and the callback belong to this call, so after the transfer the WIA object no
        // longer refers to them.
        wia->TargetBitmap = nullptr;
        wia->PageCallback = nullptr;
        return result;
      }
      default:
        return false;  // the camera interface is not built
    }
  } catch (...) {
    WriteError(QStringLiteral("[TIEAcquireParams.Acquire] : ") + CurrentExceptionMessage());
    return false;
  }
}

bool TIEAcquireParams::AcquireSingle(TIEBitmap* bitmap, TIOParamsVals* pageParams, bool nativePixelFormat,
                                     const TIEProgressCallback& progress, void* progressData) {
  return Acquire(nullptr, false, nativePixelFormat, progress, progressData, nullptr, Owner, pageParams, bitmap);
}

bool TIEAcquireParams::AcquireMulti(void* parentWindow, bool nativePixelFormat, const TIEProgressCallback& progress,
                                    void* progressData, const TIEPageCallback& pageCallback, void* component) {
  return Acquire(parentWindow, true, nativePixelFormat, progress, progressData, pageCallback, component, nullptr,
                 nullptr);
}
