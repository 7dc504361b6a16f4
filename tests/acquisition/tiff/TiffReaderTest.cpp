// The reader against libtiff on the fixture corpus, and the reader's own rules.
#include "LibTiffPeer.h"
#include "TiffFileCheck.h"
#include "acquisition/tiff/TiffReader.h"
#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Exception.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"
#include "tests/TestSupport.h"
#include "tools/tiff-fixtures/PnmFixture.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

QString FixturePath(const QString& name) { return QStringLiteral(QP_TIFF_READ_FIXTURES "/") + name; }

QByteArray FixtureBytes(const QString& name) {
  QFile f(FixturePath(name));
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
  const TIEBitmap expected = LoadPnmFixture(FixturePath(QStringLiteral("oldjpeg.ppm")));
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

// Hostile files from the fixture script: each ends with the abort flag, an Exception of the
// decoding libraries, or a picture; never a crash, a hang or an allocation past the caps
// (the sanitizers of the test build watch). Where the outcome is fixed it is checked.
TEST(TiffReader, HostileFilesEndCleanly) {
  LibTiffPeer::Quiet();
  struct Expect {
    const char* name;
    int pages;    // -1: any
    int aborted;  // 1 aborted, 0 decoded, -1 any
  };
  const Expect table[] = {
      {"h-chain-self.tif", 2, 0},          {"h-chain-back.tif", 3, 0},
      {"h-chain-past-end.tif", 1, 0},      {"h-chain-into-header.tif", 2, 0},
      {"h-chain-empty-dir.tif", 1, 0},     {"h-chain-dir-too-long.tif", 2, 0},
      {"h-first-link-zero.tif", 0, 1},     {"h-cut-in-dir.tif", 0, 1},
      {"h-cut-after-entries.tif", 1, 0},   {"h-strip-cut.tif", 1, 0},
      {"h-exif-to-main.tif", 1, 0},        {"h-gps-to-main.tif", 1, 0},
      {"h-offsets-huge-count.tif", 1, 1},  {"h-counts-wrap.tif", 1, -1},
      {"h-ascii-wrap.tif", 1, 0},          {"h-fewer-offsets.tif", 1, 1},
      {"h-offset-past-end.tif", 1, 1},     {"h-count-4gb.tif", 1, 0},
      {"h-width-zero.tif", 1, 1},          {"h-height-zero.tif", 1, 1},
      {"h-huge-60000.tif", 1, 1},          {"h-near-2g.tif", 1, 1},
      {"h-wide-small.tif", 1, 1},          {"h-deflate-bomb.tif", 1, 0},
      {"h-lzw-bomb.tif", 1, 0},            {"h-samples-60000.tif", 1, 1},
      {"h-bits-0.tif", 1, 1},              {"h-bits-33.tif", 1, 1},
      {"h-photometric-4.tif", 1, 1},       {"h-compression-unknown.tif", 1, 1},
      {"h-predictor-3.tif", 1, 1},         {"h-bits-differ.tif", 1, 1},
      {"h-rgb-two-samples.tif", 1, 1},     {"h-tile-zero.tif", 1, 1},
      {"h-tile-65520.tif", 1, 1},          {"h-tile-width-only.tif", 1, 1},
      {"h-tile-few-offsets.tif", 1, 1},    {"h-palette-short.tif", 1, 1},
      {"h-palette-missing.tif", 1, 1},     {"h-jpeg-narrower.tif", 1, 1},
      {"h-jpeg-taller.tif", 1, 1},         {"h-jpeg-components.tif", 1, 1},
      {"h-random-bwtext-g4-L.tif", 1, -1}, {"h-random-bwtext-g32d-L.tif", 1, -1},
      {"h-random-bwtext-g3-L.tif", 1, -1}, {"h-bigtiff.tif", 0, 1},
      {"h-lzma.tif", 1, 1},                {"h-zstd.tif", 1, 1},
  };
  const QStringList listed = QString::fromLatin1(FixtureBytes(QStringLiteral("hostile.txt")))
                                 .split('\n', Qt::SkipEmptyParts);
  for (const Expect& e : table) {
    const QString name = QString::fromLatin1(e.name);
    if (!listed.contains(name)) {
      EXPECT_TRUE(name == QLatin1String("h-lzma.tif") || name == QLatin1String("h-zstd.tif"))
          << e.name << " not made";
      continue;
    }
    const QByteArray file = FixtureBytes(name);
    MemoryByteStream s(file);
    const int pages = GetTiffPageCount(s);
    if (e.pages >= 0) {
      EXPECT_EQ(pages, e.pages) << e.name;
    }
    for (int page = 0; page < std::max(pages, 1); ++page) {
      bool aborted = false;
      try {
        aborted = Load(file, page).aborted;
      } catch (const Exception&) {
        aborted = true;
      }
      if (e.aborted >= 0 && page == 0) {
        EXPECT_EQ(int(aborted), e.aborted) << e.name;
      }
    }
  }
  // A 4 GB byte count on a complete strip decodes the whole page.
  const Loaded big = Load(FixtureBytes(QStringLiteral("h-count-4gb.tif")));
  const Loaded good = Load(FixtureBytes(QStringLiteral("grey-none-onestrip.tif")));
  EXPECT_TRUE(big.bitmap.SameAs(good.bitmap));
}

// The reader's rules on the chain, the resolution and page positions.
TEST(TiffReader, ChainResolutionAndPagePosition) {
  // Page position 3 of a 3-page file sets the abort flag; the count is 3.
  const QByteArray multi = FixtureBytes(QStringLiteral("multi-B.tif"));
  const Loaded past = Load(multi, 3);
  EXPECT_TRUE(past.aborted);
  EXPECT_EQ(past.pages, 3);
  const Loaded second = Load(multi, 1);
  EXPECT_FALSE(second.aborted);
  EXPECT_FALSE(second.params.TiffByteOrderII);
  EXPECT_EQ(second.params.TiffCompression, ioTIFF_G4FAX);
  EXPECT_EQ(second.params.ImageCount, 3);

  // ResolutionUnit 3 with 118.11 pixels per centimetre gives 300 dots per inch.
  TIEBitmap bmp(8, 8, ie24RGB);
  TIOParamsVals p;
  p.TiffCompression = ioTIFF_UNCOMPRESSED;
  MemoryByteStream s;
  ProgressRecord progress;
  SaveTiffImage(s, false, &bmp, progress, p);
  QByteArray file = s.Data();
  // Patch the written XResolution/YResolution to 11811/100 and the unit to 3.
  const uint32_t dir = ByteOrder::ReadLE32(file.constData() + 4);
  const uint16_t n = ByteOrder::ReadLE16(file.constData() + dir);
  for (uint16_t i = 0; i < n; ++i) {
    char* e = file.data() + dir + 2 + 12 * i;
    const uint16_t tag = ByteOrder::ReadLE16(e);
    if (tag == 282 || tag == 283) {
      char* v = file.data() + ByteOrder::ReadLE32(e + 8);
      ByteOrder::WriteLE32(v, 11811);
      ByteOrder::WriteLE32(v + 4, 100);
    }
    if (tag == 296) ByteOrder::WriteLE16(e + 8, 3);
  }
  const Loaded cm = Load(file);
  EXPECT_EQ(cm.params.DpiX, 300);
  EXPECT_EQ(cm.params.DpiY, 300);
  EXPECT_EQ(cm.params.TiffResolutionUnit, 3);
}

// The probes accept every corpus file, refuse other content, and keep the position.
TEST(TiffReader, Probes) {
  for (const QString& name : Corpus()) {
    MemoryByteStream s(FixtureBytes(name));
    s.Seek(5);
    EXPECT_TRUE(IsTIFFStream(s)) << name.toStdString();
    EXPECT_EQ(s.Position(), 5);
    EXPECT_FALSE(IsHDPhotoStream(s));
    EXPECT_FALSE(IsCameraRawTIFFStream(s));
    EXPECT_EQ(s.Position(), 5);
  }
  const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x02\0\0\0", 29);
  const QByteArray jpeg("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0\xFF\xD9", 22);
  for (const QByteArray& other : {png, jpeg, QByteArray("II*\0\x08\0\0", 7)}) {
    MemoryByteStream s(other);
    EXPECT_FALSE(IsTIFFStream(s));
    EXPECT_FALSE(IsCameraRawTIFFStream(s));
    EXPECT_FALSE(IsHDPhotoStream(s));
  }
}

// The reader's modes: parameters only, preview, offsets counted from the stream's position,
// a header given by the caller, alpha ignored or into the caller's mask.
TEST(TiffReader, Modes) {
  const QByteArray file = FixtureBytes(QStringLiteral("alpha.tif"));
  {
    TIEBitmap b;
    TIOParamsVals p;
    ProgressRecord progress;
    MemoryByteStream s(file);
    LoadTiffImage(&b, s, nullptr, nullptr, false, false, false, false, nullptr, true, progress, &p);
    EXPECT_FALSE(progress.Aborted());
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(p.Width, 301);
    EXPECT_EQ(p.SamplesPerPixel, 4);
  }
  {
    TIEBitmap b;
    TIOParamsVals p;
    ProgressRecord progress;
    MemoryByteStream s(FixtureBytes(QStringLiteral("bwtext-g4-L.tif")));  // 517 wide
    LoadTiffImage(&b, s, nullptr, nullptr, false, true, false, false, nullptr, false, progress, &p);
    EXPECT_TRUE(progress.Aborted());
    ProgressRecord small;
    MemoryByteStream t(file);  // 301 x 203
    LoadTiffImage(&b, t, nullptr, nullptr, false, true, false, false, nullptr, false, small, &p);
    EXPECT_FALSE(small.Aborted());
  }
  {
    // A TIFF five bytes into the stream, read with stream-relative offsets; the position
    // comes back.
    MemoryByteStream s(QByteArray("12345") + file);
    s.Seek(5);
    TIEBitmap b;
    TIEMask own;
    TIOParamsVals p;
    ProgressRecord progress;
    LoadTiffImage(&b, s, nullptr, nullptr, false, false, false, true, &own, false, progress, &p);
    EXPECT_FALSE(progress.Aborted());
    EXPECT_EQ(s.Position(), 5);
    EXPECT_EQ(own.Width(), 301);
    EXPECT_FALSE(own.IsFull());
    EXPECT_FALSE(b.HasAlphaChannel());
    // Alpha ignored: no mask at all.
    TIEBitmap c;
    ProgressRecord again;
    s.Seek(5);
    LoadTiffImage(&c, s, nullptr, nullptr, false, false, true, true, nullptr, false, again, &p);
    EXPECT_FALSE(c.HasAlphaChannel());
  }
  {
    // The caller's header replaces the stream's first 8 bytes.
    QByteArray broken = file;
    broken[0] = 'X';
    MemoryByteStream s(broken);
    TIEBitmap b;
    TIOParamsVals p;
    ProgressRecord progress;
    LoadTiffImage(&b, s, nullptr, reinterpret_cast<const uint8_t*>(file.constData()), false,
                  false, false, false, nullptr, false, progress, &p);
    EXPECT_FALSE(progress.Aborted());
    EXPECT_EQ(b.Width(), 301);
  }
}

// A page with a sub-image (SubIFDs, as cameras and scanners store previews): the page
// itself unless the sub-image is asked for by index; it is never counted as a page, and
// a copy of the page drops the pointer, which would point at nothing there.
TEST(TiffReader, SubImages) {
  QTemporaryDir dir;
  const QString name = dir.filePath(QStringLiteral("sub.tif"));
  TIFF* tif = TIFFOpen(name.toLocal8Bit().constData(), "w");
  ASSERT_NE(tif, nullptr);
  auto page = [&](uint32_t w, uint32_t h, uint8_t level, bool withSub) {
    LibTiffPeer::SetPage(tif, w, h, 8, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
    if (withSub) {
      uint64_t offsets[1] = {0};  // filled in by libtiff when the sub-image is written
      TIFFSetField(tif, TIFFTAG_SUBIFD, uint16_t(1), offsets);
    }
    std::vector<uint8_t> row(w, level);
    for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
    TIFFWriteDirectory(tif);
  };
  page(64, 48, 200, true);
  page(32, 24, 50, false);  // the sub-image
  TIFFClose(tif);
  QFile f(name);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray file = f.readAll();

  struct Case {
    int subIndex;
    int width, level;
  } cases[] = {{-1, 64, 200}, {0, 32, 50}, {1, 64, 200}};  // 1: no such sub-image
  for (const Case& c : cases) {
    TIEBitmap b;
    TIOParamsVals p;
    p.TiffSubIndex = c.subIndex;
    ProgressRecord progress;
    int pages = 0;
    MemoryByteStream s(file);
    LoadTiffImage(&b, s, &pages, nullptr, false, false, false, false, nullptr, false, progress, &p);
    EXPECT_FALSE(progress.Aborted()) << c.subIndex;
    EXPECT_EQ(pages, 1);
    EXPECT_EQ(b.Width(), c.width) << c.subIndex;
    EXPECT_EQ(b.GetRGB(3, 3).g, c.level) << c.subIndex;
  }

  MemoryByteStream source(file), copy;
  ASSERT_TRUE(CopyTiffPage(source, 0, copy));
  TiffPageView view;
  CheckTiffLayout(copy.Data(), &view);
  EXPECT_EQ(view.entries.count(TIFFTAG_SUBIFD), 0u);
  EXPECT_EQ(view.entries.count(TIFFTAG_IMAGEWIDTH), 1u);
  EXPECT_EQ(LibTiffPeer::PageCount(copy.Data()), 1);
  EXPECT_EQ(Load(copy.Data()).bitmap.Width(), 64);
}

// JPEG strips decode straight into the bitmap without zeroing it first: rows the data do
// not give must still come out alike (white in a strip cut short, 0 after an abort), never
// what the bitmap held before (its storage is reused when the size matches).
TEST(TiffReader, JpegRowsNotDecodedAreZero) {
  const QByteArray clean = FixtureBytes(QStringLiteral("grey-jpeg-L.tif"));  // 7 strips of 32 rows
  TiffPageView view;
  CheckTiffLayout(clean, &view);
  ASSERT_EQ(view.entries.count(273), 1u);
  ASSERT_EQ(view.entries.at(273).type, 4);  // LONG offsets and counts
  const std::vector<uint32_t> offsets = view.Values(clean, 273);
  const std::vector<uint32_t> counts = view.Values(clean, 279);
  ASSERT_EQ(offsets.size(), 7u);
  auto patch = [](QByteArray file, int64_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[qsizetype(at + i)] = char(value >> (8 * i));
    return file;
  };
  QByteArray garbled = clean;
  for (uint32_t i = offsets[4] + 10; i < offsets[4] + counts[4]; ++i) garbled[i] = char(i * 7);
  struct Case {
    const char* name;
    QByteArray file;
  } cases[] = {
      {"clean", clean},
      {"strip 3 past the end", patch(clean, view.entries.at(273).valueOffset + 12, clean.size() + 100)},
      {"strip 2 cut to 20 bytes", patch(clean, view.entries.at(279).valueOffset + 8, 20)},
      {"strip 4 garbled", garbled},
  };
  for (const Case& c : cases) {
    TIEBitmap before[2];
    for (int k = 0; k < 2; ++k) {
      before[k].Allocate(301, 203, ie24RGB);
      before[k].Fill(k ? 0xAB : 0x00);
      TIOParamsVals p;
      ProgressRecord progress;
      MemoryByteStream s(c.file);
      try {
        LoadTiffImage(&before[k], s, nullptr, nullptr, false, false, false, false, nullptr, false,
                      progress, &p);
      } catch (const Exception&) {
      }
    }
    EXPECT_TRUE(before[0].SameAs(before[1])) << c.name;
  }
  // Where strip 3 is missing, the rows above are decoded and those from it on are 0.
  const Loaded whole = Load(clean), cut = Load(cases[1].file);
  EXPECT_TRUE(cut.aborted);
  for (int64_t y : {int64_t(0), int64_t(95), int64_t(96), int64_t(202)})
    for (int64_t x : {int64_t(0), int64_t(150), int64_t(300)}) {
      const TRGB got = cut.bitmap.GetRGB(x, y), want = y < 96 ? whole.bitmap.GetRGB(x, y) : TRGB{};
      EXPECT_TRUE(got.r == want.r && got.g == want.g && got.b == want.b) << x << "," << y;
    }
}

// Damaged copies of fixture pages: a page of which not one row decodes sets the abort flag;
// a page decoded in part keeps its decoded rows, and every pixel no data reached is white
// (as libtiff gives them), never the black of an untouched bitmap. With QP_WRITE_TIFF_CORPUS
// set to a folder, each damaged file is written there (tests/fuzz/corpus/tiff holds them).
TEST(TiffReader, DamagedPagesAbortOrEndInWhite) {
  LibTiffPeer::Quiet();
  struct Patched {
    QByteArray file;
    TiffPageView view;
    explicit Patched(const char* name) : file(FixtureBytes(QString::fromLatin1(name))) {
      CheckTiffLayout(file, &view);
    }
    // Value i of a SHORT or LONG entry.
    Patched& Set(uint16_t tag, uint32_t value, uint32_t i = 0) {
      const TiffEntryView& e = view.entries.at(tag);
      const int size = e.type == 3 ? 2 : 4;
      for (int b = 0; b < size; ++b)
        file[qsizetype(e.valueOffset + i * size + b)] = char(value >> (8 * b));
      return *this;
    }
    std::vector<uint32_t> Values(uint16_t tag) const { return view.Values(file, tag); }
    // Strip i's data replaced by bytes appended to the file.
    Patched& Strip(uint32_t i, const QByteArray& bytes) {
      Set(273, uint32_t(file.size()), i);
      Set(279, uint32_t(bytes.size()), i);
      file += bytes;
      return *this;
    }
    // Tag's out-of-line bytes from skip on overwritten with a pattern.
    Patched& Garble(uint16_t tag, uint32_t skip) {
      const TiffEntryView& e = view.entries.at(tag);
      for (uint32_t i = skip; i < e.count; ++i) file[qsizetype(e.value + i)] = char(i * 37 + 11);
      return *this;
    }
  };
  const QByteArray eofb("\x00\x10\x01", 3);  // Group 4 end-of-page code: EOL EOL
  const QByteArray cleanNone = FixtureBytes(QStringLiteral("bw-none-L.tif"));
  const uint32_t noneRow = (301 + 7) / 8;
  const QByteArray twoRowsAndAHalf =  // of strip 4 (rows 160 to 199)
      cleanNone.mid(qsizetype(Patched("bw-none-L.tif").Values(273)[4]), qsizetype(noneRow * 5 / 2));

  struct Case {
    const char* name;
    QByteArray clean;  // the page the damaged one was made from
    QByteArray file;
    bool aborted;
    int x0, y0, x1, y1;  // the white area (y0 -1: the rows below those the data gave)
    int libtiff;         // libtiff's reading of the damaged file matches: 2 every pixel,
                         // 1 outside the white area, 0 not compared
  };
  const int kBelow = -1;
  std::vector<Case> cases;
  {
    // Marked WhiteIsZero, as fax pages are: libtiff then gives the rows below white too.
    Patched p("bwtext-g4-L.tif");
    const QByteArray clean = p.Set(262, 0).file;
    cases.push_back({"g4-strip-cut-to-half", clean, p.Set(279, p.Values(279)[0] / 2).file, false,
                     0, kBelow, 517, 301, 2});
  }
  cases.push_back({"g4-only-end-of-page-16000-rows", {},
                   Patched("bwtext-g4-L.tif").Strip(0, eofb).Set(257, 16000).Set(278, 16000).file,
                   true, 0, 0, 0, 0, 0});
  cases.push_back({"g4-strip-2-only-end-of-page", FixtureBytes(QStringLiteral("bwtext-g4strips-L.tif")),
                   Patched("bwtext-g4strips-L.tif").Strip(2, eofb).file, false, 0, 80, 517, 120,
                   1});
  cases.push_back({"none-bilevel-strip-4-short", cleanNone,
                   Patched("bw-none-L.tif").Strip(4, twoRowsAndAHalf).file, false, 0, 162, 301, 200,
                   1});
  cases.push_back({"none-bilevel-one-strip-under-a-row", {},
                   Patched("bw-none-L.tif").Set(278, 203).Strip(0, twoRowsAndAHalf.left(20)).file,
                   true, 0, 0, 0, 0, 0});
  cases.push_back({"jpeg-tables-garbled", {}, Patched("grey-jpeg-L.tif").Garble(347, 2).file,
                   true, 0, 0, 0, 0, 0});
  cases.push_back({"jpeg-strip-2-cut-to-20-bytes", FixtureBytes(QStringLiteral("grey-jpeg-L.tif")),
                   Patched("grey-jpeg-L.tif").Set(279, 20, 2).file, false, 0, 64, 301, 96, 1});
  cases.push_back({"lzw-one-strip-cut-after-first-codes", {},
                   Patched("grey-lzw-L.tif").Set(278, 203).Set(279, 4, 0).file, true, 0, 0, 0, 0,
                   0});
  cases.push_back({"lzw-strip-3-cut-after-first-codes", FixtureBytes(QStringLiteral("grey-lzw-L.tif")),
                   Patched("grey-lzw-L.tif").Set(279, 4, 3).file, false, 0, 60, 301, 80, 1});
  cases.push_back({"lzw-tile-1-cut-after-first-codes", FixtureBytes(QStringLiteral("colour-tiled-lzw.tif")),
                   Patched("colour-tiled-lzw.tif").Set(325, 6, 1).file, false, 64, 0, 128, 64,
                   1});

  const QByteArray corpusDir = qgetenv("QP_WRITE_TIFF_CORPUS");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!corpusDir.isEmpty())
      TestSupport::WriteAll(QString::fromLocal8Bit(corpusDir) + '/' + QLatin1String(c.name) +
                                QStringLiteral(".tif"),
                            c.file);
    Loaded l;
    bool raised = false;
    try {
      l = Load(c.file);
    } catch (const Exception&) {
      raised = true;
    }
    EXPECT_FALSE(raised);
    EXPECT_EQ(l.aborted, c.aborted);
    if (raised || c.aborted || l.aborted) continue;
    const Loaded clean = Load(c.clean);
    ASSERT_FALSE(clean.aborted);
    ASSERT_EQ(l.bitmap.Width(), clean.bitmap.Width());
    ASSERT_EQ(l.bitmap.Height(), clean.bitmap.Height());
    int w = 0, h = 0;
    const std::vector<uint32_t> theirs = LibTiffPeer::ReadRgba(c.file, 0, &w, &h);
    auto white = [&](int x, int y) {
      int rgb[3];
      OurRgb(l.bitmap, x, y, false, rgb);
      return rgb[0] == 255 && rgb[1] == 255 && rgb[2] == 255;
    };
    auto same = [&](const TIEBitmap& b, int x, int y) {
      int a[3], o[3];
      OurRgb(l.bitmap, x, y, false, a);
      OurRgb(b, x, y, false, o);
      return a[0] == o[0] && a[1] == o[1] && a[2] == o[2];
    };
    // The rows the data gave: those equal to the clean page's, down to the first that is not.
    int y0 = c.y0;
    if (y0 == kBelow) {
      y0 = 0;
      for (bool equal = true; equal && y0 < l.bitmap.Height(); y0 += equal) {
        for (int x = 0; x < l.bitmap.Width() && equal; ++x) equal = same(clean.bitmap, x, y0);
      }
      ASSERT_GT(y0, 0);
      ASSERT_LT(y0, c.y1);
      ++y0;  // the row the data ended in is partly decoded
    }
    if (c.libtiff) {
      ASSERT_EQ(w, l.bitmap.Width()) << "libtiff refuses the file";
      ASSERT_EQ(h, l.bitmap.Height());
    }
    auto libtiffSame = [&](int x, int y) {
      const uint32_t p = theirs[size_t(y) * size_t(w) + size_t(x)];
      int o[3];
      OurRgb(l.bitmap, x, y, false, o);
      return o[0] == int(p & 255) && o[1] == int((p >> 8) & 255) && o[2] == int((p >> 16) & 255);
    };
    int wrong = 0;
    for (int y = 0; y < l.bitmap.Height(); ++y)
      for (int x = 0; x < l.bitmap.Width(); ++x) {
        const bool inside = x >= c.x0 && x < c.x1 && y >= y0 && y < c.y1;
        const char* fault = nullptr;
        if (inside && !white(x, y))
          fault = "not white";
        else if (!inside && !(y == y0 - 1 && c.y0 == kBelow) && !same(clean.bitmap, x, y))
          fault = "not as the clean page";
        else if ((c.libtiff == 2 || (c.libtiff == 1 && !inside)) && !libtiffSame(x, y))
          fault = "not as libtiff reads it";
        if (fault && wrong++ < 3) ADD_FAILURE() << "pixel " << x << "," << y << " " << fault;
      }
    EXPECT_EQ(wrong, 0);
  }
}

