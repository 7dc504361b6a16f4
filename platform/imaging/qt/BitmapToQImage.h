#pragma once
// A bitmap as a QImage for display: one-bit as Format_Mono (a set bit shows white), 8-bit
// grey, 16-bit grey, B,G,R as Format_BGR888, palette as Format_Indexed8; 48-bit and CMYK
// become RGB; a bitmap with an alpha mask becomes ARGB32. Safe on any thread (no QPixmap).
#include "platform/imaging/TIEBitmap.h"

#include <QImage>

QImage BitmapToQImage(const TIEBitmap& bitmap);

// The other way: any QImage as a 24-bit (B,G,R) bitmap; pixels that are not opaque are
// laid over white.
TIEBitmap QImageToBitmap24(const QImage& image);
