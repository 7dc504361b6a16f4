/*
 * Tests the BMP, PNG and JPEG loaders and savers, with ImageMagick as the independent judge of
 * size, format, resolution and pixels. Fixtures go through a loader and are compared with
 * ImageMagick's reading of the same file; in the other direction, bitmaps are saved to a temporary
 * folder and ImageMagick reads them back. Further tests feed in damaged files, which must end in
 * an ImagingError with a known message, and run the stream versions of the codecs in memory.
 * Lossless formats are held to exact or nearly exact pixels, while saved JPEG pictures are held to
 * a mean difference.
 */
#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/PngCodec.h"
#include "tests/platform/imaging/ImagingPeer.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ImagingPeer;

namespace {

using Loader = void (*)(const QString&, TIEBitmap&, TIOParamsVals&);

// Picks the loader by the end of the name, case included. Names that are neither .png nor .jpg go
// to the BMP loader, which is how the headerless .dib fixture reaches it.
Loader loaderFor(const QString& name) {
  if (name.endsWith(QLatin1String(".png"))) return LoadPngFile;
  if (name.endsWith(QLatin1String(".jpg"))) return LoadJpegFile;
  return LoadBmpFile;
}

// One fixture and what loading it must give. The size is not a field because the test expects
// 37x23 from all of them.
struct LoadCase {
  const char* file;
  TIEPixelFormat format;
  int bits, samples;
  int dpi;          // expected DpiX and DpiY
  // Where this is true the table expects 300 in dpi: the loader fills in that value and sets
  // ResolutionAbsent so that callers can tell it from a stated 300.
  bool absent;      // the file states no resolution
  bool alpha;       // an alpha mask is expected
  int tolerance;    // largest pixel difference allowed
};

}  // namespace

// Files ImageMagick wrote (and the BMP variants the fixture script derived) load with the
// pixels, format and resolution ImageMagick sees.
TEST(ImageCodecs, FilesWrittenByImageMagickLoadPixelForPixel) {
  const LoadCase cases[] = {
      {"bmp1.bmp", ie1g, 1, 1, 200, false, false, 0},
      {"bmp1whitefirst.bmp", ie1g, 1, 1, 200, false, false, 0},
      {"bmp4.bmp", ie8p, 8, 1, 300, true, false, 0},
      {"bmp4rle.bmp", ie8p, 8, 1, 300, true, false, 0},
      {"bmp8.bmp", ie8p, 8, 1, 300, true, false, 0},
      {"bmp16.bmp", ie24RGB, 8, 3, 300, true, false, 1},
      {"bmp16bitfields.bmp", ie24RGB, 8, 3, 300, true, false, 1},
      {"bmp8rle.bmp", ie8p, 8, 1, 300, true, false, 0},
      {"bmp8.dib", ie8p, 8, 1, 300, true, false, 0},
      {"bmp8grey.bmp", ie8g, 8, 1, 300, true, false, 0},
      {"bmp24.bmp", ie24RGB, 8, 3, 72, false, false, 0},
      {"bmp24topdown.bmp", ie24RGB, 8, 3, 72, false, false, 0},
      {"bmp32.bmp", ie24RGB, 8, 3, 300, true, true, 0},
      {"grey.jpg", ie8g, 8, 1, 300, true, false, 0},
      {"colour150.jpg", ie24RGB, 8, 3, 150, false, false, 0},
      {"colourcm.jpg", ie24RGB, 8, 3, 102, false, false, 0},
      {"colournodpi.jpg", ie24RGB, 8, 3, 300, true, false, 0},
      {"cmyk.jpg", ie24RGB, 8, 3, 300, true, false, 2},
      {"palette.png", ie8p, 8, 1, 300, true, false, 0},
      {"rgb16.png", ie48RGB, 16, 3, 300, true, false, 0},
      {"grey16.png", ie16g, 16, 1, 300, true, false, 1},  // ImageMagick applies gAMA
      {"alpha.png", ie24RGB, 8, 3, 300, true, true, 0},
      {"phys.png", ie24RGB, 8, 3, 120, false, false, 0},
      {"bilevel.png", ie1g, 1, 1, 300, true, false, 0},
      {"trns.png", ie8p, 8, 1, 300, true, true, 0},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.file);
    const QString file = Fixture(QLatin1String(c.file));
    TIEBitmap bmp;
    TIOParamsVals params;
    // A loader that throws ends the whole test here, so the cases after it are not run; the EXPECT
    // checks below let the loop go on.
    ASSERT_NO_THROW(loaderFor(file)(file, bmp, params));
    EXPECT_EQ(bmp.Width(), 37);
    EXPECT_EQ(bmp.Height(), 23);
    EXPECT_EQ(bmp.PixelFormat(), c.format);
    EXPECT_EQ(params.BitsPerSample, c.bits);
    EXPECT_EQ(params.SamplesPerPixel, c.samples);
    EXPECT_EQ(params.DpiX, c.dpi);
    EXPECT_EQ(params.DpiY, c.dpi);
    EXPECT_EQ(params.ResolutionAbsent, c.absent);
    EXPECT_EQ(bmp.HasAlphaChannel(), c.alpha);
    // ImageMagick reads the headerless bitmap with its own DIB reader.
    const QString peerFile = file.endsWith(QLatin1String(".dib")) ? QStringLiteral("DIB:") + file : file;
    // Alpha is switched off on ImageMagick's side so that it hands over the bare colour values;
    // the mask is compared on its own below.
    const Difference d = Compare(OurRGB(bmp), MagickPixels(peerFile, {QStringLiteral("-alpha"), QStringLiteral("off")}));
    EXPECT_LE(d.largest, c.tolerance) << d.differing << " bytes differ";
    if (c.alpha) {
      // The mask gets no tolerance: a single differing byte fails, whatever the colour tolerance
      // of the case is.
      const Difference a = Compare(OurAlpha(bmp), MagickAlpha(peerFile));
      EXPECT_EQ(a.differing, 0);
    }
  }
}

