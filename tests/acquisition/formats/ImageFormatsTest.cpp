// Every format of the image dialog, each file written in the test by a writer that is not
// our reader, read by the loader and compared with the source pixels and resolution.
#include "acquisition/ImageFileIO.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/ThumbsViewerImport.h"
#include "foundation/Exception.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/magick/MagickReader.h"
#include "tests/acquisition/formats/FormatMakers.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <sys/resource.h>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace FormatMakers;

namespace {

// The source files of the test's folder: colour.ppm, palette.ppm, grey.pgm, mono.pbm,
// fax.pbm and the second pictures palette2.ppm ... (other pixels).
QString WriteSources(const QTemporaryDir& dir) {
  struct S { Source kind; const char* name; };
  for (const S& s : {S{Source::Colour, "colour.ppm"}, S{Source::Palette, "palette.ppm"},
                     S{Source::Grey, "grey.pgm"}, S{Source::Mono, "mono.pbm"},
                     S{Source::Fax, "fax.pbm"}}) {
    for (bool second : {false, true}) {
      QString name = QLatin1String(s.name);
      if (second) name.insert(name.indexOf(QLatin1Char('.')), QLatin1Char('2'));
      TestSupport::WriteAll(dir.filePath(name), NetpbmFile(s.kind, SourcePicture(s.kind, second)));
    }
  }
  // Photoshop files written from the published layout (no tool here writes them).
  for (int mode : {1, 3, 4}) {
    const Source kind = mode == 1 ? Source::Grey : Source::Colour;
    const Picture p = SourcePicture(kind);
    std::vector<uint8_t> planes;
    const int channels = mode == 1 ? 1 : mode == 3 ? 3 : 4;
    for (int c = 0; c < channels; ++c)
      for (const TRGB& px : p.pixels) {
        if (mode == 1) planes.push_back(px.r);
        else if (mode == 3) planes.push_back(c == 0 ? px.r : c == 1 ? px.g : px.b);
        else planes.push_back(c == 0 ? px.r : c == 1 ? px.g : c == 2 ? px.b : 200);  // below
      }
    TestSupport::WriteAll(dir.filePath(QStringLiteral("mode%1.psd").arg(mode)),
                          PsdFile(mode, p.width, p.height, planes, 200));
  }
  return {};
}

// The expected colour of a CMYK Photoshop pixel: its stored bytes c, m, y, k (255 = no ink)
// give red c x k / 255 and so on.
TRGB CmykExpected(const TRGB& stored) {
  auto ch = [](int v) { return uint8_t((v * 200 + 127) / 255); };
  return CreateRGB(ch(stored.r), ch(stored.g), ch(stored.b));
}

struct Case {
  const char* file;        // output name; its extension picks the reader
  const char* command;     // shell command; %D is the folder
  Source source;
  TIEPixelFormat format;   // what the loader must give
  int dpiX, dpiY;          // 0: the file states none
  bool cmyk = false;       // compare with CmykExpected
};

const Case kCases[] = {
    // Qt's readers
    {"c.gif", "gm convert %D/palette.ppm %D/c.gif", Source::Palette, ie24RGB, 0, 0},
    {"g.gif", "gm convert %D/grey.pgm %D/g.gif", Source::Grey, ie8g, 0, 0},
    {"m.gif", "gm convert %D/mono.pbm %D/m.gif", Source::Mono, ie1g, 0, 0},
    {"two.gif", "gm convert %D/palette.ppm %D/palette2.ppm %D/two.gif", Source::Palette, ie24RGB, 0, 0},
    {"c.ico", "convert-im6.q16 %D/palette.ppm %D/palette2.ppm %D/c.ico", Source::Palette, ie24RGB, 0, 0},
    {"c.cur", "convert-im6.q16 %D/palette.ppm %D/c.ico && "
              "printf '\\002' | dd of=%D/c.ico bs=1 seek=2 conv=notrunc 2>/dev/null && mv %D/c.ico %D/c.cur",
     Source::Palette, ie24RGB, 0, 0},
    {"m.pbm", "pnmtoplainpnm %D/mono.pbm > %D/m.pbm", Source::Mono, ie1g, 0, 0},
    {"g.pgm", "pnmtoplainpnm %D/grey.pgm > %D/g.pgm", Source::Grey, ie8g, 0, 0},
    {"c.ppm", "gm convert %D/colour.ppm ppm:%D/c.ppm", Source::Colour, ie24RGB, 0, 0},
    {"c.pxm", "pnmtoplainpnm %D/colour.ppm > %D/c.pxm", Source::Colour, ie24RGB, 0, 0},
    {"m.wbmp", "pbmtowbmp %D/mono.pbm > %D/m.wbmp", Source::Mono, ie1g, 0, 0},
    // MagickCore
    {"m.pcx", "gm convert -density 150 %D/mono.pbm %D/m.pcx", Source::Mono, ie1g, 150, 150},
    {"g.pcx", "gm convert -density 150 %D/grey.pgm %D/g.pcx", Source::Grey, ie8g, 150, 150},
    {"c.pcx", "ppmtopcx -24bit -xpos 0 %D/colour.ppm > %D/c.pcx", Source::Colour, ie24RGB, -1, -1},
    {"p.pcx", "ppmtopcx %D/palette.ppm > %D/p.pcx", Source::Palette, ie24RGB, -1, -1},
    {"c.dcx", "gm convert -density 96 %D/colour.ppm %D/colour2.ppm %D/c.dcx", Source::Colour, ie24RGB, 96, 96},
    {"g.psd", "true", Source::Grey, ie8g, 200, 200},
    {"c.psd", "true", Source::Colour, ie24RGB, 200, 200},
    {"k.psd", "true", Source::Colour, ie24RGB, 200, 200, true},
    {"c.jp2", "opj_compress -n 3 -i %D/colour.ppm -o %D/c.jp2 >/dev/null", Source::Colour, ie24RGB, 0, 0},
    {"g.j2k", "opj_compress -n 3 -i %D/grey.pgm -o %D/g.j2k >/dev/null", Source::Grey, ie8g, 0, 0},
    {"c.tga", "gm convert %D/colour.ppm %D/c.tga", Source::Colour, ie24RGB, 0, 0},
    {"r.targa", "gm convert -compress RLE %D/colour.ppm tga:%D/r.targa", Source::Colour, ie24RGB, 0, 0},
    {"g.vda", "gm convert %D/grey.pgm tga:%D/g.vda", Source::Grey, ie8g, 0, 0},
    {"p.icb", "gm convert %D/palette.ppm tga:%D/p.icb", Source::Palette, ie24RGB, 0, 0},
    {"c.vst", "gm convert %D/colour.ppm tga:%D/c.vst", Source::Colour, ie24RGB, 0, 0},
    {"c.pix", "gm convert %D/colour.ppm tga:%D/c.pix", Source::Colour, ie24RGB, 0, 0},
    // TIFF under another name
    {"c.xif", "gm convert -compress LZW -density 120 %D/colour.ppm tiff:%D/c.xif", Source::Colour, ie24RGB, 120, 120},
};

QString Command(const char* command, const QTemporaryDir& dir) {
  return QString::fromLatin1(command).replace(QStringLiteral("%D"), dir.path());
}

// Makes the case's file in the folder: "" when made, else what went wrong. The Photoshop
// files are copies of the hand-laid ones WriteSources made, one per colour mode.
QString MakeCase(const QTemporaryDir& dir, const Case& c) {
  const QString file = dir.filePath(QLatin1String(c.file));
  if (QFileInfo(file).suffix() != QLatin1String("psd")) return Shell(Command(c.command, dir));
  const QString name = QFileInfo(file).fileName();
  const int mode = name.startsWith(QLatin1Char('g')) ? 1 : name.startsWith(QLatin1Char('c')) ? 3 : 4;
  const QString source = dir.filePath(QStringLiteral("mode%1.psd").arg(mode));
  return QFile::copy(source, file) ? QString() : QStringLiteral("cannot copy ") + source;
}

// Differences between the bitmap and the source, as text ("" when equal).
QString CompareWithSource(const TIEBitmap& bitmap, const Picture& source, bool cmyk, int tolerance) {
  return PixelDifference(bitmap, source.width, source.height,
                         [&](int x, int y) { return cmyk ? CmykExpected(source.at(x, y)) : source.at(x, y); },
                         tolerance);
}

}  // namespace

