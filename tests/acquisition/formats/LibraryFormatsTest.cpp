// DICOM, Windows and enhanced metafiles and Canon raw: the formats read through a library of
// their own. DICOM files come from DCMTK's dump2dcm, img2dcm, dcmcjpeg, dcmcrle and dcmcjpls
// and GDCM's gdcmconv; metafiles are laid by hand from the record layout (checked against
// libwmf's wmf2gd) or written by libEMF.
#include "acquisition/ImageFileIO.h"
#include "acquisition/ThumbsViewer.h"
#include "acquisition/ThumbsViewerImport.h"
#include "foundation/Exception.h"
#include "platform/imaging/ImageProc.h"
#include "tests/acquisition/formats/FormatMakers.h"
#include "tests/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace FormatMakers;

namespace {

QString inFolder(const QTemporaryDir& dir, QString command) {
  return command.replace(QStringLiteral("%D"), dir.path());
}

// ---- DICOM ----------------------------------------------------------------------------------

void le16(QByteArray& b, int v) {
  b.append(char(v & 255));
  b.append(char((v >> 8) & 255));
}

// A grey picture's value at a pixel (0..255).
int greyAt(int x, int y, bool second = false) { return SourcePicture(Source::Grey, second).at(x, y).r; }

// The display value of a stored value through a linear window (the standard's formula).
int windowed(double v, double centre, double width) {
  const double low = centre - 0.5 - (width - 1) / 2, high = centre - 0.5 + (width - 1) / 2;
  if (v <= low) return 0;
  if (v > high) return 255;
  return int(std::lround(((v - (centre - 0.5)) / (width - 1) + 0.5) * 255));
}

TRGB greyRgb(int g) { return CreateRGB(uint8_t(g), uint8_t(g), uint8_t(g)); }

// The palette picture's twelve colours as indices, and the table that gives them back.
struct PaletteData {
  QByteArray indices, red, green, blue;
};
PaletteData paletteData() {
  const Picture p = SourcePicture(Source::Palette);
  std::vector<TRGB> colours;
  PaletteData d;
  for (const TRGB& c : p.pixels) {
    auto it = std::find_if(colours.begin(), colours.end(),
                           [&](const TRGB& k) { return k.r == c.r && k.g == c.g && k.b == c.b; });
    if (it == colours.end()) it = colours.insert(colours.end(), c);
    d.indices.append(char(it - colours.begin()));
  }
  for (int i = 0; i < 256; ++i) {
    const TRGB c = i < int(colours.size()) ? colours[size_t(i)] : CreateRGB(0, 0, 0);
    le16(d.red, c.r * 257);
    le16(d.green, c.g * 257);
    le16(d.blue, c.b * 257);
  }
  return d;
}

struct DicomSource {
  const char* name;          // <name>.dcm is made from <name>.dump and <name>.raw
  const char* attributes;    // the picture's own attribute lines
  std::function<QByteArray()> pixels;
};

QByteArray greyPixels(int bits, const std::function<int(int)>& value, bool twoFrames = false) {
  QByteArray b;
  for (bool second : {false, true}) {
    if (second && !twoFrames) break;
    for (int y = 0; y < 23; ++y)
      for (int x = 0; x < 37; ++x) {
        const int v = value(greyAt(x, y, second));
        if (bits == 8) b.append(char(v));
        else le16(b, v);
      }
  }
  return b;
}

const DicomSource kDicomSources[] = {
    {"grey8", "(0028,0004) CS [MONOCHROME2]\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n",
     [] { return greyPixels(8, [](int g) { return g; }); }},
    {"mono1", "(0028,0004) CS [MONOCHROME1]\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n",
     [] { return greyPixels(8, [](int g) { return g; }); }},
    {"grey12", "(0028,0004) CS [MONOCHROME2]\n(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n",
     [] { return greyPixels(16, [](int g) { return g * 16; }); }},
    {"grey12w", "(0028,0004) CS [MONOCHROME2]\n(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n"
                "(0028,1050) DS [1024]\n(0028,1051) DS [2048]\n",
     [] { return greyPixels(16, [](int g) { return g * 16; }); }},
    {"grey16w", "(0028,0004) CS [MONOCHROME2]\n(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n"
                "(0028,1050) DS [30000]\n(0028,1051) DS [40000]\n",
     [] { return greyPixels(16, [](int g) { return g * 200 + 1000; }); }},
    {"frames", "(0028,0004) CS [MONOCHROME2]\n(0028,0008) IS [2]\n(0028,0100) US 8\n(0028,0101) US 8\n"
               "(0028,0102) US 7\n",
     [] { return greyPixels(8, [](int g) { return g; }, true); }},
    {"palette", "(0028,0004) CS [PALETTE COLOR]\n(0028,0100) US 8\n(0028,0101) US 8\n(0028,0102) US 7\n"
                "(0028,1101) US 256\\0\\16\n(0028,1102) US 256\\0\\16\n(0028,1103) US 256\\0\\16\n"
                "(0028,1201) OW =%D/palette.red\n(0028,1202) OW =%D/palette.green\n"
                "(0028,1203) OW =%D/palette.blue\n",
     [] { return paletteData().indices; }},
};

// Writes every dump2dcm source of the table, and a colour BMP and JPEG for img2dcm.
QString writeDicomSources(const QTemporaryDir& dir) {
  const PaletteData palette = paletteData();
  TestSupport::WriteAll(dir.filePath(QStringLiteral("palette.red")), palette.red);
  TestSupport::WriteAll(dir.filePath(QStringLiteral("palette.green")), palette.green);
  TestSupport::WriteAll(dir.filePath(QStringLiteral("palette.blue")), palette.blue);
  for (const DicomSource& s : kDicomSources) {
    const QString name = QLatin1String(s.name);
    TestSupport::WriteAll(dir.filePath(name + QStringLiteral(".raw")), s.pixels());
    const QString dump = QStringLiteral(
        "(0008,0016) UI =SecondaryCaptureImageStorage\n"
        "(0008,0018) UI [1.2.826.0.1.3680043.2.1143.7]\n"
        "(0008,0060) CS [OT]\n"
        "(0028,0002) US 1\n"
        "(0028,0010) US 23\n"
        "(0028,0011) US 37\n"
        "(0028,0103) US 0\n") +
        inFolder(dir, QLatin1String(s.attributes)) +
        QStringLiteral("(7fe0,0010) %1 =%2\n")
            .arg(QLatin1String(QByteArray(s.attributes).contains("US 16\n") ? "OW" : "OB"),
                 dir.filePath(name + QStringLiteral(".raw")));
    TestSupport::WriteAll(dir.filePath(name + QStringLiteral(".dump")), dump.toLatin1());
    const QString made = Shell(inFolder(dir, QStringLiteral("dump2dcm %D/%1.dump %D/%1.dcm").arg(name)));
    if (!made.isEmpty()) return made;
  }
  TestSupport::WriteAll(dir.filePath(QStringLiteral("colour.ppm")),
                        NetpbmFile(Source::Colour, SourcePicture(Source::Colour)));
  return Shell(inFolder(dir, QStringLiteral(
      "gm convert %D/colour.ppm bmp3:%D/colour.bmp && img2dcm -i BMP %D/colour.bmp %D/rgb.dcm && "
      "cjpeg -quality 100 %D/colour.ppm > %D/colour.jpg && img2dcm %D/colour.jpg %D/ybr.dcm && "
      "djpeg -pnm %D/colour.jpg > %D/colour-jpeg.ppm")));
}

struct DicomCase {
  const char* file;
  const char* command;  // makes the file from the sources; "" when it is one of them
  std::function<TRGB(int, int)> want;
  TIEPixelFormat format;
  int tolerance;
};

TRGB colourAt(int x, int y) { return SourcePicture(Source::Colour).at(x, y); }
// The JPEG that img2dcm wrapped, as libjpeg's djpeg decodes it (the test writes it beside).
QByteArray gDjpegPixels;
TRGB djpegAt(int x, int y) {
  const auto* p = reinterpret_cast<const uint8_t*>(gDjpegPixels.constData()) + gDjpegPixels.size() - 37 * 23 * 3;
  p += (y * 37 + x) * 3;
  return CreateRGB(p[0], p[1], p[2]);
}
TRGB paletteAt(int x, int y) { return SourcePicture(Source::Palette).at(x, y); }
TRGB grey8At(int x, int y) { return greyRgb(greyAt(x, y)); }
TRGB mono1At(int x, int y) { return greyRgb(255 - greyAt(x, y)); }
// No window: the stored range 0..4095 spread over 0..255.
TRGB grey12At(int x, int y) { return greyRgb(int(std::lround(greyAt(x, y) * 16 * 255.0 / 4095))); }
TRGB grey12wAt(int x, int y) { return greyRgb(windowed(greyAt(x, y) * 16, 1024, 2048)); }
TRGB grey16wAt(int x, int y) { return greyRgb(windowed(greyAt(x, y) * 200 + 1000, 30000, 40000)); }

const DicomCase kDicomCases[] = {
    {"grey8.dcm", "", grey8At, ie8g, 0},
    {"mono1.dcm", "", mono1At, ie8g, 1},
    {"grey12.dcm", "", grey12At, ie8g, 1},
    {"grey12w.dcm", "", grey12wAt, ie8g, 1},
    {"grey16w.dcm", "", grey16wAt, ie8g, 1},
    {"frames.dcm", "", grey8At, ie8g, 0},
    {"palette.dcm", "", paletteAt, ie24RGB, 0},
    {"rgb.dcm", "", colourAt, ie24RGB, 0},
    {"ybr.dcm", "", djpegAt, ie24RGB, 2},  // baseline JPEG as img2dcm keeps it
    {"grey12w-jpeg.dcm", "dcmcjpeg %D/grey12w.dcm %D/grey12w-jpeg.dcm", grey12wAt, ie8g, 1},
    {"grey16w-jpeg.dcm", "dcmcjpeg %D/grey16w.dcm %D/grey16w-jpeg.dcm", grey16wAt, ie8g, 1},
    {"mono1-jpls.dcm", "dcmcjpls %D/mono1.dcm %D/mono1-jpls.dcm", mono1At, ie8g, 1},
    {"rgb-rle.dcm", "dcmcrle %D/rgb.dcm %D/rgb-rle.dcm", colourAt, ie24RGB, 0},
    {"frames-rle.dcm", "dcmcrle %D/frames.dcm %D/frames-rle.dcm", grey8At, ie8g, 0},
    {"palette-jpls.dcm", "dcmcjpls %D/palette.dcm %D/palette-jpls.dcm", paletteAt, ie24RGB, 0},
    {"grey12-gdcm.dcm", "gdcmconv --jpegls %D/grey12.dcm %D/grey12-gdcm.dcm", grey12At, ie8g, 1},
    {"rgb-gdcm.dcm", "gdcmconv --jpeg --lossless %D/rgb.dcm %D/rgb-gdcm.dcm", colourAt, ie24RGB, 0},
    {"grey8-gdcm.DIC", "gdcmconv --raw %D/grey8.dcm %D/grey8-gdcm.DIC", grey8At, ie8g, 0},
    {"mono1.dicom", "cp %D/mono1-jpls.dcm %D/mono1.dicom", mono1At, ie8g, 1},
};

QString makeDicomCase(const QTemporaryDir& dir, const DicomCase& c) {
  return *c.command ? Shell(inFolder(dir, QLatin1String(c.command))) : QString();
}

}  // namespace

