// The PCX, DCX and Photoshop readers and the headerless fax reader on files of other
// writers (netpbm, GraphicsMagick, ImageMagick, libtiff's tools) and on small hand-cut
// damaged files: what they must read, and what they must refuse instead of loading as if
// whole.
#include "acquisition/ImageFileIO.h"
#include "foundation/Exception.h"
#include "platform/imaging/ImageProc.h"
#include "tests/acquisition/formats/FormatMakers.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace FormatMakers;

namespace {
namespace own {

// A folder holding the source pictures: colour.ppm, palette.ppm, grey.pgm, mono.pbm.
struct Folder {
  QTemporaryDir dir;
  Folder() {
    TestSupport::WriteAll(path("colour.ppm"), NetpbmFile(Source::Colour, SourcePicture(Source::Colour)));
    TestSupport::WriteAll(path("palette.ppm"), NetpbmFile(Source::Palette, SourcePicture(Source::Palette)));
    TestSupport::WriteAll(path("grey.pgm"), NetpbmFile(Source::Grey, SourcePicture(Source::Grey)));
    TestSupport::WriteAll(path("mono.pbm"), NetpbmFile(Source::Mono, SourcePicture(Source::Mono)));
    TestSupport::WriteAll(path("mono2.pbm"), NetpbmFile(Source::Mono, SourcePicture(Source::Mono, true)));
    TestSupport::WriteAll(path("fax.pbm"), NetpbmFile(Source::Fax, SourcePicture(Source::Fax)));
  }
  QString path(const char* name) const { return dir.filePath(QLatin1String(name)); }
  // Runs the command with %D as the folder; "" when it worked.
  QString run(const char* command) const {
    return Shell(QString::fromLatin1(command).replace(QStringLiteral("%D"), dir.path()));
  }
};

// Largest channel difference between the bitmap and the picture ("" when within tolerance).
QString differs(const TIEBitmap& bitmap, const Picture& want, int tolerance = 0) {
  return PixelDifference(bitmap, want.width, want.height, [&](int x, int y) { return want.at(x, y); }, tolerance);
}

// A netpbm picture read back (P4, P5 or P6, binary, maxval 255).
Picture readNetpbm(const QByteArray& file) {
  Picture p;
  int fields[3] = {0, 0, 255};
  int at = 2, got = 0;
  const bool bits = file.startsWith("P4");
  const int want = bits ? 2 : 3;
  while (got < want && at < file.size()) {
    while (at < file.size() && (file[at] == ' ' || file[at] == '\n' || file[at] == '\r' || file[at] == '\t')) ++at;
    if (at < file.size() && file[at] == '#') {
      while (at < file.size() && file[at] != '\n') ++at;
      continue;
    }
    int v = 0;
    while (at < file.size() && file[at] >= '0' && file[at] <= '9') v = v * 10 + (file[at++] - '0');
    fields[got++] = v;
  }
  ++at;
  p.width = fields[0];
  p.height = fields[1];
  p.pixels.resize(size_t(p.width) * size_t(p.height));
  const auto* d = reinterpret_cast<const uint8_t*>(file.constData()) + at;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      TRGB& c = p.pixels[size_t(y) * size_t(p.width) + size_t(x)];
      if (bits) {
        const bool black = (d[size_t(y) * size_t((p.width + 7) / 8) + size_t(x / 8)] >> (7 - x % 8)) & 1;
        c = black ? CreateRGB(0, 0, 0) : CreateRGB(255, 255, 255);
      } else if (file.startsWith("P5")) {
        const uint8_t g = d[size_t(y) * size_t(p.width) + size_t(x)];
        c = CreateRGB(g, g, g);
      } else {
        const uint8_t* e = d + (size_t(y) * size_t(p.width) + size_t(x)) * 3;
        c = CreateRGB(e[0], e[1], e[2]);
      }
    }
  return p;
}

void putLE16(QByteArray& b, int at, int v) {
  b[at] = char(v & 255);
  b[at + 1] = char((v >> 8) & 255);
}

// An 8-bit grey PCX of width x height, run-length coded with the given data.
QByteArray greyPcx(int width, int height, const QByteArray& coded) {
  QByteArray h(128, '\0');
  h[0] = 10; h[1] = 5; h[2] = 1; h[3] = 8;
  putLE16(h, 8, width - 1);
  putLE16(h, 10, height - 1);
  putLE16(h, 12, 72);
  putLE16(h, 14, 72);
  h[65] = 1;
  putLE16(h, 66, width);
  QByteArray palette(1, char(12));
  for (int i = 0; i < 256; ++i) palette += QByteArray(3, char(i));
  return h + coded + palette;
}

// Where the image data section of a Photoshop file starts (after its three length-prefixed
// sections).
qsizetype psdImageDataStart(const QByteArray& f) {
  qsizetype at = 26;
  for (int i = 0; i < 3; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(f.constData()) + at;
    at += 4 + ((qsizetype(p[0]) << 24) | (qsizetype(p[1]) << 16) | (qsizetype(p[2]) << 8) | p[3]);
  }
  return at;
}

// A grey Photoshop file of one channel, run-length coded: one coded row each.
QByteArray greyRlePsd(int width, const std::vector<QByteArray>& rows) {
  QByteArray b("8BPS\0\1\0\0\0\0\0\0\0\1", 14);
  auto be32 = [&b](uint32_t v) { for (int s : {24, 16, 8, 0}) b.append(char((v >> s) & 255)); };
  be32(uint32_t(rows.size()));
  be32(uint32_t(width));
  b.append("\0\x08\0\x01", 4);  // 8 bits, grey
  be32(0);
  be32(0);
  be32(0);
  b.append("\0\x01", 2);  // run-length coded
  for (const QByteArray& r : rows) {
    b.append(char(r.size() >> 8));
    b.append(char(r.size() & 255));
  }
  for (const QByteArray& r : rows) b += r;
  return b;
}

}  // namespace own
}  // namespace

