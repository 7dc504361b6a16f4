/*
 * Decodes a BMP held in memory, brings it to 24 bits per pixel and copies it out as RGB triples
 * without row padding.
 */
#include "output/pdf/PdfImageData.h"

#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

void RGBSamplesFromBitmap(const QByteArray& bmp, QByteArray& rgb, int& width, int& height) {
  MemoryByteStream stream(bmp);
  TIEBitmap bitmap;
  TIOParamsVals params;
  LoadBmpImage(stream, bitmap, params);
  ConvertTo24Bit(bitmap);
  width = int(bitmap.Width());
  height = int(bitmap.Height());
  // Three bytes per pixel: 3 by 2 pixels give 18.
  rgb.resize(qsizetype(bitmap.Width() * bitmap.Height() * 3));
  char* out = rgb.data();
  // The bitmap keeps blue, green, red; PDF wants red, green, blue.
  for (int64_t y = 0; y < bitmap.Height(); ++y) {
    // Asked for on each row, so the copy does not depend on how rows are spaced in memory.
    const uint8_t* row = bitmap.Scanline(y);
    for (int64_t x = 0; x < bitmap.Width(); ++x, row += 3) {
      *out++ = char(row[2]);
      *out++ = char(row[1]);
      *out++ = char(row[0]);
    }
  }
}