TEST(LibraryFormats, DicomFilesOfEveryKindLoadThroughTheirWindowAndPalette) {
  QTemporaryDir dir;
  ASSERT_EQ(writeDicomSources(dir), QString());
  gDjpegPixels = TestSupport::ReadAll(dir.filePath(QStringLiteral("colour-jpeg.ppm")));
  ASSERT_GE(gDjpegPixels.size(), 37 * 23 * 3);
  for (const DicomCase& c : kDicomCases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(makeDicomCase(dir, c), QString());
    TImageEnIO io;
    try {
      io.LoadFromFile(dir.filePath(QLatin1String(c.file)));
    } catch (const Exception& e) {
      ADD_FAILURE() << e.Message().toStdString();
      continue;
    }
    EXPECT_EQ(io.IEBitmap().PixelFormat(), c.format);
    EXPECT_EQ(PixelDifference(io.IEBitmap(), 37, 23, c.want, c.tolerance), QString());
    EXPECT_TRUE(io.Params.ResolutionAbsent);
  }
}

TEST(LibraryFormats, DamagedAndUnreadableDicomFilesAreRefused) {
  QTemporaryDir dir;
  ASSERT_EQ(writeDicomSources(dir), QString());
  // Cut at two thirds: uncompressed pixel data that ends early, compressed streams cut.
  for (const DicomCase& c : kDicomCases) {
    SCOPED_TRACE(c.file);
    ASSERT_EQ(makeDicomCase(dir, c), QString());
    const QByteArray whole = TestSupport::ReadAll(dir.filePath(QLatin1String(c.file)));
    const QString cut = dir.filePath(QStringLiteral("cut-") + QLatin1String(c.file));
    TestSupport::WriteAll(cut, whole.left(whole.size() * 2 / 3));
    EXPECT_NE(LoadError(cut), QString());
  }
  // Pixel data whose length field claims nearly 4 GiB.
  QByteArray claims = TestSupport::ReadAll(dir.filePath(QStringLiteral("grey8.dcm")));
  const qsizetype at = claims.indexOf(QByteArray("\xe0\x7f\x10\x00OB\0\0", 8));
  ASSERT_GT(at, 0);
  claims.replace(at + 8, 4, QByteArray("\xf0\xff\xff\xff", 4));
  TestSupport::WriteAll(dir.filePath(QStringLiteral("claims.dcm")), claims);
  EXPECT_NE(LoadError(dir.filePath(QStringLiteral("claims.dcm"))), QString());
  // JPEG 2000 data, which this build has no decoder for: a clear refusal.
  ASSERT_EQ(Shell(inFolder(dir, QStringLiteral("gdcmconv --j2k %D/grey8.dcm %D/j2k.dcm"))), QString());
  EXPECT_TRUE(LoadError(dir.filePath(QStringLiteral("j2k.dcm"))).startsWith(QStringLiteral("Cannot read the DICOM data")))
      << LoadError(dir.filePath(QStringLiteral("j2k.dcm"))).toStdString();
  // Other content under the name, and nothing at all.
  ASSERT_EQ(Shell(inFolder(dir, QStringLiteral("cp %D/colour.bmp %D/bmp.dcm && : > %D/empty.dcm"))), QString());
  EXPECT_NE(LoadError(dir.filePath(QStringLiteral("bmp.dcm"))), QString());
  EXPECT_NE(LoadError(dir.filePath(QStringLiteral("empty.dcm"))), QString());
}

