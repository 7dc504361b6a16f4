#pragma once
// Headerless Group 3 fax data (".fax", ".g3n", ".g3f" files): rows each after an end-of-line
// code, coded in one dimension, or in two (a tag bit after each end-of-line code; the rows
// whose tag is 0 coded against the row above). The width is the one the first rows code
// (1728 pixels for A4 and letter pages, 2048 for B4, 2432 for A3); data whose rows tell no
// width is read 1728 pixels wide. The bit order inside the bytes is the one in which the
// data shows its end-of-line codes. Rows up to the caps, up to the end of the page (two
// end-of-line codes in a row); data without an end-of-line code at its start is refused.
// Failures raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>

// The width of data whose rows tell none.
inline constexpr int64_t kRawFaxWidth = 1728;
inline constexpr double kRawFaxDpiX = 204;

// rowsPerInch: 98 for normal, 196 for fine resolution.
void LoadRawFaxImage(const QByteArray& data, double rowsPerInch, TIEBitmap& bitmap,
                     TIOParamsVals& params);
