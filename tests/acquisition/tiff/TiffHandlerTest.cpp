// The page copy and the multipage handler: what they write is read by libtiff, its tools
// and ImageMagick, with the sources' strips byte for byte.
#include "LibTiffPeer.h"
#include "acquisition/tiff/TIETIFFHandler.h"
#include "acquisition/tiff/TiffDirectory.h"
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
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tiffio.h>

namespace {

QByteArray ReadFixture(const char* name) {
  QFile f(QStringLiteral(QP_TIFF_READ_FIXTURES "/") + QString::fromLatin1(name));
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The raw strips of every page, as libtiff reads them.
std::vector<std::vector<QByteArray>> RawStrips(const QByteArray& file) {
  std::vector<std::vector<QByteArray>> pages;
  LibTiffPeer::Reader r(file);
  auto* tif = static_cast<TIFF*>(r.tif);
  if (!tif) return pages;
  do {
    std::vector<QByteArray> strips;
    const bool tiled = TIFFIsTiled(tif);
    const uint32_t n = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    uint64_t* counts = nullptr;
    TIFFGetField(tif, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts);
    for (uint32_t s = 0; s < n; ++s) {
      const tmsize_t size = counts ? tmsize_t(counts[s]) : 0;
      QByteArray raw(qsizetype(std::max<tmsize_t>(size, 0)), '\0');
      const tmsize_t got = tiled ? TIFFReadRawTile(tif, s, raw.data(), size)
                                 : TIFFReadRawStrip(tif, s, raw.data(), size);
      raw.resize(qsizetype(std::max<tmsize_t>(got, 0)));
      strips.push_back(raw);
    }
    pages.push_back(strips);
  } while (TIFFReadDirectory(tif));
  return pages;
}

// A page file of the writer: Group 4 (odd strip lengths happen) or JPEG.
QByteArray PageFile(const TIEBitmap& bmp, uint8_t compression) {
  TIOParamsVals p;
  p.TiffCompression = compression;
  p.BitsPerSample = bmp.PixelFormat() == ie1g ? 1 : 8;
  p.SamplesPerPixel = bmp.PixelFormat() == ie1g ? 1 : 3;
  MemoryByteStream s;
  ProgressRecord progress;
  SaveTiffImage(s, false, &bmp, progress, p);
  return s.Data();
}

TIEBitmap Bilevel(int w, int h, int seed) {
  TIEBitmap b(w, h, ie1g);
  b.Fill(255);
  for (int y = seed % 7; y < h; y += 5)
    for (int x = (seed * 3) % 11; x < w; x += 3) b.SetBit(x, y, false);
  return b;
}

QString Save(QTemporaryDir& dir, const char* name, const QByteArray& data) {
  const QString path = dir.filePath(QString::fromLatin1(name));
  TestSupport::WriteAll(path, data);
  return path;
}

}  // namespace

// Three one-page files inserted at 0, 1, 2 and saved whole: the pages hold the page files'
// strips byte for byte, each directory followed by its data, directories in file order and
// at even offsets (a zero byte after an odd strip).
TEST(TiffHandler, AssemblesPageFilesByteForByte) {
  LibTiffPeer::Quiet();
  QTemporaryDir dir;
  std::vector<QByteArray> files;
  for (int i = 0; i < 3; ++i) files.push_back(PageFile(Bilevel(203 + i, 97 + 13 * i, i), ioTIFF_G4FAX));
  TIETIFFHandler h;
  for (int i = 0; i < 3; ++i) {
    const std::string name = "p" + std::to_string(i) + ".tif";
    ASSERT_TRUE(h.InsertPageFromFile(Save(dir, name.c_str(), files[size_t(i)]), i));
  }
  EXPECT_EQ(h.GetPageCount(), 3);
  const QString out = dir.filePath(QStringLiteral("all.tif"));
  h.SaveToFile(out, -1);
  const QByteArray all = TestSupport::ReadAll(out);
  const auto strips = RawStrips(all);
  ASSERT_EQ(strips.size(), 3u);
  bool sawOdd = false;
  for (int i = 0; i < 3; ++i) {
    const auto source = RawStrips(files[size_t(i)]);
    ASSERT_EQ(strips[size_t(i)], source[0]) << "page " << i;
    sawOdd = sawOdd || source[0][0].size() % 2;
  }
  EXPECT_TRUE(sawOdd) << "no page with an odd strip: the alignment is not exercised";
  // Layout: header, directory 1, link, data 1, directory 2 ...
  MemoryByteStream s(all);
  TTiffDirectory d(s, 0, true);
  uint32_t at = ByteOrder::ReadLE32(all.constData() + 4);
  EXPECT_EQ(at, 8u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(d.Read(at));
    EXPECT_EQ(at % 2, 0u);
    const uint32_t link = ByteOrder::ReadLE32(all.constData() + at + 2 + 12 * d.Entries().size());
    const uint32_t strip = uint32_t(d.UInt(273, 0, 0));
    EXPECT_EQ(strip, at + 2 + 12 * d.Entries().size() + 4) << "data right after directory " << i;
    if (i < 2) {
      EXPECT_GT(link, strip);
      if ((strip + d.UInt(279, 0, 0)) % 2) {
        EXPECT_EQ(all[qsizetype(link - 1)], '\0');
      }
    } else {
      EXPECT_EQ(link, 0u);
    }
    at = link;
  }
  // Saving page 1 alone gives the second page.
  MemoryByteStream one;
  h.SaveToStream(one, 1);
  EXPECT_EQ(RawStrips(one.Data()), std::vector<std::vector<QByteArray>>{RawStrips(files[1])[0]});

  // A three-page file inserted at 0 of a handler with pages comes first.
  TIETIFFHandler g;
  ASSERT_TRUE(g.InsertPageFromFile(Save(dir, "x.tif", files[0]), 0));
  ASSERT_TRUE(g.InsertPageFromFile(out, 0));
  MemoryByteStream four;
  g.SaveToStream(four);
  const auto fourStrips = RawStrips(four.Data());
  ASSERT_EQ(fourStrips.size(), 4u);
  EXPECT_EQ(fourStrips[0], strips[0]);
  EXPECT_EQ(fourStrips[2], strips[2]);
  EXPECT_EQ(fourStrips[3], strips[0]);

  // Missing files, positions past the end, other byte orders.
  TIETIFFHandler e;
  EXPECT_FALSE(e.LoadFromFile(dir.filePath(QStringLiteral("none.tif"))));
  EXPECT_EQ(e.GetPageCount(), 0);
  EXPECT_THROW(g.InsertPageFromFile(out, 9), Exception);
  const QString big = Save(dir, "big.tif", ReadFixture("multi-B.tif"));
  try {
    g.InsertPageFromFile(big, 0);
    FAIL() << "a big-endian file went into a little-endian handler";
  } catch (const Exception& ex) {
    EXPECT_TRUE(ex.Message().contains(big)) << ex.Message().toStdString();
  }
  EXPECT_EQ(g.GetPageCount(), 4);
}

// A document of 100 page files reads whole with tiffinfo -D and ImageMagick.
TEST(TiffHandler, HundredPageDocument) {
  QTemporaryDir dir;
  TIETIFFHandler h;
  const QByteArray g4 = PageFile(Bilevel(300, 200, 1), ioTIFF_G4FAX);
  TIEBitmap colour(120, 80, ie24RGB);
  colour.FillRGB(CreateRGB(200, 40, 90));
  const QByteArray jpeg = PageFile(colour, ioTIFF_JPEG);
  const QString g4Path = Save(dir, "g4.tif", g4), jpegPath = Save(dir, "jpeg.tif", jpeg);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(h.InsertPageFromFile(i % 3 ? g4Path : jpegPath, i));
  const QString out = dir.filePath(QStringLiteral("doc.tif"));
  h.SaveToFile(out);
  QByteArray info;
  EXPECT_EQ(TestSupport::Run(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), out}, &info), 0);
  // Warnings on stderr may split a line of stdout: look for the last directory.
  EXPECT_TRUE(info.contains("=== TIFF directory 99 ===")) << info.right(1500).constData();
  EXPECT_FALSE(info.contains("=== TIFF directory 100 ==="));
  for (const QByteArray& line : info.split('\n'))
    if (line.contains("arning") || line.contains("rror")) {
      EXPECT_TRUE(line.contains("292")) << line.constData();
    }
  QByteArray identify;
  EXPECT_EQ(TestSupport::Run(QStringLiteral("identify-im6.q16"), {out}, &identify), 0);
  EXPECT_EQ(identify.count("doc.tif["), 100) << identify.left(2000).constData();
  MemoryByteStream s(TestSupport::ReadAll(out));
  EXPECT_EQ(GetTiffPageCount(s), 100);
  // The file is written page by page: the stream form gives the same bytes.
  MemoryByteStream same;
  h.SaveToStream(same);
  EXPECT_TRUE(same.Data() == s.Data());
  // A place that cannot be written raises and leaves nothing behind.
  const QString nowhere = dir.filePath(QStringLiteral("missing/doc.tif"));
  EXPECT_THROW(h.SaveToFile(nowhere), Exception);
  EXPECT_FALSE(QFile::exists(nowhere));
}

