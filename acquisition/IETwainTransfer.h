#pragma once
// Image transfers of a TWAIN session: every pending image (multipage) or the first one,
// by memory strips, native DIB or file, each page handed to the session's page callback.
#include "acquisition/IETwain.h"

// Transfers all pending images; called by the message hook in state 6.
void IETW_XferReadyMulti(TwainSession& s);
// Transfers the first pending image into the caller's bitmap.
void IETW_XferReady(TwainSession& s);
// Ends all pending transfers.
void IETW_AbortAllPendingXfers(TwainSession& s);

// Copies one memory strip into the page bitmap, clipped to the bitmap, to the strip's
// reported bytes and to the buffer's length (bufferLength bytes at data).
void CopyBuffer(TIEBitmap& bitmap, const TW_IMAGEINFO& info, const TW_IMAGEMEMXFER& strip,
                const uint8_t* data, size_t bufferLength, bool nativePixelFormat);

// A device-independent bitmap (checked) as a page bitmap; false when it is malformed.
bool DibToBitmap(const void* dib, size_t size, TIEBitmap& bitmap, bool nativePixelFormat);

// Limits of one transfer.
inline constexpr size_t kTwainDefaultBuffer = 64 * 1024;
inline constexpr size_t kTwainMaxBuffer = 16 * 1024 * 1024;
inline constexpr size_t kTwainMaxKeptStrips = size_t(1) << 30;
