#pragma once
// PCX pictures and DCX files (a table of PCX pages), read by the published layout: one to
// four planes of 1 bit, one plane of 2, 4 or 8 bits, three or four planes of 8 bits; raw
// or run-length coded, each line coded on its own. One bit on one plane gives ie1g (the
// darker of its two colours black); palette pictures give ie8g when every palette colour is grey,
// else ie24RGB; 8-bit planes give ie24RGB, with an alpha mask from a fourth plane. Damaged
// data (short, or a run past the end of a line) is refused. Failures raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>

void LoadPcxImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params);
// The first page of a DCX file.
void LoadDcxImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params);
