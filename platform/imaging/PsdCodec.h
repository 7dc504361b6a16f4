#pragma once
// Photoshop files, read by the published layout: the merged image (the layers are not
// read), raw or run-length coded, 1, 8, 16 or 32 bits a channel. Bitmap mode gives ie1g;
// grey and duotone ie8g; indexed colour (its 768-byte colour table) ie8g when the table is
// grey, else ie24RGB; RGB and CMYK ie24RGB. The merged image is stored flattened on white,
// so its colour channels are the page and extra channels (transparency, spot colours) are
// checked but not used. The resolution comes from the resolution resource. Every channel
// the header declares must be in the file: short or damaged data is refused. Failures
// raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>

void LoadPsdImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params);
