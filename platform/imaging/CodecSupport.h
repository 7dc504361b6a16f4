#pragma once
// Helpers the file codecs share: size limits, resolution units, whole-stream reads and
// the save that never leaves a half-written file behind.
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace CodecSupport {

// Largest side and pixel count a loader accepts.
inline constexpr int64_t kMaxSide = 65535;
inline constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Raises ImagingError("<kind> image size WxH is not supported") for sizes outside the limits
// (a side of 0 included).
void CheckImageSize(const char* kind, int64_t width, int64_t height);

// Nearest integer, halves to even.
int64_t RoundHalfEven(double value);

// Dots per inch from pixels per metre and back, rounded.
int DpiFromPixelsPerMetre(double pixelsPerMetre);
int64_t PixelsPerMetreFromDpi(double dpi);

// Stores a resolution read from a file; dpiX/dpiY <= 0 means the file gave none: the record
// then gets the default resolution and the absent flag.
void SetLoadedResolution(TIOParamsVals& params, double dpiX, double dpiY);

// Size, bits per sample, samples per pixel and image count of a loaded bitmap.
void SetParamsForBitmap(TIOParamsVals& params, const TIEBitmap& bitmap);

// The palette of an ie8p bitmap, padded with black so that every index the pixels use has
// an entry (at least one entry, at most 256).
std::vector<TRGB> PaletteCoveringIndices(const TIEBitmap& bitmap);

// Everything from the current position to the end of the stream.
QByteArray ReadRest(ByteStream& stream);

// Writes a file through write(stream): the bytes go to a temporary file in the same folder,
// which then replaces fileName; on failure the old file stays and ImagingError is raised.
void SaveFileAtomically(const QString& fileName, const std::function<void(ByteStream&)>& write);

// Runs read over the whole file; raises ImagingError when it cannot be opened.
void LoadFile(const QString& fileName, const std::function<void(ByteStream&)>& read);

}  // namespace CodecSupport
