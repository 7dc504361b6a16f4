#pragma once
// Reading Canon raw files (the CIFF container, ".crw") with LibRaw in the process: only data
// that starts as a CIFF file is taken, whatever else the library could read. The picture is
// developed with the camera's white balance into 8-bit sRGB, turned as the camera stored it.
// The sizes (sensor and developed) come from the header and are checked against the codec
// caps before the raw data is read; data the library reports as damaged is refused. The
// result is ie24RGB; a raw file states no capture resolution, so the record gets the default
// with the absent flag. Failures raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>

void LoadCrwImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params);
