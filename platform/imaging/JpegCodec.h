#pragma once
// JPEG files through libjpeg: grey files load as 8-bit grey, colour as 24-bit, CMYK and
// YCCK (the inverted Adobe form included) as 24-bit. Saving writes grey (JPEG colour kind 1)
// or YCbCr 4:2:0 (every other kind) at the record's quality. Failures raise ImagingError;
// a truncated file is a failure, not a grey-filled picture.
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QString>

// Reads from the current position to the end of the stream.
void LoadJpegImage(ByteStream& stream, TIEBitmap& bitmap, TIOParamsVals& params);
void LoadJpegFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params);

// Quality from params.JpegQuality (1-100; other values give 80), colour kind from
// params.JpegColorKind, resolution from params.DpiX/DpiY. One-bit bitmaps are expanded.
void SaveJpegImage(ByteStream& stream, const TIEBitmap& bitmap, const TIOParamsVals& params);
void SaveJpegFile(const QString& fileName, const TIEBitmap& bitmap, const TIOParamsVals& params);
