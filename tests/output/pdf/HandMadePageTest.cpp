// Page files made here byte by byte, for layouts no peer tool writes: YCbCr samples without
// JPEG, and header values at the ends of their types.
#include "PdfTestSupport.h"

#include "output/pdf/PdfFilters.h"
#include "output/pdf/TIFFImage.h"

#include <QBuffer>
#include <QFile>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

using namespace PdfTest;

namespace {

// One directory entry; a value of more than four bytes goes out of line.
struct Entry {
  uint16_t tag, type;
  uint32_t count;
  QByteArray value;
};

QByteArray Le(uint32_t v, int size) {
  QByteArray b;
  for (int i = 0; i < size; ++i) b += char(v >> (8 * i));
  return b;
}
Entry Short(uint16_t tag, std::vector<uint16_t> values) {
  QByteArray b;
  for (uint16_t v : values) b += Le(v, 2);
  return {tag, 3, uint32_t(values.size()), b};
}
Entry Long(uint16_t tag, uint32_t value) { return {tag, 4, 1, Le(value, 4)}; }
Entry Rational(uint16_t tag, uint32_t num, uint32_t den) { return {tag, 5, 1, Le(num, 4) + Le(den, 4)}; }

// A little-endian one-strip TIFF: header, strip, out-of-line values, directory; the strip
// tags are added here.
QByteArray HandTiff(std::vector<Entry> entries, const QByteArray& strip) {
  entries.push_back(Long(273, 8));
  entries.push_back(Long(279, uint32_t(strip.size())));
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
  QByteArray file = "II" + Le(42, 2) + Le(0, 4) + strip;
  std::vector<uint32_t> at(entries.size(), 0);
  for (size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].value.size() <= 4) continue;
    if (file.size() % 2) file += '\0';
    at[i] = uint32_t(file.size());
    file += entries[i].value;
  }
  if (file.size() % 2) file += '\0';
  const QByteArray ifd = Le(uint32_t(file.size()), 4);
  file.replace(4, 4, ifd);
  file += Le(uint32_t(entries.size()), 2);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    file += Le(e.tag, 2) + Le(e.type, 2) + Le(e.count, 4);
    file += e.value.size() <= 4 ? (e.value + QByteArray(4, '\0')).left(4) : Le(at[i], 4);
  }
  return file + Le(0, 4);
}

struct Rgb {
  int r, g, b;
};

// The page's colours: bands of two pixels alike, so that 2 x 1 subsampling keeps them.
Rgb Colour(int x, int y) {
  static const Rgb colours[] = {{200, 30, 40}, {20, 180, 60}, {30, 60, 210}, {240, 240, 230}, {90, 90, 90}};
  return colours[(x / 2 + y) % 5];
}

uint8_t Clamp(double v) { return uint8_t(std::clamp(std::lround(v), 0L, 255L)); }

// Y Y Cb Cr units of a width x height page (BT.601, full range: TIFF's defaults).
QByteArray YCbCr21(int width, int height) {
  QByteArray units;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; x += 2) {
      const Rgb c = Colour(x, y);
      const double luma = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
      units += char(Clamp(luma));
      units += char(Clamp(luma));
      units += char(Clamp((c.b - luma) / 1.772 + 128));
      units += char(Clamp((c.r - luma) / 1.402 + 128));
    }
  return units;
}

QByteArray Deflated(const QByteArray& data) {
  uLongf size = compressBound(uLong(data.size()));
  QByteArray out(qsizetype(size), '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
           uLong(data.size()));
  out.truncate(qsizetype(size));
  return out;
}

// The PDF image data and description of a page file given as bytes.
RTIFFPDF Info(const QByteArray& file, QByteArray* data) {
  QByteArray in = file;
  QBuffer input(&in);
  input.open(QIODevice::ReadOnly);
  TTIFFImage tiff;
  tiff.LoadFromStream(&input);
  QBuffer output(data);
  output.open(QIODevice::WriteOnly);
  tiff.CreatePDFStream(&output);
  RTIFFPDF info;
  tiff.GetPDFInfo(info);
  return info;
}

// Kept for the fuzz runs: QP_PDF_CORPUS_OUT=tests/fuzz/corpus/pdf-image
void KeepForFuzzing(const char* name, const QByteArray& bytes) {
  const QByteArray folder = qgetenv("QP_PDF_CORPUS_OUT");
  if (!folder.isEmpty()) TestSupport::WriteAll(QString::fromLocal8Bit(folder) + QLatin1Char('/') + name, bytes);
}

}  // namespace