using namespace own;

// One-bit PCX and DCX pages from every writer stay one-bit, with the writer's colours: the
// pixels match the source and netpbm's own reader.
TEST(OwnPictureReaders, OneBitPcxAndDcxPagesStayOneBit) {
  Folder f;
  struct C { const char* file; const char* command; };
  for (const C& c : {C{"n.pcx", "ppmtopcx %D/mono.pbm > %D/n.pcx 2>/dev/null"},
                     C{"g.pcx", "gm convert %D/mono.pbm %D/g.pcx"},
                     C{"g.dcx", "gm convert %D/mono.pbm %D/mono2.pbm %D/g.dcx"}}) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(f.run(c.command), QString());
    TImageEnIO io;
    io.LoadFromFile(f.path(c.file));
    EXPECT_EQ(io.IEBitmap().PixelFormat(), ie1g);
    EXPECT_EQ(io.Params.BitsPerSample, 1);
    EXPECT_EQ(differs(io.IEBitmap(), SourcePicture(Source::Mono)), QString());
  }
  // Whatever two colours the header gives, the page stays one-bit: the darker is black.
  ASSERT_EQ(f.run("ppmtopcx %D/mono.pbm > %D/n.pcx 2>/dev/null"), QString());
  const QByteArray written = TestSupport::ReadAll(f.path("n.pcx"));
  struct Colours { const char* name; TRGB zero, one; bool inverted; };
  for (const Colours& c : {Colours{"none", TRGB{}, TRGB{}, false},
                           Colours{"white on black", CreateRGB(255, 255, 255), CreateRGB(0, 0, 0), true},
                           Colours{"near white", CreateRGB(0, 0, 0), CreateRGB(254, 254, 254), false},
                           Colours{"yellow on navy", CreateRGB(255, 255, 0), CreateRGB(0, 0, 128), true}}) {
    SCOPED_TRACE(c.name);
    QByteArray data = written;
    const char colours[6] = {char(c.zero.r), char(c.zero.g), char(c.zero.b),
                             char(c.one.r), char(c.one.g), char(c.one.b)};
    data.replace(16, 6, QByteArray(colours, 6));
    TestSupport::WriteAll(f.path("h.pcx"), data);
    TImageEnIO io;
    io.LoadFromFile(f.path("h.pcx"));
    ASSERT_EQ(io.IEBitmap().PixelFormat(), ie1g);
    TIEBitmap page = io.IEBitmap();
    if (c.inverted)
      for (int64_t y = 0; y < page.Height(); ++y)
        for (int64_t x = 0; x < page.Width(); ++x) page.SetBit(x, y, !page.GetBit(x, y));
    EXPECT_EQ(differs(page, SourcePicture(Source::Mono)), QString());
  }
}