// The loader reports how the file stored its colours, apart from the pixel format it delivers:
// cmyk.jpg arrives as ie24RGB in the test above, yet its kind here is ioJPEG_YCbCrK.
TEST(ImageCodecs, JpegColourKindAsLoaded) {
  struct Case { const char* file; uint8_t kind; };
  const Case cases[] = {{"grey.jpg", ioJPEG_GRAYLEV}, {"colour150.jpg", ioJPEG_YCbCr}, {"cmyk.jpg", ioJPEG_YCbCrK}};
  for (const Case& c : cases) {
    TIEBitmap bmp;
    TIOParamsVals params;
    LoadJpegFile(Fixture(QLatin1String(c.file)), bmp, params);
    EXPECT_EQ(params.JpegColorKind, c.kind) << c.file;
  }
}

// Blank pictures pack to about one bit per block with Huffman codes, the least a whole file
// can have, and far tighter with arithmetic codes: they still load whole.
TEST(ImageCodecs, JpegBlankPicturesLoadWhole) {
  // The picture has 2048 / 8 = 256 by 1536 / 8 = 192 blocks for one full-size component, 49152 in
  // all, so at one bit a block that component takes only 6144 bytes. A loader that judged such a
  // file too short for its size would refuse a good picture.
  QTemporaryDir dir;
  const QString white = dir.filePath(QStringLiteral("white.ppm"));
  // An uncompressed PPM serves as the source because both encoders used below can read it.
  ASSERT_EQ(TestSupport::Run(kConvert, {QStringLiteral("-size"), QStringLiteral("2048x1536"),
                                        QStringLiteral("xc:white"), QStringLiteral("-type"),
                                        QStringLiteral("TrueColor"), white}),
            0);
  // Options starting with "im:" go to ImageMagick (optimised Huffman tables), others to cjpeg.
  const QString im = QStringLiteral("im:");
  const QString trueColour = QStringLiteral("TrueColor"), interlace = QStringLiteral("-interlace");
  struct Case { const char* name; QStringList options; TIEPixelFormat format; };
  const Case cases[] = {
      {"baseline.jpg", {im, QStringLiteral("-type"), trueColour}, ie24RGB},
      {"progressive.jpg", {im, QStringLiteral("-type"), trueColour, interlace, QStringLiteral("JPEG")}, ie24RGB},
      {"grey-progressive.jpg",
       {im, QStringLiteral("-colorspace"), QStringLiteral("gray"), interlace, QStringLiteral("JPEG")}, ie8g},
      {"cmyk.jpg", {im, QStringLiteral("-colorspace"), QStringLiteral("CMYK")}, ie24RGB},
      {"restarts.jpg", {QStringLiteral("-optimize"), QStringLiteral("-restart"), QStringLiteral("1B")}, ie24RGB},
      {"arithmetic.jpg", {QStringLiteral("-arithmetic")}, ie24RGB},
      {"arithmetic-progressive.jpg", {QStringLiteral("-arithmetic"), QStringLiteral("-progressive")}, ie24RGB},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(QLatin1String(c.name));
    QByteArray log;
    // The marker only selects the program and is no real option, so mid(1) drops it before the
    // arguments are built. value(0) gives an empty string for an empty list, which would fall
    // through to cjpeg.
    if (c.options.value(0) == im) {
      const QStringList args = QStringList{white} + c.options.mid(1) +
                               QStringList{QStringLiteral("-define"), QStringLiteral("jpeg:optimize-coding=true"),
                                           path};
      ASSERT_EQ(TestSupport::Run(kConvert, args, &log), 0) << log.toStdString();
    } else {
      // cjpeg wants its switches first and the input file last, the reverse of the ImageMagick
      // call above.
      const QStringList args = c.options + QStringList{QStringLiteral("-outfile"), path, white};
      ASSERT_EQ(TestSupport::Run(QStringLiteral("cjpeg"), args, &log), 0) << log.toStdString();
    }
    TIEBitmap bmp;
    TIOParamsVals params;
    // EXPECT rather than ASSERT, so one encoding that fails to load does not hide the results of
    // the others.
    EXPECT_NO_THROW(LoadJpegFile(path, bmp, params)) << c.name;
    EXPECT_EQ(bmp.Width(), 2048) << c.name;
    EXPECT_EQ(bmp.Height(), 1536) << c.name;
    EXPECT_EQ(bmp.PixelFormat(), c.format) << c.name;
  }
}