// TTiffPageReader walks the chain once and gives, page after page, what LoadTiffImage and
// CopyTiffPage give at each call: on a 300-page file of bilevel and colour pages and on
// the files whose chains are broken, for every page and the positions just outside.
TEST(TiffReader, PageReaderGivesWhatEachCallGives) {
  LibTiffPeer::Quiet();
  MemoryByteStream many;
  for (int i = 0; i < 300; ++i) {
    const bool bilevel = i % 3 != 0;
    TIEBitmap page(24 + i % 7, 6 + i % 5, bilevel ? ie1g : ie24RGB);
    for (int64_t y = 0; y < page.Height(); ++y)
      for (int64_t x = 0; x < page.Width(); ++x) {
        const bool ink = (x * 7 + y * 3 + i) % 11 < 4;
        if (bilevel)
          page.SetBit(x, y, !ink);
        else
          page.SetRGB(x, y, TRGB{uint8_t(x * 9 + i), uint8_t(y * 17), uint8_t(ink ? 0 : 255)});
      }
    TIOParamsVals p;
    p.TiffCompression = bilevel ? ioTIFF_G4FAX : ioTIFF_LZW;
    p.TiffPageIndex = i;
    p.DpiX = p.DpiY = 100 + i;
    ProgressRecord progress;
    many.Seek(0);
    SaveTiffImage(many, i > 0, &page, progress, p);
    ASSERT_FALSE(progress.Aborted());
  }
  ASSERT_EQ(LibTiffPeer::PageCount(many.Data()), 300);

  std::vector<std::pair<QString, QByteArray>> files{{QStringLiteral("300 pages"), many.Data()}};
  for (const char* name :
       {"multi-B.tif", "multi-L.tif", "h-bigtiff.tif", "h-chain-back.tif",
        "h-chain-dir-too-long.tif", "h-chain-empty-dir.tif", "h-chain-into-header.tif",
        "h-chain-past-end.tif", "h-chain-self.tif", "h-cut-after-entries.tif", "h-cut-in-dir.tif",
        "h-first-link-zero.tif"})
    files.emplace_back(QString::fromLatin1(name), FixtureBytes(QString::fromLatin1(name)));

  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name.toStdString());
    ASSERT_FALSE(bytes.isEmpty());
    MemoryByteStream stream(bytes);
    TTiffPageReader reader(stream);
    const int count = Load(bytes).pages;
    EXPECT_EQ(reader.PageCount(), count);
    EXPECT_EQ(reader.BigTiff(), name == QLatin1String("h-bigtiff.tif"));
    for (int page = -1; page <= count; ++page) {
      SCOPED_TRACE(page);
      const Loaded each = Load(bytes, page);
      Loaded once;
      once.params.TiffPageIndex = page;
      ProgressRecord progress;
      reader.LoadPage(&once.bitmap, &once.pages, false, false, nullptr, false, progress,
                      &once.params);
      EXPECT_EQ(progress.Aborted(), each.aborted);
      EXPECT_EQ(once.pages, each.pages);
      EXPECT_EQ(once.params.ImageCount, each.params.ImageCount);
      EXPECT_EQ(once.params.DpiX, each.params.DpiX);
      EXPECT_EQ(once.params.TiffCompression, each.params.TiffCompression);
      EXPECT_EQ(once.params.TiffByteOrderII, each.params.TiffByteOrderII);
      ASSERT_EQ(once.bitmap.PixelFormat(), each.bitmap.PixelFormat());
      ASSERT_EQ(once.bitmap.Width(), each.bitmap.Width());
      ASSERT_EQ(once.bitmap.Height(), each.bitmap.Height());
      for (int64_t y = 0; y < once.bitmap.Height(); ++y)
        ASSERT_EQ(std::memcmp(once.bitmap.Scanline(y), each.bitmap.Scanline(y),
                              size_t(once.bitmap.RowLen())), 0);
      MemoryByteStream source(bytes), copied, copiedOnce;
      EXPECT_EQ(reader.CopyPage(page, copiedOnce), CopyTiffPage(source, page, copied));
      EXPECT_EQ(copiedOnce.Data(), copied.Data());
    }
  }
}
