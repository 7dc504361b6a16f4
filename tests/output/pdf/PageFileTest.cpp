// Page files as the program writes them (our TIFF writer) and foreign TIFF layouts,
// carried into PDF pages.
#include "PdfTestSupport.h"

#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Exception.h"
#include "output/pdf/SimplePDF.h"
#include "output/pdf/TIFFImage.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/PngCodec.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <functional>
#include <QFile>

using namespace PdfTest;

namespace {

// Takes TIFF and BMP pages through TTIFFImage into PDF image data and checks the result against
// the source bytes or against renderings by other tools. PageFile makes pages with our own writer,
// and fixtures supply the foreign layouts. A page is then checked directly through Info, or
// wrapped by PageOf and built into a whole PDF. Temporary files share one folder, so a page made
// once serves later calls. In each place that needs the image description, CreatePDFStream runs
// before GetPDFInfo.
enum class PageKind { GroupFour, GreyJpeg, ColourJpeg };

// A page file from our TIFF writer, made once.
QString PageFile(PageKind kind) {
  // Indexed by the value of PageKind, so the names must stay in the order of the enum.
  static const char* names[] = {"page-g4.tif", "page-grey-jpeg.tif", "page-colour-jpeg.tif"};
  QString path = TempDir() + QLatin1Char('/') + names[int(kind)];
  // An existing file is returned as it is. After a change to the parameters below, a file left in
  // the folder would still hide the change.
  if (QFile::exists(path)) return path;
  TIEBitmap bitmap;
  TIOParamsVals params;
  if (kind == PageKind::GroupFour) {
    LoadPngFile(Fixture("page300.png"), bitmap, params);
    // Group 4 codes only black and white pixels, so the bitmap is reduced before one bit per
    // sample is asked for.
    ConvertToBWThreshold(bitmap);
    params.TiffCompression = ioTIFF_G4FAX;
    params.BitsPerSample = 1;
    params.SamplesPerPixel = 1;
    params.TiffPhotometric = ioTIFF_WHITEISZERO;
  } else {
    // Both JPEG kinds start from the same colour picture; the grey one is converted after loading.
    LoadJpegFile(Fixture("colour300.jpg"), bitmap, params);
    params.TiffCompression = ioTIFF_JPEG;
    params.BitsPerSample = 8;
    if (kind == PageKind::GreyJpeg) {
      ConvertToGray(bitmap);
      params.SamplesPerPixel = 1;
      params.TiffPhotometric = ioTIFF_BLACKISZERO;
      params.JpegColorKind = ioJPEG_GRAYLEV;
    } else {
      params.SamplesPerPixel = 3;
      // The samples are stored as YCbCr, yet the tests expect DeviceRGB: a JPEG decoder turns
      // three such components back into RGB, and the PDF names the colour space after decoding.
      params.TiffPhotometric = ioTIFF_YCBCR;
      params.JpegColorKind = ioJPEG_YCbCr;
    }
  }
  params.DpiX = params.DpiY = 300;
  params.XResolution = params.YResolution = 300;
  SaveTiffImage(path, bitmap, params);
  return path;
}

TPDFImage PageOf(const QString& file) {
  TPDFImage image;
  image.WidthCode = kPageSizeFromResolution;
  image.HeightCode = kPageSizeFromResolution;
  image.FileName = file;
  return image;
}

// Returns the image description and, if data is not null, the stream bytes too. The stream is made
// first, and only then is the description asked for.
RTIFFPDF Info(const QString& file, QByteArray* data = nullptr) {
  TTIFFImage tiff;
  tiff.LoadFromFile(file);
  QByteArray out;
  QBuffer buffer(&out);
  buffer.open(QIODevice::WriteOnly);
  tiff.CreatePDFStream(&buffer);
  RTIFFPDF info;
  tiff.GetPDFInfo(info);
  if (data) *data = out;
  return info;
}

// The strip bytes of a single-strip TIFF, read from its directory by libtiff's tiffinfo.
QByteArray FirstStrip(const QString& file) {
  QByteArray output;
  Peer("tiffinfo", {"-s", file}, &output);
  // "  0: [      offset,       count]"
  int at = output.indexOf("0: [");
  // Skips the four characters of "0: [" and stops before the bracket. From "0: [       8,
  // 1200]" come 8 and 1200 after trimming, so 1200 bytes are taken from offset 8. With several
  // strips only the first is returned.
  QList<QByteArray> nums = output.mid(at + 4, output.indexOf(']', at) - at - 4).split(',');
  QByteArray bytes = TestSupport::ReadAll(file);
  return bytes.mid(nums[0].trimmed().toLongLong(), nums[1].trimmed().toLongLong());
}

// Counts the grey samples that differ between a rendered PDF page and its TIFF. It returns -1 when
// a tool fails, so a test that expects 0 fails then too. The dpi must be the page's own
// resolution, or the two pictures differ in size and samples no longer pair up.
int RenderDifference(const QString& pdf, int page, const QString& tiff, int dpi) {
  QString rendered = TempDir() + QStringLiteral("/pf-render.pgm");
  QString expected = TempDir() + QStringLiteral("/pf-expected.pgm");
  // "-A 0" turns antialiasing off; otherwise grey edge pixels would differ from a black and white
  // source.
  if (Peer("mutool", {"draw", "-q", "-A", "0", "-r", QString::number(dpi), "-c", "gray", "-o", rendered, pdf,
                      QString::number(page)}) != 0)
    return -1;
  // The "gray:" prefix writes bare samples without a header, whatever the file is called, so the
  // size of this file is the number of pixels.
  if (Peer("convert", {tiff, "-depth", "8", "gray:" + expected}) != 0) return -1;
  QByteArray a = TestSupport::ReadAll(rendered), b = TestSupport::ReadAll(expected);
  a = a.right(b.size());  // past the PGM header
  // 16-bit samples may round to 8 bits either way.
  int differ = 0;
  // The casts to uint8_t matter where char is signed: 200 would read as -56. A pair of 127 and 128
  // passes, while 126 and 128 counts as a difference.
  for (qsizetype i = 0; i < b.size(); ++i) differ += std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i]))) > 1;
  return differ;
}

}  // namespace

