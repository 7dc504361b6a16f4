/*
 * Copies pixels between the program's bitmaps and QImage, row by row, since the two may pad their
 * rows differently. Towards QImage, a layout both sides share is copied as bytes and the rest
 * passes through RowToBGR; a bitmap with an alpha mask takes the ARGB32 path whatever its pixel
 * format. The way back ends in 24 bits with no mask. An empty or null input gives an empty result,
 * and so does a QImage that cannot be allocated.
 */
#include "platform/imaging/qt/BitmapToQImage.h"

#include "platform/imaging/ImageProc.h"

#include <cstring>
#include <vector>

QImage BitmapToQImage(const TIEBitmap& bitmap) {
  if (bitmap.IsEmpty()) return {};
  const int w = int(bitmap.Width()), h = int(bitmap.Height());
  if (bitmap.HasAlphaChannel()) {
    QImage image(w, h, QImage::Format_ARGB32);
    if (image.isNull()) return {};
    std::vector<uint8_t> bgr(size_t(w) * 3);
    const TIEMask& mask = *bitmap.AlphaChannel();
    for (int y = 0; y < h; ++y) {
      RowToBGR(bitmap, y, bgr.data());
      auto* d = reinterpret_cast<QRgb*>(image.scanLine(y));
      const uint8_t* a = mask.Scanline(y);
      // RowToBGR puts blue first while qRgba takes red first, hence the offsets 2, 1, 0.
      for (int x = 0; x < w; ++x)
        d[x] = qRgba(bgr[size_t(x) * 3 + 2], bgr[size_t(x) * 3 + 1], bgr[size_t(x) * 3], a[x]);
    }
    return image;
  }
  QImage::Format format;
  switch (bitmap.PixelFormat()) {
    case ie1g: format = QImage::Format_Mono; break;
    case ie8p: format = QImage::Format_Indexed8; break;
    case ie8g: format = QImage::Format_Grayscale8; break;
    case ie16g: format = QImage::Format_Grayscale16; break;
    default: format = QImage::Format_BGR888; break;
  }
  QImage image(w, h, format);
  if (image.isNull()) return {};
  if (format == QImage::Format_Mono) image.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
  if (format == QImage::Format_Indexed8) {
    // Every index gets a colour; indices past the palette show black.
    QList<QRgb> table(256, qRgb(0, 0, 0));
    const auto& pal = bitmap.Palette();
    for (size_t i = 0; i < pal.size() && i < 256; ++i) table[qsizetype(i)] = qRgb(pal[i].r, pal[i].g, pal[i].b);
    image.setColorTable(table);
  }
  // These formats have the same bytes in both classes; the others were given Format_BGR888 above,
  // the order RowToBGR writes.
  const bool direct = bitmap.PixelFormat() == ie1g || bitmap.PixelFormat() == ie8p ||
                      bitmap.PixelFormat() == ie8g || bitmap.PixelFormat() == ie16g ||
                      bitmap.PixelFormat() == ie24RGB;
  for (int y = 0; y < h; ++y) {
    if (direct)
      std::memcpy(image.scanLine(y), bitmap.Scanline(y), size_t(bitmap.RowLen()));
    else
      RowToBGR(bitmap, y, image.scanLine(y));
  }
  return image;
}

TIEBitmap QImageToBitmap24(const QImage& image) {
  if (image.isNull()) return {};
  // The blend below needs straight colour, so premultiplied pixels are converted too; RGB32 reads
  // as alpha 255, which leaves c unchanged.
  const QImage argb = image.hasAlphaChannel() ? image.convertToFormat(QImage::Format_ARGB32)
                                              : image.convertToFormat(QImage::Format_RGB32);
  const int w = argb.width(), h = argb.height();
  TIEBitmap bitmap;
  bitmap.AllocateUninitialized(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    const auto* s = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    uint8_t* d = bitmap.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const QRgb p = s[x];
      // Half-transparent black, c = 0 and a = 128, gives (255 * 127 + 127) / 255 = 127.
      const int a = qAlpha(p);
      // Over white: c * a + 255 * (255 - a), rounded.
      auto over = [a](int c) { return uint8_t((c * a + 255 * (255 - a) + 127) / 255); };
      d[x * 3] = over(qBlue(p));
      d[x * 3 + 1] = over(qGreen(p));
      d[x * 3 + 2] = over(qRed(p));
    }
  }
  return bitmap;
}