TEST(ImageFormats, EveryFormatLoadsItsSourcePixelsAndResolution) {
  QTemporaryDir dir;
  WriteSources(dir);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const QString file = dir.filePath(QLatin1String(c.file));
    ASSERT_EQ(MakeCase(dir, c), QString());
    TImageEnIO io;
    try {
      io.LoadFromFile(file);
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message().toStdString();
      continue;
    }
    EXPECT_EQ(io.IEBitmap().PixelFormat(), c.format);
    EXPECT_EQ(CompareWithSource(io.IEBitmap(), SourcePicture(c.source), c.cmyk, 0), QString());
    if (c.dpiX == 0) {
      EXPECT_TRUE(io.Params.ResolutionAbsent);
    } else if (c.dpiX > 0) {
      EXPECT_FALSE(io.Params.ResolutionAbsent);
      EXPECT_EQ(io.Params.DpiX, c.dpiX);
      EXPECT_EQ(io.Params.DpiY, c.dpiY);
    }
  }
}

TEST(ImageFormats, RawFaxDataCutFromAGroup3TiffStrip) {
  QTemporaryDir dir;
  WriteSources(dir);
  ASSERT_EQ(Shell(Command("gm convert %D/fax.pbm -compress none %D/fax.tif", dir)), QString());
  struct FaxCase { const char* file; const char* fill; int dpiY; };
  for (const FaxCase& c : {FaxCase{"n.g3n", "msb2lsb", 98}, FaxCase{"f.g3f", "msb2lsb", 196},
                           FaxCase{"l.fax", "lsb2msb", 196}, FaxCase{"L.G3N", "lsb2msb", 98}}) {
    SCOPED_TRACE(c.file);
    const QString g3 = dir.filePath(QStringLiteral("g3-%1.tif").arg(QLatin1String(c.fill)));
    ASSERT_EQ(Shell(QStringLiteral("tiffcp -c g3 -f %1 -r 100000 %2 %3")
                        .arg(QLatin1String(c.fill), dir.filePath(QStringLiteral("fax.tif")), g3)),
              QString());
    const QByteArray strip = OnlyStripOf(g3);
    ASSERT_FALSE(strip.isEmpty());
    const QString file = dir.filePath(QLatin1String(c.file));
    TestSupport::WriteAll(file, strip);
    TImageEnIO io;
    io.LoadFromFile(file);
    EXPECT_EQ(io.IEBitmap().PixelFormat(), ie1g);
    EXPECT_EQ(CompareWithSource(io.IEBitmap(), SourcePicture(Source::Fax), false, 0), QString());
    EXPECT_EQ(io.Params.DpiX, 204);
    EXPECT_EQ(io.Params.DpiY, c.dpiY);
  }
  // Data without the end-of-line code a Group 3 row starts with is no fax page.
  const QString png = dir.filePath(QStringLiteral("not.g3f"));
  ASSERT_EQ(Shell(Command("gm convert %D/mono.pbm png:%D/not.g3f", dir)), QString());
  EXPECT_EQ(LoadError(png), QStringLiteral("The data is not Group 3 fax data"));
}