namespace {
// Loads a file whose header declares a picture far beyond its data: refused, and without the
// memory such a picture would take.
void expectRefusedWithoutLargeAllocation(const QString& file) {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_NE(LoadError(file), QString());
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 128 * 1024);  // KiB
}
}  // namespace

TEST(LibraryFormats, DicomHeadersDeclaringMoreThanTheirDataAreRefused) {
  QTemporaryDir dir;
  ASSERT_EQ(writeDicomSources(dir), QString());
  // The grey picture's 851 bytes under larger sizes: the library would fill the rest black.
  struct Declared { const char* name; int rows, columns; };
  for (const Declared& d : {Declared{"taller", 46, 37}, Declared{"huge", 16000, 16000},
                            Declared{"beyond", 60000, 60000}}) {
    SCOPED_TRACE(d.name);
    QByteArray dump = TestSupport::ReadAll(dir.filePath(QStringLiteral("grey8.dump")));
    dump.replace("(0028,0010) US 23", QStringLiteral("(0028,0010) US %1").arg(d.rows).toLatin1());
    dump.replace("(0028,0011) US 37", QStringLiteral("(0028,0011) US %1").arg(d.columns).toLatin1());
    const QString name = QLatin1String(d.name);
    TestSupport::WriteAll(dir.filePath(name + QStringLiteral(".dump")), dump);
    ASSERT_EQ(Shell(inFolder(dir, QStringLiteral("dump2dcm %D/%1.dump %D/%1.dcm").arg(name))), QString());
    expectRefusedWithoutLargeAllocation(dir.filePath(name + QStringLiteral(".dcm")));
    if (d.rows == 46) {
      EXPECT_TRUE(LoadError(dir.filePath(name + QStringLiteral(".dcm"))).contains(QStringLiteral("ends early")));
    }
  }
}

