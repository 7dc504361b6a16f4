// Damaged and oversized page files, made here from the fixtures (cut files, patched
// headers): each is refused with a clear message, never carried as a made-up page and
// never sized from its header alone; and qp-pdf-build leaves its target alone on failure.
#include "PdfTestSupport.h"

#include "acquisition/tiff/TiffWriter.h"
#include "foundation/Exception.h"
#include "output/pdf/PdfImageData.h"
#include "output/pdf/SimplePDF.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <zlib.h>

#include <functional>

using namespace PdfTest;

namespace {

uint32_t Get(const QByteArray& b, int64_t at, int size, bool big) {
  uint32_t v = 0;
  for (int i = 0; i < size; ++i) {
    uint32_t byte = uint8_t(b[qsizetype(at + i)]);
    v |= big ? byte << (8 * (size - 1 - i)) : byte << (8 * i);
  }
  return v;
}

void Put(QByteArray& b, int64_t at, int size, bool big, uint32_t v) {
  for (int i = 0; i < size; ++i) b[qsizetype(at + i)] = char(v >> (8 * (big ? size - 1 - i : i)));
}

// Sets value number index of a tag in the first directory of a TIFF (either byte order).
QByteArray PatchTag(QByteArray tiff, int tag, int index, uint32_t value) {
  bool big = tiff.startsWith("MM");
  int64_t ifd = Get(tiff, 4, 4, big);
  int count = int(Get(tiff, ifd, 2, big));
  for (int i = 0; i < count; ++i) {
    int64_t entry = ifd + 2 + int64_t(i) * 12;
    if (int(Get(tiff, entry, 2, big)) != tag) continue;
    int size = Get(tiff, entry + 2, 2, big) == 3 ? 2 : 4;
    int64_t n = Get(tiff, entry + 4, 4, big);
    int64_t at = n * size <= 4 ? entry + 8 : Get(tiff, entry + 8, 4, big);
    Put(tiff, at + int64_t(index) * size, size, big, value);
    return tiff;
  }
  ADD_FAILURE() << "tag " << tag << " not found";
  return tiff;
}

// The first value of a tag (strip offsets and counts among them).
uint32_t TagValue(const QByteArray& tiff, int tag) {
  bool big = tiff.startsWith("MM");
  int64_t ifd = Get(tiff, 4, 4, big);
  int count = int(Get(tiff, ifd, 2, big));
  for (int i = 0; i < count; ++i) {
    int64_t entry = ifd + 2 + int64_t(i) * 12;
    if (int(Get(tiff, entry, 2, big)) != tag) continue;
    int size = Get(tiff, entry + 2, 2, big) == 3 ? 2 : 4;
    int64_t n = Get(tiff, entry + 4, 4, big);
    int64_t at = n * size <= 4 ? entry + 8 : Get(tiff, entry + 8, 4, big);
    return Get(tiff, at, size, big);
  }
  return 0;
}

// The only strip cut in half by the end of the file, the directory intact: the strip's
// first half is moved to the end and the strip offset points there.
QByteArray CutStrip(const QByteArray& tiff) {
  uint32_t offset = TagValue(tiff, 273), count = TagValue(tiff, 279);
  QByteArray cut = tiff + tiff.mid(offset, count / 2);
  return PatchTag(cut, 273, 0, uint32_t(tiff.size()));
}

// A PNG with its header's size changed (and its checksum made right again).
QByteArray PngOfSize(QByteArray png, uint32_t width, uint32_t height) {
  Put(png, 16, 4, true, width);
  Put(png, 20, 4, true, height);
  Put(png, 29, 4, true, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.constData()) + 12, 17)));
  return png;
}