// Bad input gives a clear error, never a crash or a huge allocation.
TEST(ImageCodecs, BadFilesGiveClearErrors) {
  QTemporaryDir dir;
  const QByteArray bmp24 = TestSupport::ReadAll(Fixture(QStringLiteral("bmp24.bmp")));
  const QByteArray png = TestSupport::ReadAll(Fixture(QStringLiteral("alpha.png")));
  // Small files from the fuzz corpus that claim a picture of hundreds of megabytes.
  auto corpus = [](const char* name) {
    // Read from the source tree rather than through Fixture, since these files belong to the fuzz
    // corpus.
    return TestSupport::ReadAll(TestSupport::SourceDir() + QStringLiteral("/tests/fuzz/corpus/image/") +
                                QLatin1String(name));
  };
  // The message is looked for as a part of the error text, so the loader may put more around it.
  struct Case { QString name; QByteArray bytes; const char* message; };
  // The suffix of each name selects the loader. In early-end.jpg the bytes ff d9, JPEG's end
  // marker, follow the cut data: a proper ending must not make a short picture pass as complete.
  // The 11 bytes of too-little-data.png could inflate to about 11 x 1032 = 11352 bytes at
  // deflate's best, while 16384x16384 pixels need 33554432 bytes even at one bit each, so the file
  // can be refused before the pixels are allocated.
  const Case cases[] = {
      {QStringLiteral("truncated.jpg"), TestSupport::ReadAll(Fixture(QStringLiteral("truncated.jpg"))), "JPEG data is truncated"},
      {QStringLiteral("early-end.jpg"), TestSupport::ReadAll(Fixture(QStringLiteral("truncated.jpg"))) + "\xff\xd9", "JPEG data is truncated"},
      {QStringLiteral("huge.bmp"), TestSupport::ReadAll(Fixture(QStringLiteral("bmphuge.bmp"))), "BMP image size 100000x100000 is not supported"},
      {QStringLiteral("short.bmp"), bmp24.left(bmp24.size() - 100), "BMP data is truncated"},
      {QStringLiteral("short.png"), png.left(png.size() / 2), "PNG data is truncated"},
      {QStringLiteral("rows-past-end.bmp"), corpus("bmp-rows-past-end"), "BMP data is truncated"},
      // Run-length data leaving the picture (4 x 2 pixels): runs and moves past a row's end,
      // moves and rows past the last row.
      {QStringLiteral("rle8-run.bmp"), corpus("bmp-rle8-run-past-row"), "BMP run-length data goes past the end of a row"},
      {QStringLiteral("rle8-absolute.bmp"), corpus("bmp-rle8-absolute-past-row"), "BMP run-length data goes past the end of a row"},
      {QStringLiteral("rle4-run.bmp"), corpus("bmp-rle4-run-past-row"), "BMP run-length data goes past the end of a row"},
      {QStringLiteral("rle8-delta.bmp"), corpus("bmp-rle8-delta-past-row"), "BMP run-length data goes past the end of a row"},
      {QStringLiteral("rle8-delta-rows.bmp"), corpus("bmp-rle8-delta-past-last-row"), "BMP run-length data goes past the last row"},
      {QStringLiteral("rle8-rows.bmp"), corpus("bmp-rle8-rows-past-last-row"), "BMP run-length data goes past the last row"},
      {QStringLiteral("too-little-data.png"), corpus("png-too-little-data"),
       "PNG data is truncated: 11 bytes of image data cannot hold 16384x16384 pixels"},
      {QStringLiteral("cmyk-rows-past-end.jpg"), corpus("jpeg-cmyk-rows-past-end"),
       "JPEG data is truncated: 4 bytes of picture data cannot hold 16000x16000 pixels"},
      {QStringLiteral("text.bmp"), QByteArray("hello, not a bitmap at all"), "Not a BMP image"},
      {QStringLiteral("text.png"), QByteArray("hello, not a picture"), "Not a PNG image"},
      {QStringLiteral("text.jpg"), QByteArray("hello, not a picture"), "Not a JPEG file"},
      {QStringLiteral("empty.jpg"), QByteArray(), "JPEG data is empty"},
  };
  for (const Case& c : cases) {
    const QString path = dir.filePath(c.name);
    TestSupport::WriteAll(path, c.bytes);
    TIEBitmap bmp;
    TIOParamsVals params;
    try {
      loaderFor(path)(path, bmp, params);
      // Reached only when the loader returned normally, which for these inputs is the failure.
      ADD_FAILURE() << "no error for " << c.name.toStdString();
    } catch (const ImagingError& e) {
      // Only ImagingError is caught. Another exception type leaves the loop and fails the test, so
      // the loaders are held to the error type as well as to the text.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name.toStdString() << ": " << e.what();
    }
  }
  TIEBitmap bmp;
  TIOParamsVals params;
  // A file that does not exist must be reported with the same exception type as a damaged one.
  EXPECT_THROW(LoadPngFile(dir.filePath(QStringLiteral("missing.png")), bmp, params), ImagingError);
  // A move to the end of the last row is still inside the picture.
  MemoryByteStream toEnd(corpus("bmp8rle-delta-to-end.bmp"));
  // No try block is needed: an exception here fails the test. This is the counterpart of the two
  // delta cases above and keeps the bounds check from becoming one step too strict.
  LoadBmpImage(toEnd, bmp, params);
  EXPECT_EQ(bmp.Width(), 4);
}

