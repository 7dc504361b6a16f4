/*
 * Decodes a picture in the format the caller names and stores it as one-bit, grey or 24-bit
 * colour, with a mask if it has alpha. Both entry points wrap their source in a QIODevice and
 * share one path: check the header's size, decode, check the size again, then choose the bitmap
 * format from the pixels. The caller's bitmap is replaced only as the last step, so a failed read
 * leaves it as it was.
 */
#include "platform/imaging/qt/QtImageReader.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <cstring>
#include <vector>
#include <mutex>

namespace {

bool isGreyTable(const QList<QRgb>& table) {
  for (QRgb c : table)
    if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c)) return false;
  return true;
}

// A picture whose pixels are all black or white: a one-bit picture (these formats have no
// other way of saying so; the reader may hand out a palette or direct colour).
bool usesOnlyBlackAndWhite(const QImage& image) {
  // One 32-bit layout serves every source format; the mask below drops its unused top byte.
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < rgb.height(); ++y) {
    const auto* s = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); ++x) {
      const QRgb c = s[x] & 0xFFFFFF;
      if (c != 0 && c != 0xFFFFFF) return false;
    }
  }
  return true;
}

// The cases run from narrowest to widest and the first match returns, so a 24-bit file that is all
// white becomes ie1g. Alpha rules out the first two, which would lose the mask.
void fromQImage(const QImage& source, TIEBitmap& bitmap) {
  const int64_t w = source.width(), h = source.height();
  const bool indexed = source.format() == QImage::Format_Mono ||
                       source.format() == QImage::Format_MonoLSB ||
                       source.format() == QImage::Format_Indexed8;
  if (!source.hasAlphaChannel() && usesOnlyBlackAndWhite(source)) {
    const QImage grey = source.convertToFormat(QImage::Format_Grayscale8);
    // Only white pixels are written below, so the other bits must already be zero;
    // AllocateUninitialized would not do here.
    bitmap.Allocate(w, h, ie1g);
    for (int64_t y = 0; y < h; ++y) {
      const uchar* s = grey.constScanLine(int(y));
      for (int64_t x = 0; x < w; ++x)
        if (s[x] >= 128) bitmap.SetBit(x, y, true);
    }
    return;
  }
  // isGrayscale accepts a palette only when entry i is grey i; isGreyTable also takes greys in
  // another order, such as white at 0.
  const bool grey = !source.hasAlphaChannel() &&
                    (source.isGrayscale() || (indexed && isGreyTable(source.colorTable())));
  if (grey) {
    const QImage g = source.convertToFormat(QImage::Format_Grayscale8);
    bitmap.AllocateUninitialized(w, h, ie8g);
    for (int64_t y = 0; y < h; ++y) std::memcpy(bitmap.Scanline(y), g.constScanLine(int(y)), size_t(w));
    return;
  }
  if (source.hasAlphaChannel()) {
    // Straight colour goes into the bitmap unblended, and the opacity into the mask.
    const QImage a = source.convertToFormat(QImage::Format_ARGB32);
    bitmap.AllocateUninitialized(w, h, ie24RGB);
    TIEMask& mask = bitmap.CreateAlphaChannel();
    for (int64_t y = 0; y < h; ++y) {
      const auto* s = reinterpret_cast<const QRgb*>(a.constScanLine(int(y)));
      uint8_t* d = bitmap.Scanline(y);
      uint8_t* m = mask.Scanline(y);
      for (int64_t x = 0; x < w; ++x) {
        d[x * 3] = uint8_t(qBlue(s[x]));
        d[x * 3 + 1] = uint8_t(qGreen(s[x]));
        d[x * 3 + 2] = uint8_t(qRed(s[x]));
        m[x] = uint8_t(qAlpha(s[x]));
      }
    }
    return;
  }
  const QImage c = source.convertToFormat(QImage::Format_BGR888);
  bitmap.AllocateUninitialized(w, h, ie24RGB);
  for (int64_t y = 0; y < h; ++y) std::memcpy(bitmap.Scanline(y), c.constScanLine(int(y)), size_t(w) * 3);
}

void load(QIODevice& device, const char* format, TIEBitmap& bitmap, TIOParamsVals& params) {
  // The limit holds for the whole process, so it is set once, before the first read here.
  static std::once_flag once;
  // Qt's own ceiling (256 MiB by default) must not refuse a picture within our caps: 2^28
  // pixels of four bytes.
  std::call_once(once, [] { QImageReader::setAllocationLimit(1024); });
  QImageReader reader(&device, format);
  // With both guesses off only the named format is tried, and no orientation stored in the file is
  // applied.
  reader.setDecideFormatFromContent(false);
  reader.setAutoDetectImageFormat(false);
  reader.setAutoTransform(false);
  const QString kind = QString::fromLatin1(format).toUpper();
  if (!reader.canRead())
    throw ImagingError(QStringLiteral("The data is not a %1 picture").arg(kind));
  const QSize size = reader.size();
  // Every reader we name tells the size from the header; one that cannot is not trusted.
  if (!size.isValid())
    throw ImagingError(QStringLiteral("Cannot read the size of the %1 picture").arg(kind));
  CodecSupport::CheckImageSize(kind.toLatin1().constData(), size.width(), size.height());
  QImage image;
  if (!reader.read(&image) || image.isNull())
    throw ImagingError(QStringLiteral("Cannot read the %1 picture: %2").arg(kind, reader.errorString()));
  // The decoded image is what gets copied, and its size need not be the one the header gave.
  CodecSupport::CheckImageSize(kind.toLatin1().constData(), image.width(), image.height());
  TIEBitmap loaded;
  fromQImage(image, loaded);
  CodecSupport::SetParamsForBitmap(params, loaded);
  // Zeros on both axes: a resolution found in the file is not carried over.
  CodecSupport::SetLoadedResolution(params, 0, 0);
  bitmap = std::move(loaded);
}

}  // namespace

void LoadQtImageFile(const QString& fileName, const char* format, TIEBitmap& bitmap,
                     TIOParamsVals& params) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw ImagingError(QStringLiteral("Cannot open \"%1\"").arg(fileName));
  load(file, format, bitmap, params);
}

void LoadQtImage(const QByteArray& data, const char* format, TIEBitmap& bitmap,
                 TIOParamsVals& params) {
  // QBuffer wants a pointer to a non-const array. The copy shares its bytes with data, and is
  // declared first so that it outlives the buffer.
  QByteArray copy = data;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  load(buffer, format, bitmap, params);
}