// CopyTiffPage of page 2 of a big-endian file: a big-endian one-page file with the
// source's strips, read by libtiff without warnings; a missing page leaves no file.
TEST(TiffHandler, CopyTiffPageKeepsTheBytes) {
  LibTiffPeer::Quiet();
  QTemporaryDir dir;
  const QByteArray source = ReadFixture("multi-B.tif");
  const QString src = Save(dir, "multi.tif", source);
  const QString dst = dir.filePath(QStringLiteral("page.tif"));
  ASSERT_TRUE(CopyTiffPage(src, 2, dst));
  const QByteArray copy = TestSupport::ReadAll(dst);
  EXPECT_TRUE(copy.startsWith("MM"));
  EXPECT_EQ(LibTiffPeer::PageCount(copy), 1);
  EXPECT_EQ(RawStrips(copy)[0], RawStrips(source)[2]);
  QByteArray info;
  EXPECT_EQ(TestSupport::Run(QStringLiteral("tiffinfo"), {QStringLiteral("-D"), dst}, &info), 0);
  EXPECT_FALSE(info.contains("arning")) << info.constData();
  // The copy decodes as the source page.
  ProgressRecord pa, pb;
  TIEBitmap a, b;
  TIOParamsVals ra, rb;
  ra.TiffPageIndex = 2;
  MemoryByteStream sa(source), sb(copy);
  LoadTiffImage(&a, sa, nullptr, nullptr, false, false, false, false, nullptr, false, pa, &ra);
  LoadTiffImage(&b, sb, nullptr, nullptr, false, false, false, false, nullptr, false, pb, &rb);
  EXPECT_TRUE(a.SameAs(b));
  // No page 3: no destination file, so the import raises its message.
  EXPECT_FALSE(CopyTiffPage(src, 3, dst));
  EXPECT_FALSE(QFile::exists(dst));
  // Every page of every corpus file copies to the same pixels, and the copy of old-style
  // JPEG keeps its data.
  for (const char* name : {"oldjpeg.tif", "colour-tiled-jpeg.tif", "multi-L.tif", "colour-planar-lzw.tif"}) {
    const QByteArray file = ReadFixture(name);
    MemoryByteStream in(file);
    const int pages = GetTiffPageCount(in);
    for (int page = 0; page < pages; ++page) {
      MemoryByteStream out;
      ASSERT_TRUE(CopyTiffPage(in, page, out)) << name;
      TIEBitmap x, y;
      TIOParamsVals px, py;
      px.TiffPageIndex = page;
      ProgressRecord p1, p2;
      MemoryByteStream again(file), copied(out.Data());
      LoadTiffImage(&x, again, nullptr, nullptr, false, false, false, false, nullptr, false, p1, &px);
      LoadTiffImage(&y, copied, nullptr, nullptr, false, false, false, false, nullptr, false, p2, &py);
      EXPECT_FALSE(p2.Aborted()) << name;
      EXPECT_TRUE(x.SameAs(y)) << name << " page " << page;
    }
  }
}