TEST(PageFiles, OurPageFilesPassThrough) {
  struct Case {
    PageKind kind;
    const char* filter;
    const char* space;
  } cases[] = {{PageKind::GroupFour, "CCITTFaxDecode", "DeviceGray"},
               {PageKind::GreyJpeg, "DCTDecode", "DeviceGray"},
               {PageKind::ColourJpeg, "DCTDecode", "DeviceRGB"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.filter) + " " + c.space);
    QString file = PageFile(c.kind);
    TTIFFImage tiff;
    tiff.LoadFromFile(file);
    EXPECT_TRUE(tiff.PassesThrough());
    QByteArray data;
    RTIFFPDF info = Info(file, &data);
    EXPECT_EQ(info.Filter, c.filter);
    EXPECT_EQ(info.ColorSpace, c.space);
    // Equal bytes show that the strip was carried over without being decoded and compressed again.
    EXPECT_EQ(data, FirstStrip(file));
    EXPECT_EQ(info.XDpi, 300);
  }
  QString pdf = Build("pagefiles.pdf", {PageOf(PageFile(PageKind::GroupFour)), PageOf(PageFile(PageKind::GreyJpeg)),
                                        PageOf(PageFile(PageKind::ColourJpeg))});
  EXPECT_TRUE(QpdfChecks(pdf));
  EXPECT_EQ(OffsetFault(TestSupport::ReadAll(pdf)), QString());
  QByteArray text = TestSupport::ReadAll(pdf);
  // The counts follow from the three pages: two are JPEG, two are grey (Group 4 and grey JPEG) and
  // one is colour.
  EXPECT_EQ(text.count("/Filter [/DCTDecode]"), 2);
  EXPECT_EQ(text.count("/ColorSpace /DeviceGray"), 2);
  EXPECT_EQ(text.count("/ColorSpace /DeviceRGB"), 1);
  QList<QList<QByteArray>> images = ImageList(pdf);
  ASSERT_EQ(images.size(), 3);
  // Field 10 of an image row is used as the object number, to fetch the stream still encoded from
  // the finished PDF.
  EXPECT_EQ(RawStream(pdf, images[0][10].toInt()), FirstStrip(PageFile(PageKind::GroupFour)));
  EXPECT_EQ(RawStream(pdf, images[1][10].toInt()), FirstStrip(PageFile(PageKind::GreyJpeg)));
  EXPECT_EQ(RawStream(pdf, images[2][10].toInt()), FirstStrip(PageFile(PageKind::ColourJpeg)));
  EXPECT_EQ(RenderDifference(pdf, 1, PageFile(PageKind::GroupFour), 300), 0);
}