namespace {

// Returns a fresh 24-bit colour bitmap of 37x23 pixels, so a test can change its copy without
// touching another's.
TIEBitmap loadSource() {
  TIEBitmap bmp;
  TIOParamsVals params;
  LoadBmpFile(Fixture(QStringLiteral("bmp24.bmp")), bmp, params);
  return bmp;
}

// Resolution in dots per inch as ImageMagick reads it, whatever unit the file keeps.
QString identifiedDpi(const QString& path) {
  const QStringList v = Identify(path, QStringLiteral("%x %y %U")).split(QLatin1Char(' '));
  // The empty string cannot equal an expected pair of numbers, so unexpected output from Identify
  // shows up as a failed comparison in the caller.
  if (v.size() != 3) return {};
  // Rounding after the conversion absorbs what the file's unit loses: 300 dots per inch kept as
  // 118.11 per centimetre gives 118.11 x 2.54 = 299.9994, which rounds back to 300.
  const double f = v[2] == QLatin1String("PixelsPerCentimeter") ? 2.54 : 1.0;
  return QStringLiteral("%1 %2").arg(qRound(v[0].toDouble() * f)).arg(qRound(v[1].toDouble() * f));
}

}  // namespace

// Files we write are read by ImageMagick with the expected size, depth, resolution and pixels.
TEST(ImageCodecs, FilesWeWriteAreReadByImageMagick) {
  QTemporaryDir dir;
  const TIEBitmap colour = loadSource();
  // The conversions below work in place, so each starts from its own copy and the colour original
  // stays as it was loaded.
  TIEBitmap grey = colour;
  ConvertToGray(grey);
  TIEBitmap bw = colour;
  ConvertToBWThreshold(bw);
  TIEBitmap palette;
  TIOParamsVals ignored;
  LoadBmpFile(Fixture(QStringLiteral("bmp8.bmp")), palette, ignored);
  TIEBitmap grey16;
  LoadPngFile(Fixture(QStringLiteral("grey16.png")), grey16, ignored);

  using Saver = void (*)(const QString&, const TIEBitmap&, const TIOParamsVals&);
  struct Case {
    const char* name;
    const TIEBitmap* bitmap;
    Saver save;
    const char* depth;  // identify %z
    // Largest difference allowed for a byte; a negative value means the format is lossy and the
    // mean is checked instead.
    int maxDiff;
  };
  // The cases point at the bitmaps above, which must outlive the table. The allowance of 1 for
  // grey16.png is the same as in the loading test, because ImageMagick is again the reader.
  const Case cases[] = {
      {"bw.bmp", &bw, SaveBmpFile, "1", 0},
      {"palette.bmp", &palette, SaveBmpFile, "8", 0},
      {"grey.bmp", &grey, SaveBmpFile, "8", 0},
      {"colour.bmp", &colour, SaveBmpFile, "8", 0},
      {"bw.png", &bw, SavePngFile, "1", 0},
      {"grey.png", &grey, SavePngFile, "8", 0},
      {"grey16.png", &grey16, SavePngFile, "16", 1},
      {"palette.png", &palette, SavePngFile, "8", 0},
      {"colour.png", &colour, SavePngFile, "8", 0},
      {"colour.jpg", &colour, SaveJpegFile, "8", -1},
      {"bw.jpg", &bw, SaveJpegFile, "8", -1},
  };
  TIOParamsVals params;
  // The two resolutions differ on purpose: a saver that swapped the axes, or wrote one value for
  // both, would fail the comparison with 300 150.
  params.DpiX = 300;
  params.DpiY = 150;
  params.JpegQuality = 90;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.filePath(QLatin1String(c.name));
    ASSERT_NO_THROW(c.save(path, *c.bitmap, params));
    // PNG depth as stored (ImageMagick reports one-bit PNG files as 8-bit otherwise).
    const QString depth = path.endsWith(QLatin1String(".png"))
                              ? QStringLiteral("%[png:IHDR.bit-depth-orig]")
                              : QStringLiteral("%z");
    EXPECT_EQ(Identify(path, QStringLiteral("%w %h ") + depth),
              QStringLiteral("37 23 %1").arg(QLatin1String(c.depth)));
    EXPECT_EQ(identifiedDpi(path), QStringLiteral("300 150"));
    // The file is compared with the bitmap in memory, not with the fixture, so only what saving
    // changed counts.
    const Difference d = Compare(OurRGB(*c.bitmap), MagickPixels(path));
    if (c.maxDiff >= 0)
      EXPECT_LE(d.largest, c.maxDiff);
    else  // JPEG: this small picture has one-pixel lines, so only the mean is close
      EXPECT_LT(d.mean, 12.0);
  }
  // JPEG colour kinds: grey, and YCbCr with 4:2:0 sampling.
  TIOParamsVals greyParams = params;
  // A grey kind on a colour bitmap: the saver must follow the parameter and write a one-component
  // file, and the 90 read back shows that JpegQuality was used too.
  greyParams.JpegColorKind = ioJPEG_GRAYLEV;
  SaveJpegFile(dir.filePath(QStringLiteral("kind1.jpg")), colour, greyParams);
  EXPECT_EQ(Identify(dir.filePath(QStringLiteral("kind1.jpg")), QStringLiteral("%[colorspace] %Q")),
            QStringLiteral("Gray 90"));
  // Looks at the file the loop above saved with the colour kind left at its default, so this has
  // to come after the loop.
  EXPECT_EQ(Identify(dir.filePath(QStringLiteral("colour.jpg")), QStringLiteral("%[jpeg:sampling-factor]")),
            QStringLiteral("2x2,1x1,1x1"));
}

