#pragma once
// What the published layout of a JPEG 2000 file says that MagickCore does not read or does
// not check: the capture resolution of a JP2 file, and whether the codestream holds data
// for every tile it declares (the library fills missing tiles with black without a word).
#include <QByteArray>

struct Jpeg2000Resolution {
  double dpiX = 0, dpiY = 0;  // 0: the file states none
};

// The codestream of data (a JP2 file when boxed, else a bare codestream) must hold a part
// for each of its tiles; raises ImagingError when it does not. A layout it cannot follow
// is left to the library's own reading.
void CheckJpeg2000Tiles(const QByteArray& data, bool boxed);

// The resolution of a JP2 file: its capture resolution ("resc"), else its default display
// resolution ("resd"), in dots per inch.
Jpeg2000Resolution ReadJpeg2000Resolution(const QByteArray& data);