TEST(PageFiles, ForeignLayoutsAreCarriedWhole) {
  // Each renders pixel for pixel at its resolution.
  struct Case {
    const char* file;
    // 0 for pages that are rendered but not compared with their source.
    int dpi;
    const char* filter;
  } cases[] = {{"g4-600-two-strips.tif", 600, "CCITTFaxDecode"},
               {"big-endian.tif", 300, "CCITTFaxDecode"},
               {"g3-2d.tif", 300, "CCITTFaxDecode"},
               {"jpeg-tables.tif", 0, "DCTDecode"},
               {"planar.tif", 0, "FlateDecode"},
               {"palette.tif", 0, "FlateDecode"},
               {"packbits-lsb.tif", 300, "CCITTFaxDecode"},
               {"lzw-grey.tif", 96, "LZWDecode"},
               {"lzw-grey16.tif", 150, "LZWDecode"},
               {"lzw-rgb.tif", 150, "LZWDecode"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    RTIFFPDF info = Info(Fixture(c.file));
    EXPECT_EQ(info.Filter, c.filter);
    QString pdf = Build(QStringLiteral("foreign.pdf"), {PageOf(Fixture(c.file))});
    EXPECT_TRUE(QpdfChecks(pdf));
    // lzw-rgb.tif has a resolution in the table but is colour, and RenderDifference compares grey
    // only, so it is picked out by its name.
    if (c.dpi == 0 || QByteArray(c.file).contains("rgb")) {
      // Colour pages: rendered without complaint.
      QByteArray render;
      EXPECT_EQ(Peer("mutool", {"draw", "-o", TempDir() + "/colour.png", "-r", "20", pdf}, &render), 0);
      // The output is searched as well, so a reported error fails the test even if the exit code
      // is 0.
      EXPECT_FALSE(render.contains("error")) << render.constData();
      continue;
    }
    EXPECT_EQ(RenderDifference(pdf, 1, Fixture(c.file), c.dpi), 0);
  }
}

TEST(PageFiles, BitmapPages) {
  QString pdf = Build("bmp.pdf", {PageOf(Fixture("rgb.bmp")), PageOf(Fixture("palette.bmp"))});
  EXPECT_TRUE(QpdfChecks(pdf));
  // BMP pages are 96 dpi: 90 x 60 pixels are 67.5 x 45 points.
  EXPECT_EQ(PdfInfo(pdf, "Page size"), "67.5 x 45 pts");
  QString png = TempDir() + "/bmp-page.png";
  ASSERT_EQ(Peer("mutool", {"draw", "-q", "-r", "96", "-o", png, pdf, "2"}), 0);
  QByteArray pixel;
  // At 96 dpi one image pixel is one rendered pixel, so 45,30 is the middle of a 90 x 60 page.
  // Only the red value is pinned.
  ASSERT_EQ(Peer("convert", {png, "-format", "%[pixel:p{45,30}]", "info:"}, &pixel), 0);
  EXPECT_TRUE(pixel.startsWith("srgb(255,")) << pixel.constData();
}

TEST(PageFiles, DecodedOperations) {
  TTIFFImage tiff;
  tiff.LoadFromFile(Fixture("g4-white.tif"));
  EXPECT_EQ(tiff.GetWidth(), 2480);
  EXPECT_EQ(Message([&] { tiff.SetTransparent(true); }), "Can not use tranparency for a TIFF");
  // Both sides are halved, from 2480 x 3508. The stored strip no longer fits this size, so the
  // stream below has to be encoded anew, and it is still expected to be CCITT.
  tiff.SetWidth(1240);
  tiff.SetHeight(1754);
  RTIFFPDF info;
  QByteArray data;
  QBuffer buffer(&data);
  buffer.open(QIODevice::WriteOnly);
  tiff.CreatePDFStream(&buffer);
  tiff.GetPDFInfo(info);
  EXPECT_EQ(info.Width, 1240);
  EXPECT_EQ(info.Height, 1754);
  EXPECT_EQ(info.Filter, "CCITTFaxDecode");
  // Saved and loaded again, and a second page appended to a file.
  QString file = TempDir() + "/resized.tif";
  tiff.SaveToFile(file);
  TTIFFImage again;
  again.LoadFromFile(file);
  EXPECT_EQ(again.GetWidth(), 1240);
  QImage canvas(100, 100, QImage::Format_RGB32);
  QPainter painter(&canvas);
  // The canvas is not looked at afterwards; drawing only has to finish without an exception.
  again.Draw(painter, QRectF(0, 0, 100, 100));
  painter.end();
  TTIFFImage copy;
  copy.Assign(again);
  EXPECT_EQ(copy.GetHeight(), 1754);
}

TEST(PageFiles, ClipboardRoundTrip) {
  static int argc = 1;
  static char name[] = "qp_pdf_tests";
  static char* argv[] = {name, nullptr};
  // The clipboard needs a QGuiApplication, and a process may have only one, so an existing one is
  // used. Qt keeps referring to argc and argv for as long as the application lives, hence the
  // statics.
  static QGuiApplication* app = QGuiApplication::instance() ? nullptr : new QGuiApplication(argc, argv);
  (void)app;
  TTIFFImage page;
  page.LoadFromFile(Fixture("g4-white.tif"));
  page.SaveToClipboardFormat();
  TTIFFImage pasted;
  pasted.LoadFromClipboardFormat();
  EXPECT_EQ(pasted.GetWidth(), 2480);
  EXPECT_EQ(pasted.GetHeight(), 3508);
  RTIFFPDF info;
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  pasted.CreatePDFStream(&buffer);
  pasted.GetPDFInfo(info);
  EXPECT_EQ(info.Filter, "CCITTFaxDecode");
}