// A JPEG with its frame header's size changed.
QByteArray JpegOfSize(QByteArray jpeg, uint16_t width, uint16_t height) {
  for (int i = 2; i + 9 < jpeg.size(); ++i)
    if (uint8_t(jpeg[i]) == 0xFF && (uint8_t(jpeg[i + 1]) & 0xF0) == 0xC0 && uint8_t(jpeg[i + 1]) != 0xC4 &&
        uint8_t(jpeg[i + 1]) != 0xC8 && uint8_t(jpeg[i + 1]) != 0xCC) {
      Put(jpeg, i + 5, 2, true, height);
      Put(jpeg, i + 7, 2, true, width);
      return jpeg;
    }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A small grey page file of one JPEG strip from our TIFF writer.
QByteArray GreyJpegPage() {
  QString path = TempDir() + QStringLiteral("/damaged-grey-jpeg.tif");
  if (!QFile::exists(path)) {
    TIEBitmap bitmap;
    TIOParamsVals params;
    LoadJpegFile(Fixture("grey150.jpg"), bitmap, params);
    ConvertToGray(bitmap);
    params.TiffCompression = ioTIFF_JPEG;
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
    params.TiffPhotometric = ioTIFF_BLACKISZERO;
    params.JpegColorKind = ioJPEG_GRAYLEV;
    params.DpiX = params.DpiY = 150;
    params.XResolution = params.YResolution = 150;
    SaveTiffImage(path, bitmap, params);
  }
  return TestSupport::ReadAll(path);
}

QString Write(const QString& name, const QByteArray& bytes) {
  QString path = TempDir() + QStringLiteral("/damaged-") + name;
  TestSupport::WriteAll(path, bytes);
  // To refresh the fuzz corpus: QP_PDF_CORPUS_OUT=tests/fuzz/corpus/pdf-image
  QByteArray keep = qgetenv("QP_PDF_CORPUS_OUT");
  if (!keep.isEmpty()) TestSupport::WriteAll(QString::fromLocal8Bit(keep) + QLatin1Char('/') + name, bytes);
  return path;
}

QString BuildOne(const QString& page) {
  TPDFImage image;
  image.WidthCode = kPageSizeFromResolution;
  image.HeightCode = kPageSizeFromResolution;
  image.FileName = page;
  return Build(QStringLiteral("damaged.pdf"), {image});
}

int RunTool(const QStringList& args, QByteArray* output = nullptr) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral(QP_PDF_BUILD), args);
  if (!p.waitForFinished(60000)) return -1;
  if (output) *output = p.readAll();
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