TEST(ImageFormats, ContentOfAnotherFormatIsRefusedNotReadByItsOwnReader) {
  QTemporaryDir dir;
  WriteSources(dir);
  // A GIF named as each other format: the named reader refuses it.
  ASSERT_EQ(Shell(Command("gm convert %D/palette.ppm %D/x.gif", dir)), QString());
  for (const char* ext : {"pcx", "dcx", "psd", "jp2", "j2k", "tga", "ico", "pbm", "wbmp"}) {
    SCOPED_TRACE(ext);
    const QString file = dir.filePath(QStringLiteral("x.%1").arg(QLatin1String(ext)));
    ASSERT_TRUE(QFile::copy(dir.filePath(QStringLiteral("x.gif")), file));
    EXPECT_NE(LoadError(file), QString());
  }
  // And a PCX named GIF.
  ASSERT_EQ(Shell(Command("gm convert %D/palette.ppm %D/y.pcx && cp %D/y.pcx %D/y.gif", dir)), QString());
  EXPECT_NE(LoadError(dir.filePath(QStringLiteral("y.gif"))), QString());
}

TEST(ImageFormats, DamagedFilesAreRefusedWithTheLoadersError) {
  QTemporaryDir dir;
  WriteSources(dir);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const QString file = dir.filePath(QLatin1String(c.file));
    ASSERT_EQ(MakeCase(dir, c), QString());
    const QByteArray whole = TestSupport::ReadAll(file);
    // Only the start of the file: the header and a little of the pixels.
    const QString cut = dir.filePath(QStringLiteral("cut-") + QLatin1String(c.file));
    TestSupport::WriteAll(cut, whole.left(std::min<qsizetype>(whole.size() / 3, 40)));
    EXPECT_NE(LoadError(cut), QString());
    const QString empty = dir.filePath(QStringLiteral("empty-") + QLatin1String(c.file));
    TestSupport::WriteAll(empty, QByteArray());
    EXPECT_NE(LoadError(empty), QString());
  }
}

