#pragma once
// PNG files through libpng: palette, grey of 1 to 16 bits, RGB of 8 and 16 bits; alpha and
// tRNS transparency go into the bitmap's alpha mask. Saving writes one-bit, grey, palette
// and 24-bit images (a mask as the alpha channel of grey and 24-bit ones). Failures raise
// ImagingError.
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QString>

void LoadPngImage(ByteStream& stream, TIEBitmap& bitmap, TIOParamsVals& params);
void LoadPngFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params);

// 16-bit grey stays 16-bit; 48-bit and CMYK are written as 24-bit. The resolution of
// params goes into pHYs.
void SavePngImage(ByteStream& stream, const TIEBitmap& bitmap, const TIOParamsVals& params);
void SavePngFile(const QString& fileName, const TIEBitmap& bitmap, const TIOParamsVals& params);