// Every other PCX form the writers make, read as netpbm's own reader reads it.
TEST(OwnPictureReaders, PcxFormsMatchNetpbmsReader) {
  Folder f;
  struct C { const char* file; const char* command; TIEPixelFormat format; };
  for (const C& c : {C{"p16.pcx", "ppmtopcx -planes 4 %D/palette.ppm > %D/p16.pcx 2>/dev/null", ie24RGB},
                     C{"p4.pcx", "ppmtopcx -packed %D/palette.ppm > %D/p4.pcx 2>/dev/null", ie24RGB},
                     C{"p8.pcx", "ppmtopcx -8bit %D/palette.ppm > %D/p8.pcx 2>/dev/null", ie24RGB},
                     C{"c24.pcx", "ppmtopcx -24bit %D/colour.ppm > %D/c24.pcx 2>/dev/null", ie24RGB},
                     C{"g8.pcx", "gm convert %D/grey.pgm %D/g8.pcx", ie8g},
                     C{"ic.pcx", "convert-im6.q16 %D/colour.ppm %D/ic.pcx", ie24RGB}}) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(f.run(c.command), QString());
    const QString ppm = f.path(c.file) + QStringLiteral(".ppm");
    ASSERT_EQ(Shell(QStringLiteral("pcxtoppm %1 > %2 2>/dev/null").arg(f.path(c.file), ppm)), QString());
    TImageEnIO io;
    io.LoadFromFile(f.path(c.file));
    EXPECT_EQ(io.IEBitmap().PixelFormat(), c.format);
    EXPECT_EQ(differs(io.IEBitmap(), readNetpbm(TestSupport::ReadAll(ppm))), QString());
  }
}

// Runs are coded line by line: a run that crosses the end of a line, or of the picture,
// means the file is damaged, as does data that ends before the last line.
TEST(OwnPictureReaders, DamagedPcxIsRefused) {
  QTemporaryDir dir;
  struct C { const char* name; QByteArray coded; const char* error; };
  const C cases[] = {
      {"whole.pcx", QByteArray("\xC4\x10\xC4\x20", 4), nullptr},
      {"past-line.pcx", QByteArray("\xC6\x10\xC2\x20", 4), "PCX run goes past the end of a line"},
      {"past-picture.pcx", QByteArray("\xC4\x10\xC6\x20", 4), "PCX run goes past the end of a line"},
      {"short.pcx", QByteArray("\xC4\x10\xC2\x20", 4), "PCX data is truncated"},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.filePath(QLatin1String(c.name));
    // The short file has no palette after the data either.
    QByteArray data = greyPcx(4, 2, c.coded);
    if (QLatin1String(c.name) == QLatin1String("short.pcx")) data.chop(769);
    TestSupport::WriteAll(file, data);
    EXPECT_EQ(LoadError(file), c.error ? QString::fromLatin1(c.error) : QString());
  }
  // A DCX whose page is damaged is refused the same way.
  QByteArray dcx("\xB1\x68\xDE\x3A\x0C\x00\x00\x00\x00\x00\x00\x00", 12);
  dcx += greyPcx(4, 2, cases[1].coded);
  TestSupport::WriteAll(dir.filePath(QStringLiteral("past-line.dcx")), dcx);
  EXPECT_EQ(LoadError(dir.filePath(QStringLiteral("past-line.dcx"))),
            QStringLiteral("PCX run goes past the end of a line"));
  // And one whose page table points past its end.
  dcx[6] = char(0x7F);
  TestSupport::WriteAll(dir.filePath(QStringLiteral("outside.dcx")), dcx);
  EXPECT_EQ(LoadError(dir.filePath(QStringLiteral("outside.dcx"))),
            QStringLiteral("The DCX page table points outside the file"));
}

// A Photoshop picture with a transparent layer: ImageMagick stores the merged image's
// colours as they are and its transparency as an extra channel. The page, flattened on
// white as the import does, is the stored merged colours.
TEST(OwnPictureReaders, PhotoshopMergedImageIsTheStoredColours) {
  Folder f;
  // Transparency from the grey picture, on the colour picture, as a layer.
  ASSERT_EQ(f.run("convert-im6.q16 %D/colour.ppm %D/grey.pgm -alpha off -compose CopyOpacity "
                  "-composite %D/t.png && convert-im6.q16 %D/t.png %D/t.psd"), QString());
  const QByteArray file = TestSupport::ReadAll(f.path("t.psd"));
  ASSERT_EQ(file[13], char(4));  // red, green, blue and the transparency
  TImageEnIO io;
  io.LoadFromFile(f.path("t.psd"));
  TIEBitmap page = io.IEBitmap();
  MergeOntoWhite(page);
  EXPECT_EQ(page.PixelFormat(), ie24RGB);
  EXPECT_EQ(differs(page, SourcePicture(Source::Colour)), QString());
}

