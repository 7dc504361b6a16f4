// The reader against libtiff on the fixture corpus, and the reader's own rules.
#include "LibTiffPeer.h"
#include "acquisition/tiff/TiffReader.h"
#include "acquisition/tiff/TiffWriter.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tests/TestSupport.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <QFile>
#include <QStringList>
#include <cstring>
#include <gtest/gtest.h>

namespace {

QString ReadFixture(const QString& name) { return QStringLiteral(QP_TIFF_READ_FIXTURES "/") + name; }

QByteArray FixtureBytes(const QString& name) {
  QFile f(ReadFixture(name));
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

QStringList Corpus() {
  return QString::fromLatin1(FixtureBytes(QStringLiteral("corpus.txt")))
      .split('\n', Qt::SkipEmptyParts);
}

struct Loaded {
  TIEBitmap bitmap;
  TIOParamsVals params;
  bool aborted = false;
  int pages = 0;
};

Loaded Load(const QByteArray& file, int page = 0, bool ignoreAlpha = false) {
  Loaded l;
  MemoryByteStream s(file);
  ProgressRecord progress;
  l.params.TiffPageIndex = page;
  LoadTiffImage(&l.bitmap, s, &l.pages, nullptr, false, false, ignoreAlpha, false, nullptr, false,
                progress, &l.params);
  l.aborted = progress.Aborted();
  return l;
}

// Our pixel as libtiff's RGBA reader gives it (alpha-premultiplied when we have a mask).
void OurRgb(const TIEBitmap& b, int64_t x, int64_t y, bool premultiply, int rgb[3]) {
  if (b.PixelFormat() == ie1g) {
    rgb[0] = rgb[1] = rgb[2] = b.GetBit(x, y) ? 255 : 0;
    return;
  }
  const TRGB c = b.GetRGB(x, y);
  rgb[0] = c.r;
  rgb[1] = c.g;
  rgb[2] = c.b;
  if (premultiply && b.HasAlphaChannel()) {
    const int a = b.AlphaChannel()->GetPixel(x, y);
    for (int i = 0; i < 3; ++i) rgb[i] = (rgb[i] * a + 127) / 255;
  }
}

// Largest channel difference against libtiff over the page (-1: sizes differ or refused).
int DiffAgainstLibtiff(const QByteArray& file, int page, const TIEBitmap& b, bool premultiply,
                       QString* where) {
  int w = 0, h = 0;
  const std::vector<uint32_t> ref = LibTiffPeer::ReadRgba(file, page, &w, &h);
  if (ref.empty() || w != b.Width() || h != b.Height()) return -1;
  int worst = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t p = ref[size_t(y) * w + x];
      const int theirs[3] = {int(p & 255), int((p >> 8) & 255), int((p >> 16) & 255)};
      int ours[3];
      OurRgb(b, x, y, premultiply, ours);
      for (int i = 0; i < 3; ++i) {
        const int d = std::abs(ours[i] - theirs[i]);
        if (d > worst) {
          worst = d;
          *where = QStringLiteral("(%1, %2) ours %3,%4,%5 libtiff %6,%7,%8")
                       .arg(x).arg(y).arg(ours[0]).arg(ours[1]).arg(ours[2])
                       .arg(theirs[0]).arg(theirs[1]).arg(theirs[2]);
        }
      }
    }
  return worst;
}

}  // namespace

// Every corpus page decodes as libtiff decodes it: exact for lossless pages and new-style
// JPEG (the same libjpeg), within the stated tolerance where the conversion formulas
// differ (CIELab, YCbCr without JPEG, 16-bit colour rounding).
TEST(TiffReader, CorpusDecodesAsLibtiff) {
  LibTiffPeer::Quiet();
  const QStringList corpus = Corpus();
  ASSERT_GT(corpus.size(), 80);
  for (const QString& name : corpus) {
    if (name.startsWith(QLatin1String("oldjpeg"))) continue;  // checked against djpeg below
    if (name == QLatin1String("cmyk16.tif")) {  // libtiff's RGBA reader refuses it
      const Loaded wide = Load(FixtureBytes(name)), narrow = Load(FixtureBytes(QStringLiteral("cmyk.tif")));
      ASSERT_FALSE(wide.aborted);
      for (int64_t y = 0; y < wide.bitmap.Height(); ++y)
        for (int64_t x = 0; x < wide.bitmap.Width(); ++x) {
          const TRGB a = wide.bitmap.GetRGB(x, y), b = narrow.bitmap.GetRGB(x, y);
          ASSERT_LE(std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b), 3) << x << "," << y;
        }
      continue;
    }
    const QByteArray file = FixtureBytes(name);
    const int pages = LibTiffPeer::PageCount(file);
    {
      MemoryByteStream s(file);
      EXPECT_EQ(GetTiffPageCount(s), pages) << name.toStdString();
    }
    for (int page = 0; page < pages; ++page) {
      const Loaded l = Load(file, page);
      ASSERT_FALSE(l.aborted) << name.toStdString() << " page " << page;
      int tolerance = 0;
      // libtiff puts D50 CIELab through the D65 sRGB matrix without adaptation; we adapt.
      if (name.startsWith(QLatin1String("lab"))) tolerance = 32;
      if (name.startsWith(QLatin1String("ycbcr21"))) tolerance = 3;
      if (name.startsWith(QLatin1String("colour16"))) tolerance = 1;
      const bool premultiply = name == QLatin1String("alpha.tif");
      if (premultiply) tolerance = 1;
      QString where;
      const int diff = DiffAgainstLibtiff(file, page, l.bitmap, premultiply, &where);
      EXPECT_GE(diff, 0) << name.toStdString() << " page " << page << ": size or refusal";
      EXPECT_LE(diff, tolerance) << name.toStdString() << " page " << page << " "
                                 << where.toStdString();
    }
  }
}

