#pragma once
// Helpers for checking bitmaps against ImageMagick: fixture paths, ImageMagick's pixels of
// a file as raw bytes, and ours in the same layout.
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/TIEBitmap.h"
#include "tests/TestSupport.h"

#include <QByteArray>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdlib>

namespace ImagingPeer {

inline const QString kConvert = QStringLiteral("convert-im6.q16");
inline const QString kIdentify = QStringLiteral("identify-im6.q16");

inline QString Fixture(const QString& name) {
  return TestSupport::SourceDir() + QStringLiteral("/tests/fixtures/imaging/") + name;
}

// ImageMagick's 8-bit pixels of file after ops, in map order ("rgb", "rgba", "gray").
inline QByteArray MagickPixels(const QString& file, const QStringList& ops = {},
                               const QString& map = QStringLiteral("rgb")) {
  QTemporaryDir dir;
  const QString out = dir.filePath(QStringLiteral("pixels.raw"));
  QStringList args{file};
  args << ops << QStringLiteral("-depth") << QStringLiteral("8") << map + QStringLiteral(":") + out;
  QByteArray log;
  if (TestSupport::Run(kConvert, args, &log) != 0) return "convert failed: " + log;
  return TestSupport::ReadAll(out);
}

// `identify -format` of a file ("" on failure).
inline QString Identify(const QString& file, const QString& format) {
  QByteArray out;
  if (TestSupport::Run(kIdentify, {QStringLiteral("-format"), format, file}, &out) != 0) return {};
  return QString::fromUtf8(out).trimmed();
}

// ImageMagick's alpha values of file after ops.
inline QByteArray MagickAlpha(const QString& file, const QStringList& ops = {}) {
  const QByteArray rgba = MagickPixels(file, ops, QStringLiteral("rgba"));
  QByteArray out;
  for (qsizetype i = 3; i < rgba.size(); i += 4) out.append(rgba[i]);
  return out;
}

// Our pixels in ImageMagick's "rgb" layout.
inline QByteArray OurRGB(const TIEBitmap& bitmap) {
  QByteArray out;
  const int64_t w = bitmap.Width();
  std::vector<uint8_t> row(size_t(w * 3));
  for (int64_t y = 0; y < bitmap.Height(); ++y) {
    RowToBGR(bitmap, y, row.data());
    for (int64_t x = 0; x < w; ++x) {
      out.append(char(row[size_t(x * 3 + 2)]));
      out.append(char(row[size_t(x * 3 + 1)]));
      out.append(char(row[size_t(x * 3)]));
    }
  }
  return out;
}

inline QByteArray OurAlpha(const TIEBitmap& bitmap) {
  QByteArray out;
  if (!bitmap.HasAlphaChannel()) return out;
  for (int64_t y = 0; y < bitmap.Height(); ++y)
    out.append(reinterpret_cast<const char*>(bitmap.AlphaChannel()->Scanline(y)),
               qsizetype(bitmap.Width()));
  return out;
}

// Count of differing bytes, largest difference and mean difference of two equal-size buffers.
struct Difference {
  int64_t differing = 0;
  int largest = 0;
  double mean = 0;
};
inline Difference Compare(const QByteArray& a, const QByteArray& b) {
  Difference d;
  if (a.size() != b.size() || a.isEmpty()) {
    d.differing = -1;
    d.largest = 256;
    d.mean = 256;
    return d;
  }
  int64_t sum = 0;
  for (qsizetype i = 0; i < a.size(); ++i) {
    const int diff = std::abs(int(uint8_t(a[i])) - int(uint8_t(b[i])));
    if (diff) ++d.differing;
    d.largest = std::max(d.largest, diff);
    sum += diff;
  }
  d.mean = double(sum) / double(a.size());
  return d;
}

}  // namespace ImagingPeer