// Runs the savers and loaders on memory streams, with no file and no ImageMagick between them:
// what one writes the other must read.
TEST(ImageCodecs, StreamsRoundTripEveryCodec) {
  const TIEBitmap colour = loadSource();
  TIOParamsVals params;
  params.DpiX = params.DpiY = 240;
  using Save = void (*)(ByteStream&, const TIEBitmap&, const TIOParamsVals&);
  using Load = void (*)(ByteStream&, TIEBitmap&, TIOParamsVals&);
  // exact marks the lossless codecs, whose bitmap must come back identical; JPEG is held to a
  // small mean difference.
  struct Case { const char* name; Save save; Load load; bool exact; };
  const Case cases[] = {{"bmp", SaveBmpImage, LoadBmpImage, true},
                        {"png", SavePngImage, LoadPngImage, true},
                        {"jpeg", SaveJpegImage, LoadJpegImage, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryByteStream stream;
    stream.Write("pad", 3);  // codecs work from the current position
    c.save(stream, colour, params);
    // Back to the first byte the codec wrote, just behind the padding. A loader that counted its
    // offsets from the start of the stream would land three bytes early.
    stream.Seek(3);
    TIEBitmap back;
    TIOParamsVals read;
    c.load(stream, back, read);
    // The resolution must survive the file's own unit: 240 dots per inch is 9448.8 per metre,
    // stored as a whole number such as 9449, and that gives 240.005, so the loader has to round.
    EXPECT_EQ(read.DpiX, 240);
    EXPECT_FALSE(read.ResolutionAbsent);
    const Difference d = Compare(OurRGB(back), OurRGB(colour));
    if (c.exact)
      EXPECT_TRUE(back.SameAs(colour));
    else
      EXPECT_LT(d.mean, 12.0);
  }
}

// A plain picture packs close to deflate's limit and still loads: the check on the amount
// of image data refuses only files that cannot hold their pixels.
TEST(ImageCodecs, PngPackedNearDeflateLimitLoads) {
  TIEBitmap plain(2048, 2048, ie8g);
  TIOParamsVals params;
  MemoryByteStream stream;
  SavePngImage(stream, plain, params);
  // Confirms that the test reaches the case it is meant for: 4194304 bytes of pixels must pack
  // into fewer than 8388, a ratio above 500 to 1, where deflate ends at about 1032 to 1.
  EXPECT_LT(stream.Size(), 2048 * 2048 / 500);
  stream.Seek(0);
  TIEBitmap back;
  TIOParamsVals read;
  ASSERT_NO_THROW(LoadPngImage(stream, back, read));
  EXPECT_TRUE(back.SameAs(plain));
}

// Saving over an existing file must either succeed or leave that file alone, whichever codec is
// used.
TEST(ImageCodecs, FailedSaveKeepsTheOldFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("page.bmp"));
  TestSupport::WriteAll(path, "old contents");
  // A bitmap without pixels makes all three savers fail although the path itself can be written.
  const TIEBitmap empty;
  TIOParamsVals params;
  EXPECT_THROW(SaveBmpFile(path, empty, params), ImagingError);
  EXPECT_THROW(SavePngFile(path, empty, params), ImagingError);
  EXPECT_THROW(SaveJpegFile(path, empty, params), ImagingError);
  EXPECT_EQ(TestSupport::ReadAll(path), QByteArray("old contents"));
  // Hidden files are counted as well, so a temporary file left under a dotted name would also be
  // noticed. The one expected entry is page.bmp.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no leftovers
  // Here the bitmap is good and the folder is missing, so the error has to come from opening the
  // file.
  EXPECT_THROW(SaveBmpFile(dir.filePath(QStringLiteral("no/such/folder/page.bmp")), loadSource(), params),
               ImagingError);
}

