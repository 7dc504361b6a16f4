#pragma once
// Headerless Group 3 fax data (".fax", ".g3n", ".g3f" files): one-dimensional rows, each
// after an end-of-line code, 1728 pixels wide (the width of every fax page of the A4 and
// letter sizes). The bit order inside the bytes is the one in which the data shows its
// end-of-line codes. Rows up to the caps; data without an end-of-line code at its start is
// refused. Failures raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>

inline constexpr int64_t kRawFaxWidth = 1728;
inline constexpr double kRawFaxDpiX = 204;

// rowsPerInch: 98 for normal, 196 for fine resolution.
void LoadRawFaxImage(const QByteArray& data, double rowsPerInch, TIEBitmap& bitmap,
                     TIOParamsVals& params);