TEST(ImageFormats, HeadersDeclaringHugePicturesAreRefusedBeforeThePixels) {
  QTemporaryDir dir;
  auto le16 = [](QByteArray& b, int v) { b.append(char(v & 255)); b.append(char((v >> 8) & 255)); };
  // PCX: version 5, RLE, 8 bits, window 0..59999 x 0..59999.
  QByteArray pcx(128, '\0');
  pcx[0] = 10; pcx[1] = 5; pcx[2] = 1; pcx[3] = 8;
  { QByteArray w; le16(w, 59999); pcx.replace(8, 2, w); pcx.replace(10, 2, w); }
  pcx[65] = 3;
  { QByteArray w; le16(w, 60000); pcx.replace(66, 2, w); }
  pcx += QByteArray(64, '\x11');
  // Targa: uncompressed true colour 60000 x 60000.
  QByteArray tga(18, '\0');
  tga[2] = 2;
  { QByteArray w; le16(w, 60000); tga.replace(12, 2, w); tga.replace(14, 2, w); }
  tga[16] = 24;
  tga += QByteArray(64, '\x22');
  // Photoshop: RGB 60000 x 60000.
  const QByteArray psd = PsdFile(3, 30000, 30000,  // the largest a Photoshop file states
      std::vector<uint8_t>(64, 7), 300);
  // GIF: logical screen and image 60000 x 60000.
  QByteArray gif("GIF89a");
  le16(gif, 60000); le16(gif, 60000);
  gif.append(char(0x80)); gif.append('\0'); gif.append('\0');
  gif += QByteArray(6, '\0');
  gif.append(',');
  le16(gif, 0); le16(gif, 0); le16(gif, 60000); le16(gif, 60000);
  gif.append('\0');
  gif.append(char(2));
  gif += QByteArray("\x02\x44\x01\x00;", 5);
  const QByteArray pgm = "P5\n60000 60000\n255\n" + QByteArray(64, '\x33');
  const QByteArray pbm = "P4\n70000 10\n" + QByteArray(64, '\x33');
  struct Big { const char* name; QByteArray data; };
  for (const Big& b : {Big{"big.pcx", pcx}, Big{"big.dcx", QByteArray()}, Big{"big.tga", tga},
                       Big{"big.psd", psd}, Big{"big.gif", gif}, Big{"big.pgm", pgm},
                       Big{"big.pbm", pbm}}) {
    SCOPED_TRACE(b.name);
    QByteArray data = b.data;
    if (QLatin1String(b.name) == QLatin1String("big.dcx")) {
      // DCX: the page table points at the PCX above.
      data = QByteArray("\xB1\x68\xDE\x3A", 4);
      QByteArray offsets(4 * 2, '\0');
      offsets[0] = 12;
      data += offsets;
      data += pcx;
    }
    const QString file = dir.filePath(QLatin1String(b.name));
    TestSupport::WriteAll(file, data);
    // Refused from the header: no reader here fills 60000 x 60000 pixels (10 GiB and more).
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EXPECT_NE(LoadError(file), QString());
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);  // KiB
  }
}

TEST(ImageFormats, OnlyTheChosenCodersAreReachable) {
  TIEBitmap bitmap;
  TIOParamsVals params;
  const QByteArray svg = "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>";
  for (const char* coder : {"SVG", "MSL", "TEXT", "PS", "URL", "JPEG", "DCM"}) {
    SCOPED_TRACE(coder);
    EXPECT_THROW(LoadMagickImage(svg, coder, bitmap, params), std::exception);
  }
}