// A palette bitmap whose pixels use indices past its palette (a damaged file can load so)
// still saves: the written palette is padded with black.
TEST(ImageCodecs, PaletteIndicesPastThePaletteStillSave) {
  QTemporaryDir dir;
  TIEBitmap bmp(4, 1, ie8p);
  // Two colours only, so index 5 in the row below lies outside the palette.
  bmp.Palette() = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0)};
  const uint8_t idx[4] = {0, 1, 5, 1};
  // At one byte a pixel the four indices fill the single row exactly.
  std::memcpy(bmp.Scanline(0), idx, 4);
  TIOParamsVals params;
  for (const char* name : {"p.png", "p.bmp"}) {
    const QString path = dir.filePath(QLatin1String(name));
    // The third character tells the names apart: p in p.png, b in p.bmp.
    ASSERT_NO_THROW(name[2] == 'p' ? SavePngFile(path, bmp, params) : SaveBmpFile(path, bmp, params)) << name;
    // Red, green, black, green: indices 0, 1, 5 and 1, with 5 falling on the black padding. The
    // length 12 is given because the zero bytes would otherwise end the string early.
    EXPECT_EQ(MagickPixels(path), QByteArray("\xff\0\0\0\xff\0\0\0\0\0\xff\0", 12)) << name;
  }
}