// The other forms ImageMagick writes: bitmap mode, grey, 16 bits a channel.
TEST(OwnPictureReaders, PhotoshopFormsOfImageMagick) {
  Folder f;
  struct C { const char* file; const char* command; int mode; Source source; TIEPixelFormat format; };
  for (const C& c : {C{"m.psd", "convert-im6.q16 %D/mono.pbm -type bilevel %D/m.psd", 0, Source::Mono, ie1g},
                     C{"g.psd", "convert-im6.q16 %D/grey.pgm %D/g.psd", 1, Source::Grey, ie8g},
                     C{"c16.psd", "convert-im6.q16 %D/colour.ppm -depth 16 %D/c16.psd", 3, Source::Colour, ie24RGB}}) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(f.run(c.command), QString());
    ASSERT_EQ(TestSupport::ReadAll(f.path(c.file))[25], char(c.mode));
    TImageEnIO io;
    io.LoadFromFile(f.path(c.file));
    EXPECT_EQ(io.IEBitmap().PixelFormat(), c.format);
    EXPECT_EQ(differs(io.IEBitmap(), SourcePicture(c.source)), QString());
  }
}

// Indexed colour with its 768-byte colour table, as ImageMagick writes it.
TEST(OwnPictureReaders, IndexedPhotoshopFilesAreRead) {
  Folder f;
  ASSERT_EQ(f.run("convert-im6.q16 %D/palette.ppm -type palette %D/p.psd"), QString());
  const QByteArray data = TestSupport::ReadAll(f.path("p.psd"));
  ASSERT_EQ(data[25], char(2));  // indexed colour
  TImageEnIO io;
  io.LoadFromFile(f.path("p.psd"));
  EXPECT_EQ(io.IEBitmap().PixelFormat(), ie24RGB);
  EXPECT_EQ(differs(io.IEBitmap(), SourcePicture(Source::Palette)), QString());
}

// Files cut inside their image data, or declaring more channels than they hold (56, the
// most a file may have), are refused; raw and run-length coded data alike.
TEST(OwnPictureReaders, DamagedPhotoshopFilesAreRefused) {
  Folder f;
  ASSERT_EQ(f.run("convert-im6.q16 %D/colour.ppm %D/rle.psd"), QString());
  const Picture p = SourcePicture(Source::Colour);
  std::vector<uint8_t> planes;
  for (int c = 0; c < 3; ++c)
    for (const TRGB& px : p.pixels) planes.push_back(c == 0 ? px.r : c == 1 ? px.g : px.b);
  TestSupport::WriteAll(f.path("raw.psd"), PsdFile(3, p.width, p.height, planes, 200));
  for (const char* name : {"rle.psd", "raw.psd"}) {
    SCOPED_TRACE(name);
    const QString whole = f.dir.filePath(QLatin1String(name));
    EXPECT_EQ(LoadError(whole), QString());
    const QByteArray data = TestSupport::ReadAll(whole);
    const qsizetype start = psdImageDataStart(data);
    ASSERT_LT(start, data.size());

    const QString cut = f.dir.filePath(QStringLiteral("cut-") + QLatin1String(name));
    TestSupport::WriteAll(cut, data.left(start + (data.size() - start) * 2 / 3));
    EXPECT_NE(LoadError(cut), QString());

    for (int channels : {4, 56}) {
      SCOPED_TRACE(channels);
      QByteArray many = data;
      many[12] = char(channels >> 8);
      many[13] = char(channels & 255);
      const QString file = f.dir.filePath(QStringLiteral("ch%1-").arg(channels) + QLatin1String(name));
      TestSupport::WriteAll(file, many);
      EXPECT_NE(LoadError(file), QString());
    }
  }
  // Hand-cut rows of a 4 x 2 grey picture.
  struct R { const char* name; QByteArray second; const char* error; };
  for (const R& r : {R{"whole", QByteArray("\xFD\x20", 2), nullptr},
                     R{"run past the row", QByteArray("\xFB\x20", 2), "Photoshop run goes past the end of a row"},
                     R{"copy past the row", QByteArray("\x04\1\2\3\4\5", 6), "Photoshop run goes past the end of a row"},
                     R{"row too short", QByteArray("\xFE\x20", 2), "Photoshop row data is too short"}}) {
    SCOPED_TRACE(r.name);
    TestSupport::WriteAll(f.path("r.psd"), greyRlePsd(4, {QByteArray("\xFD\x10", 2), r.second}));
    EXPECT_EQ(LoadError(f.path("r.psd")), r.error ? QString::fromLatin1(r.error) : QString());
  }
  QByteArray tooMany = TestSupport::ReadAll(f.path("raw.psd"));
  tooMany[13] = char(57);
  TestSupport::WriteAll(f.path("ch57.psd"), tooMany);
  EXPECT_EQ(LoadError(f.path("ch57.psd")), QStringLiteral("A Photoshop file cannot hold 57 channels"));
}