TEST(DamagedPages, AreRefused) {
  const QByteArray g4 = TestSupport::ReadAll(Fixture("g4-white.tif"));
  const QByteArray jpegPage = GreyJpegPage();
  const QByteArray lzw = TestSupport::ReadAll(Fixture("lzw-grey.tif"));
  const QByteArray bigEndian = TestSupport::ReadAll(Fixture("big-endian.tif"));
  const QByteArray png = TestSupport::ReadAll(Fixture("grey.png"));
  const QByteArray jpeg = TestSupport::ReadAll(Fixture("grey150.jpg"));
  const QByteArray bmp = TestSupport::ReadAll(Fixture("rgb.bmp"));
  ASSERT_FALSE(g4.isEmpty() || jpegPage.isEmpty() || lzw.isEmpty() || png.isEmpty() || bmp.isEmpty());
  QByteArray bmpHuge = bmp;
  Put(bmpHuge, 18, 4, false, 100000);
  struct Case {
    const char* name;
    QByteArray bytes;
    const char* message;  // what CreatePageFromImage raises, after its prefix
  } cases[] = {
      // Truncated page files: the strip runs past the end of the file.
      {"g4-strip-cut.tif", CutStrip(g4), "Invalid TIFF Stream data."},
      {"g4-file-cut.tif", g4.left(g4.size() / 2), nullptr},
      {"jpeg-strip-cut.tif", CutStrip(jpegPage), "Invalid TIFF Stream data."},
      {"big-endian-strip-cut.tif", CutStrip(bigEndian), "Invalid TIFF Stream data."},
      // A strip whose data decode to fewer rows than it holds.
      {"lzw-strip-short.tif", PatchTag(lzw, 279, 0, 6), "Invalid TIFF Stream data."},
      // Sizes over the reader's caps, declared by a few hundred bytes.
      {"lzw-20000.tif", PatchTag(PatchTag(lzw, 256, 0, 20000), 257, 0, 20000), "Invalid TIFF Stream data."},
      {"lzw-60000.tif", PatchTag(PatchTag(lzw, 256, 0, 60000), 257, 0, 60000), "Invalid TIFF Stream data."},
      {"big-endian-60000.tif", PatchTag(PatchTag(bigEndian, 256, 0, 60000), 257, 0, 60000),
       "Invalid TIFF Stream data."},
      {"png-1000000.png", PngOfSize(png, 1000000, 1000000), "Invalid PNG data: "},
      {"png-20000.png", PngOfSize(png, 20000, 20000), "Invalid PNG data: "},
      {"jpeg-65535.jpg", JpegOfSize(jpeg, 65535, 65535), "Invalid JPEG data."},
      {"bmp-100000.bmp", bmpHuge, "Invalid BMP data."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QString file = Write(QString::fromLatin1(c.name), c.bytes);
    QString message = Message([&] { BuildOne(file); });
    const QString prefix = QStringLiteral("[TPDFSimple.CreatePageFromImage]..");
    if (c.message)
      EXPECT_TRUE(message.startsWith(prefix + QLatin1String(c.message))) << message.toStdString();
    else
      EXPECT_TRUE(message.startsWith(prefix) && message.contains("TIFF")) << message.toStdString();
  }
  // The whole PNG decode refuses the same headers (and frees what it made).
  for (QByteArray bytes : {PngOfSize(png, 1000000, 1000000), PngOfSize(png, 20000, 20000)}) {
    PdfPngImage image;
    QString error;
    EXPECT_FALSE(ReadPng(bytes, image, &error));
    EXPECT_FALSE(error.isEmpty());
  }
  // The undamaged files still make pages.
  for (const QString& good : {Write("grey-jpeg-page.tif", jpegPage), Fixture("lzw-grey.tif"), Fixture("big-endian.tif")})
    EXPECT_TRUE(QpdfChecks(BuildOne(good))) << good.toStdString();
}

TEST(DamagedPages, GreyJpegStaysGrey) {
  // JPEG with shared tables cannot pass through: coded again, still one component.
  QString pdf = BuildOne(Fixture("jpeg-tables-grey.tif"));
  EXPECT_TRUE(QpdfChecks(pdf));
  QList<QList<QByteArray>> images = ImageList(pdf);
  ASSERT_EQ(images.size(), 1);
  EXPECT_EQ(images[0][5], "gray");
  EXPECT_EQ(images[0][6], "1");
  EXPECT_EQ(images[0][8], "jpeg");
}

TEST(DamagedPages, ToolLeavesTargetOnFailure) {
  QString folder = TempDir() + QStringLiteral("/tool");
  QDir().mkpath(folder);
  QString target = folder + QStringLiteral("/out.pdf");
  QString damaged = Write("tool-g4-strip-cut.tif", CutStrip(TestSupport::ReadAll(Fixture("g4-white.tif"))));
  // No target before: none after.
  QByteArray output;
  EXPECT_EQ(RunTool({target, Fixture("g4-white.tif"), damaged}, &output), 1);
  EXPECT_TRUE(output.contains("Invalid TIFF Stream data.")) << output.constData();
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList());
  // A good build, then a failed one over it: the good file stays, nothing is left beside it.
  ASSERT_EQ(RunTool({target, Fixture("g4-white.tif")}), 0);
  const QByteArray good = TestSupport::ReadAll(target);
  EXPECT_TRUE(QpdfChecks(target));
  EXPECT_EQ(RunTool({target, Fixture("g4-black.tif"), damaged}), 1);
  EXPECT_EQ(TestSupport::ReadAll(target), good);
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"out.pdf"}));
  // A whole build replaces it.
  EXPECT_EQ(RunTool({target, Fixture("g4-white.tif"), Fixture("g4-black.tif")}), 0);
  EXPECT_EQ(PdfInfo(target, "Pages"), "2");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList({"out.pdf"}));
}