// YCbCr samples without JPEG become RGB samples as the TIFF reader converts them, never
// YCbCr bytes shown as RGB; a subsampling the reader does not convert is refused.
TEST(HandMadePages, YCbCrWithoutJpeg) {
  const int width = 10, height = 4;
  const QByteArray units = YCbCr21(width, height);
  const std::vector<Entry> common = {Short(256, {width}),   Short(257, {height}),        Short(258, {8, 8, 8}),
                                     Short(262, {6}),       Short(277, {3}),             Short(278, {height}),
                                     Rational(282, 200, 1), Rational(283, 200, 1)};
  auto page = [&](uint16_t compression, std::vector<uint16_t> subsampling, const QByteArray& strip,
                  std::vector<Entry> more = {}) {
    std::vector<Entry> entries = common;
    entries.push_back(Short(259, {compression}));
    if (!subsampling.empty()) entries.push_back(Short(530, subsampling));
    entries.insert(entries.end(), more.begin(), more.end());
    return HandTiff(entries, strip);
  };
  // ReferenceBlackWhite whose Cb range is 5e-20 wide: blue far beyond 255, green far
  // below 0, both clipped.
  QByteArray reference;
  for (uint32_t v : {0u, 1u, 255u, 1u, 1u, 4294967295u, 1u, 4294967294u, 128u, 1u, 255u, 1u}) reference += Le(v, 4);
  const Entry hostileReference{532, 5, 6, reference};
  struct Case {
    const char* name;
    QByteArray file;
    const char* refused;  // null: converted
    bool clipped = false;
  } cases[] = {
      {"2 x 1, uncompressed", page(1, {2, 1}, units), nullptr},
      {"2 x 1, Deflate", page(8, {2, 1}, Deflated(units)), nullptr},
      {"2 x 1, Cb range of 5e-20", page(1, {2, 1}, units, {hostileReference}), nullptr, true},
      // Six bytes a 2 x 2 block: four Y, Cb, Cr.
      {"default 2 x 2", page(1, {}, QByteArray(width / 2 * height / 2 * 6, '\x80')),
       "TIFF has unknown or unsupported ColorType."},
      {"1 x 1", page(1, {1, 1}, QByteArray(width * height * 3, '\x80')), "TIFF has unknown or unsupported ColorType."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QByteArray data;
    if (c.refused) {
      EXPECT_EQ(Message([&] { Info(c.file, &data); }), QString::fromLatin1(c.refused));
      continue;
    }
    RTIFFPDF info;
    EXPECT_EQ(Message([&] { info = Info(c.file, &data); }), "(no failure)");
    EXPECT_EQ(info.ColorSpace, "DeviceRGB");
    EXPECT_EQ(info.Filter, "FlateDecode");
    EXPECT_EQ(info.XDpi, 200);
    QByteArray samples;
    ASSERT_TRUE(PdfFilters::FlateDecode(data, int64_t(width) * height * 3 + 1, samples));
    ASSERT_EQ(samples.size(), width * height * 3);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        Rgb want = Colour(x, y);
        if (c.clipped) want.g = 0, want.b = 255;
        const uint8_t* got = reinterpret_cast<const uint8_t*>(samples.constData()) + (y * width + x) * 3;
        EXPECT_NEAR(got[0], want.r, 3) << x << "," << y;
        EXPECT_NEAR(got[1], want.g, 3) << x << "," << y;
        EXPECT_NEAR(got[2], want.b, 3) << x << "," << y;
      }
  }
}

// Header values at the ends of their types become integers clamped to their range: a
// resolution of 4294967295/1 is the largest resolution, never a wrapped or undefined one.
TEST(HandMadePages, HostileHeaderValuesAreClamped) {
  const int width = 16, height = 2;
  const QByteArray grey(width * height, '\x7F');
  auto page = [&](uint32_t xNum, uint32_t xDen, uint16_t unit) {
    return HandTiff({Short(256, {width}), Short(257, {height}), Short(258, {8}), Short(259, {1}), Short(262, {1}),
                     Short(277, {1}), Short(278, {height}), Rational(282, xNum, xDen), Rational(283, 300, 1),
                     Short(296, {unit})},
                    grey);
  };
  struct Case {
    const char* name;
    QByteArray file;
    int xDpi, yDpi;
  } cases[] = {
      {"resolution-4294967295.tif", page(4294967295u, 1, 2), INT_MAX, 300},
      {"resolution-4294967295-cm.tif", page(4294967295u, 1, 3), INT_MAX, 762},  // 300 per cm
      {"resolution-2147483648.tif", page(2147483648u, 1, 2), INT_MAX, 300},
      {"resolution-2147483647.tif", page(2147483647u, 1, 2), INT_MAX, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeepForFuzzing(c.name, c.file);
    QByteArray data;
    RTIFFPDF info;
    EXPECT_EQ(Message([&] { info = Info(c.file, &data); }), "(no failure)");
    EXPECT_EQ(info.XDpi, c.xDpi);
    EXPECT_EQ(info.YDpi, c.yDpi);
    QByteArray samples;
    ASSERT_EQ(info.Filter, "FlateDecode");
    ASSERT_TRUE(PdfFilters::FlateDecode(data, grey.size() + 1, samples));
    EXPECT_EQ(samples, grey);
  }
}