// ---- Windows metafiles ----------------------------------------------------------------------

namespace {
const std::vector<Block> kMetafileBlocks = {
    {0, 0, 40, 24, CreateRGB(255, 255, 255)}, {2, 2, 20, 12, CreateRGB(255, 0, 0)},
    {20, 2, 38, 12, CreateRGB(0, 128, 0)},    {2, 12, 20, 22, CreateRGB(0, 0, 255)},
    {20, 12, 38, 22, CreateRGB(10, 20, 30)}};

// The colour of the last block drawn over a pixel.
TRGB blockAt(int x, int y) {
  TRGB c = CreateRGB(255, 255, 255);
  for (const Block& b : kMetafileBlocks)
    if (x >= b.left && x < b.right && y >= b.top && y < b.bottom) c = b.colour;
  return c;
}

// The colour inside the blocks; a pixel on a block's edge may be a blend of both sides.
TRGB insideBlockOr(const TIEBitmap& bitmap, int x, int y) {
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const TRGB c = blockAt(std::clamp(x + dx, 0, 39), std::clamp(y + dy, 0, 23)), own = blockAt(x, y);
      if (c.r != own.r || c.g != own.g || c.b != own.b) return bitmap.GetRGB(x, y);
    }
  return blockAt(x, y);
}
}  // namespace