// Headerless fax data coded in two dimensions, or wider than A4 (B4: 2048 pixels), from
// libtiff's coder (strips cut out of its TIFF files) and netpbm's raw fax writer (which
// ends the page with the return-to-control code): the rows, the height and the width are
// the source's.
TEST(OwnPictureReaders, RawFaxInTwoDimensionsAndOtherWidths) {
  Folder f;
  // The fax picture padded with white to the B4 width.
  const Picture a4 = SourcePicture(Source::Fax);
  Picture b4;
  b4.width = 2048;
  b4.height = a4.height;
  b4.pixels.assign(size_t(b4.width) * size_t(b4.height), CreateRGB(255, 255, 255));
  for (int y = 0; y < a4.height; ++y)
    for (int x = 0; x < a4.width; ++x) b4.pixels[size_t(y) * 2048 + size_t(x)] = a4.at(x, y);
  TestSupport::WriteAll(f.path("b4.pbm"), NetpbmFile(Source::Fax, b4));
  ASSERT_EQ(f.run("gm convert %D/fax.pbm -compress none %D/a4.tif && "
                  "gm convert %D/b4.pbm -compress none %D/b4.tif"), QString());
  struct C { const char* file; const char* command; bool fromTiff; bool wide; };
  const C cases[] = {
      {"a4-2d.g3f", "tiffcp -c g3:2d -f msb2lsb -r 100000 %D/a4.tif %D/t.tif", true, false},
      {"a4-2d-lsb.g3f", "tiffcp -c g3:2d -f lsb2msb -r 100000 %D/a4.tif %D/t.tif", true, false},
      {"a4-2d-fill.g3f", "tiffcp -c g3:2d:fill -r 100000 %D/a4.tif %D/t.tif", true, false},
      {"b4-1d.g3f", "tiffcp -c g3 -r 100000 %D/b4.tif %D/t.tif", true, true},
      {"b4-2d.g3f", "tiffcp -c g3:2d -r 100000 %D/b4.tif %D/t.tif", true, true},
      {"a4-pbmtog3.g3f", "pbmtog3 %D/fax.pbm > %D/a4-pbmtog3.g3f 2>/dev/null", false, false},
      {"b4-pbmtog3.g3f", "pbmtog3 -nofixedwidth %D/b4.pbm > %D/b4-pbmtog3.g3f 2>/dev/null", false, true},
      {"b4-pbmtog3-lsb.g3f", "pbmtog3 -reversebits -align8 -nofixedwidth %D/b4.pbm > %D/b4-pbmtog3-lsb.g3f 2>/dev/null", false, true},
  };
  for (const C& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(f.run(c.command), QString());
    const QString file = f.dir.filePath(QLatin1String(c.file));
    if (c.fromTiff) {
      const QByteArray strip = OnlyStripOf(f.path("t.tif"));
      ASSERT_FALSE(strip.isEmpty());
      TestSupport::WriteAll(file, strip);
    }
    TImageEnIO io;
    io.LoadFromFile(file);
    EXPECT_EQ(io.IEBitmap().PixelFormat(), ie1g);
    EXPECT_EQ(differs(io.IEBitmap(), c.wide ? b4 : a4), QString());
    EXPECT_EQ(io.Params.DpiY, 196);
  }
}
