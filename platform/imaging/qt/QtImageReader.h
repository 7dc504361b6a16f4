#pragma once
// Reading through Qt's image readers (its own and the installed format plugins), the format
// always named by the caller: a file whose content is not of that format is refused, never
// read by another reader. The size is checked against the codec caps before the pixels are
// read; only the first image of a file is read. One-bit pictures (two colours, black and
// white) become ie1g, grey ones ie8g, the rest ie24RGB; transparency becomes an alpha mask.
// None of these formats states a resolution: the record gets the default with the absent
// flag. Failures raise ImagingError.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>
#include <QString>

void LoadQtImageFile(const QString& fileName, const char* format, TIEBitmap& bitmap,
                     TIOParamsVals& params);
void LoadQtImage(const QByteArray& data, const char* format, TIEBitmap& bitmap,
                 TIOParamsVals& params);