TEST(LibraryFormats, WmfIsDrawnAtTheResolutionOfItsPlaceableHeader) {
  QTemporaryDir dir;
  // One unit of the box is one pixel whatever the units per inch; the record keeps them. (At
  // 1440 units per inch the library's arithmetic may move an edge by a pixel.)
  for (int inch : {72, 144, 1440}) {
    SCOPED_TRACE(inch);
    const QString file = dir.filePath(QStringLiteral("b%1.wmf").arg(inch));
    TestSupport::WriteAll(file, WmfFile(40, 24, inch, kMetafileBlocks));
    TImageEnIO io;
    io.LoadFromFile(file);
    EXPECT_EQ(io.IEBitmap().PixelFormat(), ie24RGB);
    const TIEBitmap& b = io.IEBitmap();
    if (inch == 1440) {
      EXPECT_EQ(PixelDifference(b, 40, 24, [&](int x, int y) { return insideBlockOr(b, x, y); }, 0), QString());
    } else {
      EXPECT_EQ(PixelDifference(b, 40, 24, blockAt, 0), QString());
    }
    EXPECT_FALSE(io.Params.ResolutionAbsent);
    EXPECT_EQ(io.Params.DpiX, inch);
    EXPECT_EQ(io.Params.DpiY, inch);
  }
  // libwmf's own converter draws at 72 dots per inch: at 72 units per inch its picture is ours.
  ASSERT_EQ(Shell(inFolder(dir, QStringLiteral("wmf2gd -t png -o %D/b72.png %D/b72.wmf 2>/dev/null"))), QString());
  TImageEnIO peer, ours;
  peer.LoadFromFile(dir.filePath(QStringLiteral("b72.png")));
  ours.LoadFromFile(dir.filePath(QStringLiteral("b72.wmf")));
  const TIEBitmap& p = peer.IEBitmap();
  std::vector<uint8_t> row(size_t(p.Width()) * 3);
  EXPECT_EQ(PixelDifference(ours.IEBitmap(), int(p.Width()), int(p.Height()),
                           [&](int x, int y) {
                             RowToBGR(p, y, row.data());
                             return CreateRGB(row[size_t(x) * 3 + 2], row[size_t(x) * 3 + 1], row[size_t(x) * 3]);
                           }, 0),
            QString());
}

TEST(LibraryFormats, DamagedWmfFilesAreRefused) {
  QTemporaryDir dir;
  const QByteArray whole = WmfFile(40, 24, 72, kMetafileBlocks);
  QByteArray longRecord = whole;
  longRecord[22 + 18 + 2] = char(0x01);  // the first record: 65536 words more than the file
  struct Bad { const char* name; QByteArray data; };
  for (const Bad& b : {Bad{"cut", whole.left(whole.size() * 2 / 3)}, Bad{"header", whole.left(30)},
                       Bad{"long-record", longRecord}, Bad{"empty", QByteArray()},
                       Bad{"png", TestSupport::ReadAll(TestSupport::SourceDir() +
                                                       QStringLiteral("/resources/Images/MsgError.png"))}}) {
    SCOPED_TRACE(b.name);
    const QString file = dir.filePath(QLatin1String(b.name) + QStringLiteral(".wmf"));
    TestSupport::WriteAll(file, b.data);
    EXPECT_NE(LoadError(file), QString());
  }
  // A box of 32767 units a side at one unit a pixel: refused before anything is drawn.
  const QString huge = dir.filePath(QStringLiteral("huge.wmf"));
  QByteArray big = WmfFile(32767, 32767, 1, {{0, 0, 32767, 32767, CreateRGB(1, 2, 3)}});
  TestSupport::WriteAll(huge, big);
  expectRefusedWithoutLargeAllocation(huge);
}

