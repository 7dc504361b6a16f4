#pragma once
// Reading Windows metafiles with libwmf, drawn by its own raster layer on white. A file with
// the placeable header is drawn at the resolution that header gives (its units per inch),
// so one unit of its bounding box is one pixel and the record keeps that resolution; a file
// without it is drawn at 96 dots per inch. The size comes from the scan of the records and is
// checked against the codec caps before anything is drawn. The result is ie24RGB. Failures
// raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>

void LoadWmfImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params);