// Old-style JPEG equals djpeg's decode of its stream, with and without byte counts.
TEST(TiffReader, OldStyleJpegAsDjpeg) {
  const TIEBitmap expected = LoadPnmFixture(ReadFixture(QStringLiteral("oldjpeg.ppm")));
  for (const char* name : {"oldjpeg.tif", "oldjpeg-nocounts.tif"}) {
    const Loaded l = Load(FixtureBytes(QString::fromLatin1(name)));
    ASSERT_FALSE(l.aborted) << name;
    EXPECT_EQ(l.params.TiffCompression, ioTIFF_OLDJPEG);
    ASSERT_TRUE(l.bitmap.SameAs(expected)) << name;
  }
}

// A Group 4 page file of the writer reads back as saved, with the record's values.
TEST(TiffReader, WriterPageFilesReadBack) {
  const TIEBitmap bw = LoadPnmFixture(QStringLiteral(QP_TIFF_FIXTURES "/half-bw.pbm"));
  TIOParamsVals out;
  out.TiffCompression = ioTIFF_G4FAX;
  out.TiffPhotometric = ioTIFF_WHITEISZERO;
  out.BitsPerSample = 1;
  out.SamplesPerPixel = 1;
  out.DpiX = out.DpiY = 200;
  MemoryByteStream s;
  ProgressRecord progress;
  SaveTiffImage(s, false, &bw, progress, out);
  const Loaded l = Load(s.Data());
  ASSERT_FALSE(l.aborted);
  EXPECT_TRUE(l.bitmap.SameAs(bw));
  EXPECT_EQ(l.params.TiffPageNumber, 0);
  EXPECT_EQ(l.params.TiffPageCount, 0);
  EXPECT_EQ(l.params.TiffFillOrder, 1);
  EXPECT_EQ(l.params.TiffPhotometric, ioTIFF_WHITEISZERO);
  EXPECT_EQ(l.params.TiffCompression, ioTIFF_G4FAX);
  EXPECT_EQ(l.params.DpiX, 200);
  EXPECT_EQ(l.params.DpiY, 200);
  EXPECT_EQ(l.pages, 1);

  // A grey JPEG page gives three equal channels.
  const TIEBitmap grey = LoadPnmFixture(QStringLiteral(QP_TIFF_FIXTURES "/half-grey.pgm"));
  TIOParamsVals jp;
  jp.TiffCompression = ioTIFF_JPEG;
  jp.TiffPhotometric = ioTIFF_BLACKISZERO;
  jp.BitsPerSample = 8;
  jp.JpegColorKind = ioJPEG_GRAYLEV;
  jp.SamplesPerPixel = 1;
  MemoryByteStream js;
  SaveTiffImage(js, false, &grey, progress, jp);
  const Loaded g = Load(js.Data());
  ASSERT_FALSE(g.aborted);
  ASSERT_EQ(g.bitmap.PixelFormat(), ie24RGB);
  EXPECT_EQ(g.params.TiffCompression, ioTIFF_JPEG);
  EXPECT_EQ(g.params.TiffPhotometric, ioTIFF_BLACKISZERO);
  for (int64_t y = 0; y < g.bitmap.Height(); y += 7)
    for (int64_t x = 0; x < g.bitmap.Width(); x += 5) {
      const TRGB c = g.bitmap.GetRGB(x, y);
      ASSERT_TRUE(c.r == c.g && c.g == c.b) << x << "," << y;
    }
}