// An EXIF page read and saved again keeps its EXIF values; so does its page copy; and the
// tag injection puts a record's tags into an existing file.
TEST(TiffHandler, ExifSurvivesReadSaveCopyAndInjection) {
  TIEBitmap bmp(40, 30, ie24RGB);
  bmp.FillRGB(CreateRGB(10, 200, 30));
  TIOParamsVals p;
  p.TiffCompression = ioTIFF_LZW;
  p.ExifPresent = true;
  p.Make = "Maker";
  p.Exif.ExposureTime = 0.004;
  p.Exif.FNumber = 2.8;
  p.Exif.TagsRead = {33434, 33437};
  p.Exif.DateTimeOriginal = "2026:01:02 03:04:05";
  p.Exif.UserComment = QStringLiteral("comment \u00e9");
  p.Gps.VersionID = QStringLiteral("2.2.0.0");
  p.Gps.LatitudeRef = "N";
  p.Gps.Latitude[0] = 48;
  MemoryByteStream first;
  ProgressRecord progress;
  SaveTiffImage(first, false, &bmp, progress, p);

  auto read = [](const QByteArray& file) {
    TIOParamsVals r;
    TIEBitmap b;
    ProgressRecord pr;
    MemoryByteStream s(file);
    LoadTiffImage(&b, s, nullptr, nullptr, false, false, false, false, nullptr, false, pr, &r);
    EXPECT_FALSE(pr.Aborted());
    return r;
  };
  TIOParamsVals r = read(first.Data());
  EXPECT_TRUE(r.ExifPresent);
  EXPECT_NEAR(r.Exif.ExposureTime, 0.004, 1e-9);
  EXPECT_NEAR(r.Exif.FNumber, 2.8, 1e-9);
  EXPECT_EQ(r.Exif.DateTimeOriginal, p.Exif.DateTimeOriginal);
  EXPECT_EQ(r.Exif.UserComment, p.Exif.UserComment);
  EXPECT_EQ(r.Gps.LatitudeRef, "N");
  EXPECT_EQ(r.Gps.Latitude[0], 48);
  // Saved again from what was read.
  MemoryByteStream second;
  SaveTiffImage(second, false, &bmp, progress, r);
  const TIOParamsVals again = read(second.Data());
  EXPECT_NEAR(again.Exif.ExposureTime, 0.004, 1e-9);
  EXPECT_EQ(again.Exif.UserComment, p.Exif.UserComment);
  uint32_t exif = 0;
  EXPECT_TRUE(LibTiffPeer::GetUInt(second.Data(), TIFFTAG_EXIFIFD, &exif));
  // The page copy keeps the EXIF and GPS directories (relocated).
  MemoryByteStream copy, src(second.Data());
  ASSERT_TRUE(CopyTiffPage(src, 0, copy));
  const TIOParamsVals copied = read(copy.Data());
  EXPECT_EQ(copied.Exif.DateTimeOriginal, p.Exif.DateTimeOriginal);
  EXPECT_EQ(copied.Gps.LatitudeRef, "N");

  // Tag injection: the record's Make and EXIF go into a page file without them.
  MemoryByteStream target;
  TIOParamsVals plain;
  plain.TiffCompression = ioTIFF_LZW;
  SaveTiffImage(target, false, &bmp, progress, plain);
  target.Seek(0);
  InjectTiffTags(target, 0, p);
  const TIOParamsVals injected = read(target.Data());
  EXPECT_EQ(injected.Make, "Maker");
  EXPECT_EQ(injected.Exif.DateTimeOriginal, p.Exif.DateTimeOriginal);
}

// The handler and the page count agree on every corpus and hostile file; loading and
// saving them ends cleanly.
TEST(TiffHandler, PageCountsAgreeOnEveryFile) {
  QStringList names = QString::fromLatin1(ReadFixture("corpus.txt")).split('\n', Qt::SkipEmptyParts);
  names += QString::fromLatin1(ReadFixture("hostile.txt")).split('\n', Qt::SkipEmptyParts);
  for (const QString& name : names) {
    const QByteArray file = ReadFixture(name.toLatin1().constData());
    MemoryByteStream a(file), b(file);
    const int count = GetTiffPageCount(a);
    TIETIFFHandler h;
    try {
      h.LoadFromStream(b);
    } catch (const Exception&) {
      EXPECT_EQ(count, 0) << name.toStdString();  // BigTIFF
      continue;
    }
    EXPECT_EQ(h.GetPageCount(), count) << name.toStdString();
    MemoryByteStream out;
    h.SaveToStream(out);
    for (int page = 0; page < count; ++page) {
      MemoryByteStream c(file), d;
      CopyTiffPage(c, page, d);
    }
  }
}