namespace {
// What the import reads and advances of the scan engine.
struct Engine {
  double XDpi = 300;
  int ColorMode = 2;
  int PageCounter = 1;
};

// Mean difference per channel between a bitmap and the source (255 when the sizes differ).
double MeanDifference(const TIEBitmap& bitmap, const Picture& source, bool cmyk) {
  if (bitmap.Width() != source.width || bitmap.Height() != source.height) return 255;
  std::vector<uint8_t> row(size_t(bitmap.Width()) * 3);
  double sum = 0;
  for (int y = 0; y < source.height; ++y) {
    RowToBGR(bitmap, y, row.data());
    for (int x = 0; x < source.width; ++x) {
      const TRGB want = cmyk ? CmykExpected(source.at(x, y)) : source.at(x, y);
      const uint8_t* got = row.data() + size_t(x) * 3;
      sum += std::abs(got[0] - want.b) + std::abs(got[1] - want.g) + std::abs(got[2] - want.r);
    }
  }
  return sum / (3.0 * source.width * source.height);
}
}  // namespace

// The Add image tool's road: each file through the strip's import, which writes a JPEG page
// file at the picture's own resolution (the scan resolution set to it, so nothing is
// resampled); a damaged file is refused with the loader's error and adds nothing.
TEST(ImageFormats, TheImportTurnsEveryFormatIntoAJpegPageFile) {
  QTemporaryDir dir;
  WriteSources(dir);
  QTemporaryDir scan;
  Engine engine;
  TThumbsViewer strip;
  strip.ScanFolder = scan.path() + QLatin1Char('/');
  strip.ScanEngine = TScanEngineLink::Of(engine);
  strip.Resize(1020, 600);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    const QString file = dir.filePath(QLatin1String(c.file));
    ASSERT_EQ(MakeCase(dir, c), QString());
    TImageEnIO loaded;
    loaded.LoadFromFile(file);
    engine.XDpi = loaded.Params.ResolutionAbsent ? 300 : loaded.Params.DpiX;
    const int number = engine.PageCounter;
    const int before = strip.GetCount();
    strip.AddFromFiles(file, false, true);
    ASSERT_EQ(strip.GetCount(), before + 1);
    TImageEnIO page;
    page.LoadFromFile(scan.filePath(QString::asprintf("Scan_%.4d.jpg", number)));
    // The palette picture's saturated blocks lose most to the JPEG's halved colour planes.
    const double tolerance = c.source == Source::Palette ? 30.0 : 12.0;
    EXPECT_LT(MeanDifference(page.IEBitmap(), SourcePicture(c.source), c.cmyk), tolerance)
        << page.IEBitmap().Width() << "x" << page.IEBitmap().Height() << " page " << number;
    EXPECT_EQ(page.Params.DpiX, int(engine.XDpi));

    const QString cut = dir.filePath(QStringLiteral("cut-") + QLatin1String(c.file));
    TestSupport::WriteAll(cut, TestSupport::ReadAll(file).left(30));
    QString message;
    try {
      strip.AddFromFiles(cut, false, true);
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("[TThumbsViewer.AddFromFiles] 0 : "))) << message.toStdString();
    EXPECT_EQ(strip.GetCount(), before + 1);
    EXPECT_EQ(engine.PageCounter, number + 1);
  }
}

namespace {

// The file with its first tile's part only: the codestream cut at the second tile-part
// (no packet data holds the bytes FF 90) and ended; a JP2 file's codestream box then runs
// to the end of the file.
QByteArray FirstTileOnly(const QByteArray& file) {
  const qsizetype first = file.indexOf(QByteArray("\xFF\x90", 2));
  const qsizetype second = file.indexOf(QByteArray("\xFF\x90", 2), first + 2);
  if (first < 0 || second < 0) return {};
  QByteArray cut = file.left(second) + QByteArray("\xFF\xD9", 2);
  const qsizetype box = cut.indexOf("jp2c");
  if (box >= 4) cut.replace(box - 4, 4, QByteArray(4, '\0'));
  return cut;
}

// A resolution box of the published layout: vertical, then horizontal grid points per metre
// as numerator, denominator, then the two exponents.
QByteArray ResolutionBox(const char* type, int vn, int vd, int ve, int hn, int hd, int he) {
  QByteArray box;
  auto be16 = [&](int v) { box.append(char((v >> 8) & 255)); box.append(char(v & 255)); };
  box += QByteArray("\0\0\0\x12", 4) + type;
  be16(vn); be16(vd); be16(hn); be16(hd);
  box.append(char(ve));
  box.append(char(he));
  return box;
}

// The JP2 file with a resolution box holding the given boxes, at the end of its header box.
QByteArray WithResolution(QByteArray jp2, const QByteArray& boxes) {
  const qsizetype header = jp2.indexOf("jp2h") - 4;
  if (header < 0) return {};
  auto be32 = [](uint32_t v) {
    const char bytes[] = {char(v >> 24), char((v >> 16) & 255), char((v >> 8) & 255), char(v & 255)};
    return QByteArray(bytes, 4);
  };
  const QByteArray res = be32(uint32_t(8 + boxes.size())) + "res " + boxes;
  const auto* p = reinterpret_cast<const uint8_t*>(jp2.constData()) + header;
  const uint32_t length = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  jp2.insert(header + length, res);
  jp2.replace(header, 4, be32(uint32_t(length + res.size())));
  return jp2;
}

}  // namespace

