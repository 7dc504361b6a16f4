#pragma once
// The test pictures of every format: the source pixels (written by the test as netpbm
// files), and the writers that turn them into each format.
#include "platform/imaging/TIEBitmap.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

namespace FormatMakers {

enum class Source { Colour, Palette, Grey, Mono, Fax };

// The source picture of a kind, as B,G,R triples row after row.
struct Picture {
  int width = 0, height = 0;
  std::vector<TRGB> pixels;
  TRGB at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
Picture SourcePicture(Source kind, bool second = false);

// The netpbm file of a picture (P6, P5 or P4 by kind).
QByteArray NetpbmFile(Source kind, const Picture& picture);

// A Photoshop file written by hand from its published layout: raw channel data, a
// resolution resource. mode 1 grey, 3 RGB, 4 CMYK (ink stored inverted, 255 = none).
QByteArray PsdFile(int mode, int width, int height, const std::vector<uint8_t>& planes,
                   int dpi);

// A filled rectangle of a metafile: [left, right) x [top, bottom) in its units.
struct Block {
  int left, top, right, bottom;
  TRGB colour;
};

// A Windows metafile written by hand from its published record layout: the placeable header
// (bounding box 0,0 .. width,height and unitsPerInch) unless unitsPerInch is 0, the window
// set to that box, a null pen and each block drawn with a solid brush of its colour.
QByteArray WmfFile(int width, int height, int unitsPerInch, const std::vector<Block>& blocks);

// A Canon raw file laid by hand from the CIFF layout: the file header, one heap holding the
// raw data from byte 540 of the file, then the records make and model (0x080a), sensor size
// (0x1031) and decoder table 0 (0x1835), and the offset of the record table.
QByteArray CiffFile(const QByteArray& model, int rawWidth, int rawHeight, const QByteArray& raw);

// Runs a shell command; returns its output when it failed, else "".
QString Shell(const QString& command);

// The image import's failure text for the file ("" when it loads).
QString LoadError(const QString& file);

// The worst channel difference between the bitmap and the colour want(x, y) gives each
// pixel, as text naming the place ("" when within the tolerance, or the size when it differs).
QString PixelDifference(const TIEBitmap& bitmap, int width, int height,
                        const std::function<TRGB(int, int)>& want, int tolerance = 0);

// The data of the only strip of a one-strip TIFF ("" when tiffinfo cannot tell).
QByteArray OnlyStripOf(const QString& tiffFile);

}  // namespace FormatMakers
