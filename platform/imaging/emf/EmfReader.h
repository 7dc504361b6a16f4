#pragma once
// Reading enhanced metafiles: libemf2svg turns the records into an SVG picture, which Qt SVG
// draws on white at the size of the file's bounds (its reference device's pixels). The
// record takes the reference device's resolution (its pixels over its millimetres). The size
// is read from the header and checked against the codec caps before anything is converted or
// drawn. The result is ie24RGB. Failures raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>

void LoadEmfImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params);