// Layouts no whole picture has: a Targa pixel depth of 7 bits, JPEG 2000 tiles of one pixel
// with data for the first only. The library itself reads them as if whole.
TEST(ImageFormats, DeclaredLayoutsNoWholePictureHasAreRefused) {
  QTemporaryDir dir;
  WriteSources(dir);
  ASSERT_EQ(Shell(Command("gm convert %D/colour.ppm %D/c.tga && "
                          "opj_compress -n 1 -t 1,1 -i %D/grey.pgm -o %D/t.j2k >/dev/null && "
                          "opj_compress -n 1 -t 1,1 -i %D/grey.pgm -o %D/t.jp2 >/dev/null", dir)),
            QString());
  QByteArray depth7 = TestSupport::ReadAll(dir.filePath(QStringLiteral("c.tga")));
  depth7[16] = 7;
  struct Damaged { const char* file; QByteArray data; const char* message; };
  const Damaged cases[] = {
      {"depth7.tga", depth7, "The Targa file declares a pixel depth of 7 bits"},
      {"tile.j2k", FirstTileOnly(TestSupport::ReadAll(dir.filePath(QStringLiteral("t.j2k")))),
       "The JPEG 2000 data holds data for 1 of its 851 tiles"},
      {"tile.jp2", FirstTileOnly(TestSupport::ReadAll(dir.filePath(QStringLiteral("t.jp2")))),
       "The JPEG 2000 data holds data for 1 of its 851 tiles"},
  };
  for (const Damaged& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(c.data.isEmpty());
    const QString file = dir.filePath(QLatin1String(c.file));
    TestSupport::WriteAll(file, c.data);
    EXPECT_EQ(LoadError(file), QString::fromLatin1(c.message));
  }
  // The whole tiled files load.
  for (const char* whole : {"t.j2k", "t.jp2"}) EXPECT_EQ(LoadError(dir.filePath(QLatin1String(whole))), QString()) << whole;
}

// A JP2 file's capture resolution, else its default display resolution; a codestream
// without boxes states none.
TEST(ImageFormats, Jpeg2000ResolutionBoxesGiveThePagesResolution) {
  QTemporaryDir dir;
  WriteSources(dir);
  ASSERT_EQ(Shell(Command("opj_compress -n 3 -i %D/colour.ppm -o %D/c.jp2 >/dev/null", dir)), QString());
  const QByteArray plain = TestSupport::ReadAll(dir.filePath(QStringLiteral("c.jp2")));
  // 300 dpi = 11811 points per metre, 200 dpi = 7874; 150 dpi = 5905.5, written 59055 / 100 x 10^1.
  const QByteArray capture = ResolutionBox("resc", 7874, 1, 0, 11811, 1, 0);
  const QByteArray display = ResolutionBox("resd", 59055, 100, 1, 59055, 100, 1);
  struct Res { const char* name; QByteArray boxes; int dpiX, dpiY; };
  const Res cases[] = {
      {"capture.jp2", capture, 300, 200},
      {"display.jp2", display, 150, 150},
      {"both.jp2", display + capture, 300, 200},
  };
  for (const Res& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = dir.filePath(QLatin1String(c.name));
    TestSupport::WriteAll(file, WithResolution(plain, c.boxes));
    TImageEnIO io;
    io.LoadFromFile(file);
    EXPECT_EQ(CompareWithSource(io.IEBitmap(), SourcePicture(Source::Colour), false, 0), QString());
    EXPECT_FALSE(io.Params.ResolutionAbsent);
    EXPECT_EQ(io.Params.DpiX, c.dpiX);
    EXPECT_EQ(io.Params.DpiY, c.dpiY);
  }
}