// ---- Enhanced metafiles ---------------------------------------------------------------------

#ifdef QP_EMF_WRITER
namespace {
// The blocks through libEMF: a frame of 12.5 x 7.5 mm, 40 x 24 pixels of its reference device
// (1024 pixels over 320 mm).
QString writeEmf(const QString& file) {
  QString command = QStringLiteral(QP_EMF_WRITER " %1 1250 750").arg(file);
  for (const Block& b : kMetafileBlocks)
    command += QString::asprintf(" %d %d %d %d %02x%02x%02x", b.left, b.top, b.right, b.bottom,
                                 b.colour.r, b.colour.g, b.colour.b);
  return Shell(command);
}

}  // namespace

TEST(LibraryFormats, EmfIsDrawnAtItsDeviceSizeAndResolution) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("b.emf"));
  ASSERT_EQ(writeEmf(file), QString());
  TImageEnIO io;
  io.LoadFromFile(file);
  const TIEBitmap& b = io.IEBitmap();
  EXPECT_EQ(b.PixelFormat(), ie24RGB);
  EXPECT_EQ(PixelDifference(b, 40, 24, [&](int x, int y) { return insideBlockOr(b, x, y); }, 0), QString());
  EXPECT_FALSE(io.Params.ResolutionAbsent);
  EXPECT_EQ(io.Params.DpiX, 81);  // 1024 pixels over 320 mm
  EXPECT_EQ(io.Params.DpiY, 81);
}

TEST(LibraryFormats, DamagedEmfFilesAreRefused) {
  QTemporaryDir dir;
  const QString made = dir.filePath(QStringLiteral("made.emf"));
  ASSERT_EQ(writeEmf(made), QString());
  const QByteArray whole = TestSupport::ReadAll(made);
  QByteArray huge = whole;  // bounds 0,0 .. 60000,60000
  huge[16] = char(0x60); huge[17] = char(0xEA);
  huge[20] = char(0x60); huge[21] = char(0xEA);
  struct Bad { const char* name; QByteArray data; };
  for (const Bad& b : {Bad{"cut", whole.left(whole.size() * 2 / 3)}, Bad{"header", whole.left(60)},
                       Bad{"empty", QByteArray()}, Bad{"wmf", WmfFile(40, 24, 72, kMetafileBlocks)},
                       Bad{"huge", huge}}) {
    SCOPED_TRACE(b.name);
    const QString file = dir.filePath(QLatin1String(b.name) + QStringLiteral(".emf"));
    TestSupport::WriteAll(file, b.data);
    expectRefusedWithoutLargeAllocation(file);
  }
}
#endif

// ---- Canon raw ------------------------------------------------------------------------------

