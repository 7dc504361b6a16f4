#pragma once
// Image operations on TIEBitmap: format conversions, resampling, exact rotations, flips,
// rectangle copies, thresholds, dominant colour, projections and merging onto white.
// Every operation works row by row on the bitmap's buffer. Failures raise ImagingError;
// allocation failures std::bad_alloc.
#include "platform/imaging/TIEBitmap.h"

#include <cstdint>
#include <vector>

enum TResampleFilter : int {
  rfNone = 0,        // nearest neighbour at pixel centres; keeps the format
  rfFastLinear = 1,  // triangle filter
  rfBicubic = 2,     // Catmull-Rom filter
};

enum TFlipDirection : int { fdHorizontal = 0, fdVertical = 1 };

// The one luminance of the imaging layer: round((21 r + 71 g + 8 b) / 100), halves to even.
inline uint8_t Luminance(uint8_t r, uint8_t g, uint8_t b) {
  const int s = 21 * r + 71 * g + 8 * b;
  int q = s / 100;
  const int rest = s % 100;
  if (rest > 50 || (rest == 50 && (q & 1))) ++q;
  return uint8_t(q);
}

// One row of any format as B,G,R bytes (3 x width bytes at out).
void RowToBGR(const TIEBitmap& bitmap, int64_t y, uint8_t* out);
// One row of any format as luminance bytes (width bytes at out); one-bit rows give 0 or 255.
void RowToGray(const TIEBitmap& bitmap, int64_t y, uint8_t* out);

// Conversions in place; the alpha mask stays.
void ConvertTo24Bit(TIEBitmap& bitmap);
// To 8-bit grey by the luminance (16-bit grey is scaled to 8 bits).
void ConvertToGray(TIEBitmap& bitmap);
// To one bit: luminance above threshold is white. threshold -1 chooses it automatically.
void ConvertToBWThreshold(TIEBitmap& bitmap, int threshold = -1);
// Otsu's threshold over the luminance histogram; 128 for a one-colour bitmap.
int AutomaticThreshold(const TIEBitmap& bitmap);
// Otsu's threshold of a 256-entry histogram (128 when fewer than two levels are used).
int OtsuThreshold(const std::vector<int64_t>& histogram);

// Resamples to exactly width x height (both at least 1). rfNone keeps the format; the
// other filters give 8-bit grey for one-bit and 24-bit for palette bitmaps.
void Resample(TIEBitmap& bitmap, int64_t width, int64_t height, TResampleFilter filter);

// Turns by a multiple of 90 degrees, positive counter-clockwise; any other angle raises.
void Rotate(TIEBitmap& bitmap, int angle);
void Flip(TIEBitmap& bitmap, TFlipDirection direction);

// The rectangle at (x, y) of the given size, clipped to the bitmap; raises when nothing of
// it lies inside. Keeps format, palette and mask.
TIEBitmap CopyRect(const TIEBitmap& source, int64_t x, int64_t y, int64_t width, int64_t height);
// The bitmap becomes that rectangle.
void Crop(TIEBitmap& bitmap, int64_t x, int64_t y, int64_t width, int64_t height);

// Most frequent exact colour; ties go to the colour met first (rows from the top, pixels
// from the left).
TRGB GetDominantColor(const TIEBitmap& bitmap);

// Per channel of a 24-bit bitmap: a value at or below downLimit becomes downValue, above
// upLimit upValue, others stay.
void Threshold(TIEBitmap& bitmap, TRGB downLimit, TRGB upLimit, TRGB downValue, TRGB upValue);

// Luminance sum of every column and every row (one-bit: the count of white pixels).
void GetProjections(const TIEBitmap& bitmap, std::vector<int64_t>& columns,
                    std::vector<int64_t>& rows);

// Composes the bitmap over white by its alpha mask, then drops the mask. Palette bitmaps
// with transparency become 24-bit; one-bit pixels at least half transparent become white.
void MergeOntoWhite(TIEBitmap& bitmap);
