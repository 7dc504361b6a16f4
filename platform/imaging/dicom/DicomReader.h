#pragma once
// Reading DICOM pictures with DCMTK: uncompressed, JPEG (baseline, extended, lossless),
// JPEG-LS and RLE data; monochrome (either polarity) through the file's first window, else
// its first VOI table, else the whole range of the stored values; RGB, YBR and palette
// colour. Only the first frame is decoded. The size comes from the data set and is checked
// against the codec caps before any pixel is decoded. Monochrome pictures become ie8g (ie1g
// when one bit is stored), colour ones ie24RGB. DICOM states no capture resolution: the record
// gets the default with the absent flag. Failures raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>

void LoadDicomImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params);