// No tool here writes Canon raw data, so only files the reader must refuse: CIFF files that
// LibRaw takes for a camera's (as raw-identify shows) but whose raw data is missing or not
// what the camera writes, and other content under the name.
TEST(LibraryFormats, DamagedAndForeignCrwFilesAreRefused) {
  QTemporaryDir dir;
  QByteArray heapOnly("II\x1a\0\0\0HEAPCCDR\x02\0\x01\0", 18);  // a CIFF start and nothing after
  heapOnly += QByteArray(64, '\0');
  const QByteArray model("Canon EOS D30");
  struct Bad { const char* name; QByteArray data; };
  for (const Bad& b : {Bad{"no-raw-data", CiffFile(model, 64, 32, QByteArray())},
                       // LibRaw develops these zeros into a picture, only reporting the damage
                       Bad{"zeros", CiffFile(model, 64, 32, QByteArray(4096, '\0'))},
                       Bad{"heap-only", heapOnly}, Bad{"empty", QByteArray()},
                       Bad{"wmf", WmfFile(40, 24, 72, kMetafileBlocks)}}) {
    SCOPED_TRACE(b.name);
    const QString file = dir.filePath(QLatin1String(b.name) + QStringLiteral(".crw"));
    TestSupport::WriteAll(file, b.data);
    EXPECT_TRUE(LoadError(file).startsWith(QStringLiteral("Cannot read the CRW data")) ||
                LoadError(file).contains(QStringLiteral("not a Canon raw")) ||
                LoadError(file).contains(QStringLiteral("CRW file is empty")))
        << LoadError(file).toStdString();
  }
  // A sensor of 65535 x 65535: refused from the header, before the raw data is read.
  const QString huge = dir.filePath(QStringLiteral("huge.crw"));
  TestSupport::WriteAll(huge, CiffFile(model, 65535, 65535, QByteArray(4096, '\0')));
  expectRefusedWithoutLargeAllocation(huge);
}

// ---- The import ------------------------------------------------------------------------------

namespace {
struct ImportEngine {
  double XDpi = 300;
  int ColorMode = 2;
  int PageCounter = 1;
};

double meanDifferenceOf(const TIEBitmap& a, const TIEBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return 255;
  std::vector<uint8_t> ra(size_t(a.Width()) * 3), rb(ra.size());
  double sum = 0;
  for (int64_t y = 0; y < a.Height(); ++y) {
    RowToBGR(a, y, ra.data());
    RowToBGR(b, y, rb.data());
    for (size_t i = 0; i < ra.size(); ++i) sum += std::abs(ra[i] - rb[i]);
  }
  return sum / double(ra.size() * size_t(a.Height()));
}
}  // namespace

// The Add image tool's road: each new format becomes a JPEG page file of the strip at its own
// resolution; a cut file adds nothing and names the loader's failure.
TEST(LibraryFormats, TheImportTurnsTheNewFormatsIntoJpegPageFiles) {
  QTemporaryDir dir, scan;
  ASSERT_EQ(writeDicomSources(dir), QString());
  TestSupport::WriteAll(dir.filePath(QStringLiteral("b.wmf")), WmfFile(40, 24, 150, kMetafileBlocks));
  QStringList files = {QStringLiteral("rgb.dcm"), QStringLiteral("mono1.dcm"), QStringLiteral("b.wmf")};
#ifdef QP_EMF_WRITER
  ASSERT_EQ(writeEmf(dir.filePath(QStringLiteral("b.emf"))), QString());
  files << QStringLiteral("b.emf");
#endif
  ImportEngine engine;
  TThumbsViewer strip;
  strip.ScanFolder = scan.path() + QLatin1Char('/');
  strip.ScanEngine = TScanEngineLink::Of(engine);
  strip.Resize(1020, 600);
  for (const QString& name : files) {
    SCOPED_TRACE(name.toStdString());
    const QString file = dir.filePath(name);
    TImageEnIO loaded;
    loaded.LoadFromFile(file);
    engine.XDpi = loaded.Params.ResolutionAbsent ? 300 : loaded.Params.DpiX;
    const int number = engine.PageCounter, before = strip.GetCount();
    strip.AddFromFiles(file, false, true);
    ASSERT_EQ(strip.GetCount(), before + 1);
    TImageEnIO page;
    page.LoadFromFile(scan.filePath(QString::asprintf("Scan_%.4d.jpg", number)));
    EXPECT_LT(meanDifferenceOf(page.IEBitmap(), loaded.IEBitmap()), 12.0);
    EXPECT_EQ(page.Params.DpiX, int(engine.XDpi));

    const QString cut = dir.filePath(QStringLiteral("cut-") + name);
    TestSupport::WriteAll(cut, TestSupport::ReadAll(file).left(30));
    QString message;
    try {
      strip.AddFromFiles(cut, false, true);
    } catch (const Exception& e) {
      message = e.Message();
    }
    EXPECT_TRUE(message.startsWith(QStringLiteral("[TThumbsViewer.AddFromFiles] 0 : "))) << message.toStdString();
    EXPECT_EQ(strip.GetCount(), before + 1);
  }
}
