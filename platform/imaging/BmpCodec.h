#pragma once
// BMP files: reading every common form (BI_RGB 1, 4, 8, 16, 24 and 32 bits, BI_BITFIELDS
// 16 and 32, RLE4, RLE8, bottom-up and top-down) and the headerless device-independent
// bitmaps that scanner layers hand over; writing one-bit, 8-bit palette and 24-bit files.
// Failures raise ImagingError.
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QString>

// Reads a BMP file, or a headerless bitmap (information header first), from the current
// position. params get size, bits, samples and resolution.
void LoadBmpImage(ByteStream& stream, TIEBitmap& bitmap, TIOParamsVals& params);
void LoadBmpFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params);

// Writes a whole BMP file at the current position: one-bit with the palette black, white;
// 8-bit palette and grey with their palette; every other format as 24-bit. The resolution
// of params is written.
void SaveBmpImage(ByteStream& stream, const TIEBitmap& bitmap, const TIOParamsVals& params);
// Writes a temporary file beside fileName, then replaces it.
void SaveBmpFile(const QString& fileName, const TIEBitmap& bitmap, const TIOParamsVals& params);
