// Fax codings with either photometric value, written by libtiff, read as libtiff reads them:
// modified Huffman marked BlackIsZero is inverted like Group 3 and Group 4.
#include "LibTiffPeer.h"
#include "acquisition/tiff/TiffReader.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tests/TestSupport.h"

#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

// Draws a bilevel pattern, has libtiff code it into a temporary file and returns that file's
// bytes; the folder goes when dir leaves scope. The size exercises the edges: 211 pixels take 27
// bytes with 5 bits unused in the last, and 67 rows at 20 per strip give three full strips and one
// of 7 rows.
QByteArray LibtiffFax(int compression, int photometric, uint32_t t4Options) {
  QTemporaryDir dir;
  const QByteArray name = dir.filePath(QStringLiteral("fax.tif")).toLocal8Bit();
  TIFF* tif = TIFFOpen(name.constData(), "w");
  const int w = 211, h = 67;
  LibTiffPeer::SetPage(tif, w, h, 1, photometric, compression, 20);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(tif, TIFFTAG_GROUP3OPTIONS, t4Options);
  std::vector<uint8_t> row(size_t((w + 7) / 8) + 4);
  for (int y = 0; y < h; ++y) {
    std::fill(row.begin(), row.end(), 0);
    // Steps of 3 to 7 pixels vary the white runs, and the start moves with y so that neighbouring
    // rows differ, which matters to the two-dimensional codings. Row 0 sets x = 0, 3, 9, 16 and so
    // on.
    for (int x = (y * 7) % 13; x < w; x += 3 + (x + y) % 5) row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
    TIFFWriteScanline(tif, row.data(), uint32_t(y), 0);
  }
  // Closing writes out the last strip and the directory, so the file can be read only after this.
  TIFFClose(tif);
  return TestSupport::ReadAll(QString::fromLocal8Bit(name));
}

// The same coded data marked with another photometric value.
void SetPhotometric(QByteArray& file, int photometric) {
  // Bytes 4 to 7 of the header hold the offset of the first directory, which starts with a 16-bit
  // entry count. Reading is little-endian, so the file must be too.
  const uint32_t dir = ByteOrder::ReadLE32(file.constData() + 4);
  const uint16_t n = ByteOrder::ReadLE16(file.constData() + dir);
  for (uint16_t i = 0; i < n; ++i) {
    // Entries are 12 bytes each after the 2-byte count, with the value field at byte 8. A SHORT
    // sits in the first two bytes of that field, so the patch below moves no other data.
    char* e = file.data() + dir + 2 + 12 * i;
    if (ByteOrder::ReadLE16(e) == 262) ByteOrder::WriteLE16(e + 8, uint16_t(photometric));
  }
}

}  // namespace

TEST(TiffFax, EveryCodingAndPhotometricAsLibtiff) {
  LibTiffPeer::Quiet();
  struct Case {
    int compression;
    uint32_t t4;
  };
  // For Group 3, option 0 is one-dimensional coding and 1 two-dimensional.
  const Case cases[] = {{COMPRESSION_CCITTRLE, 0}, {COMPRESSION_CCITTFAX3, 0},
                        {COMPRESSION_CCITTFAX3, 1}, {COMPRESSION_CCITTFAX4, 0}};
  for (const Case& c : cases) {
    std::vector<TIEBitmap> decoded;
    for (int photometric : {PHOTOMETRIC_MINISWHITE, PHOTOMETRIC_MINISBLACK}) {
      // Both rounds code the page as MINISWHITE and then patch the tag, so the tag alone can
      // account for a difference between the two bitmaps.
      QByteArray file = LibtiffFax(c.compression, PHOTOMETRIC_MINISWHITE, c.t4);
      SetPhotometric(file, photometric);
      TIEBitmap b;
      TIOParamsVals params;
      ProgressRecord progress;
      MemoryByteStream s(file);
      LoadTiffImage(&b, s, nullptr, nullptr, false, false, false, false, nullptr, false,
                    progress, &params);
      ASSERT_FALSE(progress.Aborted()) << c.compression << " " << photometric;
      ASSERT_EQ(b.PixelFormat(), ie1g);
      int w = 0, h = 0;
      const std::vector<uint32_t> ref = LibTiffPeer::ReadRgba(file, 0, &w, &h);
      ASSERT_EQ(w, b.Width());
      // The low byte of an ABGR word is red, enough for a bilevel page: 255 is white and must
      // match a set bit.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(b.GetBit(x, y), (ref[size_t(y) * w + x] & 255) == 255)
              << "compression " << c.compression << " photometric " << photometric << " at " << x
              << "," << y;
      // Index 0 holds the MINISWHITE reading and index 1 the MINISBLACK one, as the comparison
      // below expects.
      decoded.push_back(std::move(b));
    }
    // The same data marked 1 reads with black and white exchanged.
    for (int64_t y = 0; y < decoded[0].Height(); ++y)
      for (int64_t x = 0; x < decoded[0].Width(); ++x)
        ASSERT_NE(decoded[0].GetBit(x, y), decoded[1].GetBit(x, y));
  }
}

// A JBIG page (written through libtiff's API: tiffcp cannot) is a coding we do not decode:
// the abort flag, not a blank page; its page count still comes out.
TEST(TiffFax, JbigIsRefused) {
  LibTiffPeer::Quiet();
  QTemporaryDir dir;
  const QByteArray name = dir.filePath(QStringLiteral("jbig.tif")).toLocal8Bit();
  TIFF* tif = TIFFOpen(name.constData(), "w");
  const int w = 64, h = 32;
  LibTiffPeer::SetPage(tif, w, h, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE);
  if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JBIG)) {
    TIFFClose(tif);
    GTEST_SKIP() << "this libtiff has no JBIG coder";
  }
  std::vector<uint8_t> rows(size_t(w / 8 * h), 0x5A);
  // The result is tested only after TIFFClose, so the handle is released on the skip path as well.
  const tmsize_t written = TIFFWriteEncodedStrip(tif, 0, rows.data(), tmsize_t(rows.size()));
  TIFFClose(tif);
  if (written < 0) GTEST_SKIP() << "this libtiff cannot write JBIG";
  const QByteArray file = TestSupport::ReadAll(QString::fromLocal8Bit(name));
  TIEBitmap b;
  TIOParamsVals params;
  ProgressRecord progress;
  MemoryByteStream s(file);
  // Starting from 0 shows that the loader stored the count even though it aborted.
  int pages = 0;
  LoadTiffImage(&b, s, &pages, nullptr, false, false, false, false, nullptr, false, progress,
                &params);
  EXPECT_TRUE(progress.Aborted());
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(params.TiffCompression, ioTIFF_UNKNOWN);
}
