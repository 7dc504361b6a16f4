#include "platform/imaging/emf/EmfReader.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/qt/BitmapToQImage.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <emf2svg.h>

namespace {

int32_t emfInt32(const QByteArray& data, qsizetype at) {
  const auto* b = reinterpret_cast<const uint8_t*>(data.constData()) + at;
  return int32_t(uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24));
}

struct EmfHeader {
  int64_t width = 0, height = 0;  // bounds, in device pixels
  double dpiX = 0, dpiY = 0;      // the reference device's
};

// The header record: type 1, " EMF" at 40, the bounds at 8, the device's size in pixels at
// 72 and in millimetres at 80.
EmfHeader readEmfHeader(const QByteArray& data) {
  if (data.size() < 88 || emfInt32(data, 0) != 1 || emfInt32(data, 40) != 0x464D4520)
    throw ImagingError(QStringLiteral("The data is not an EMF picture"));
  const int64_t headerSize = emfInt32(data, 4), fileSize = uint32_t(emfInt32(data, 48));
  if (headerSize < 88 || headerSize > data.size() || fileSize > data.size())
    throw ImagingError(QStringLiteral("Cannot read the EMF data: the file ends early"));
  EmfHeader h;
  h.width = int64_t(emfInt32(data, 16)) - emfInt32(data, 8);
  h.height = int64_t(emfInt32(data, 20)) - emfInt32(data, 12);
  const double pixelsX = emfInt32(data, 72), pixelsY = emfInt32(data, 76);
  const double mmX = emfInt32(data, 80), mmY = emfInt32(data, 84);
  if (pixelsX > 0 && mmX > 0) h.dpiX = pixelsX * 25.4 / mmX;
  if (pixelsY > 0 && mmY > 0) h.dpiY = pixelsY * 25.4 / mmY;
  return h;
}

}  // namespace

void LoadEmfImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params) {
  if (data.isEmpty()) throw ImagingError(QStringLiteral("The EMF file is empty"));
  const EmfHeader header = readEmfHeader(data);
  CodecSupport::CheckImageSize("EMF", header.width, header.height);

  generatorOptions options{};
  options.nameSpace = nullptr;  // plain element names, which Qt SVG reads
  options.emfplus = true;
  options.svgDelimiter = true;
  char* text = nullptr;
  size_t length = 0;
  QByteArray input = data;  // the converter takes a writable buffer
  int converted = 0;
  {
    // The converter is not known to be safe on several threads at once.
    static std::mutex oneAtATime;
    std::lock_guard<std::mutex> lock(oneAtATime);
    converted = emf2svg(input.data(), size_t(input.size()), &text, &length, &options);
  }
  const std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (converted == 0 || !text || length == 0)
    throw ImagingError(QStringLiteral("Cannot read the EMF data: its records cannot be converted"));

  QSvgRenderer renderer(QByteArray(text, qsizetype(length)));
  if (!renderer.isValid())
    throw ImagingError(QStringLiteral("Cannot read the EMF data: its drawing cannot be read"));
  // Text needs Qt's font database, which exists only beside a GUI application object.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()) &&
      QByteArray::fromRawData(text, qsizetype(length)).contains("<text"))
    throw ImagingError(QStringLiteral("Cannot draw the text of the EMF picture here"));
  // Drawn at the header's size: the converter's picture has the same bounds.
  QImage image(int(header.width), int(header.height), QImage::Format_RGB32);
  if (image.isNull()) throw std::bad_alloc();
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    renderer.render(&painter);
  }
  TIEBitmap loaded = QImageToBitmap24(image);
  CodecSupport::SetParamsForBitmap(params, loaded);
  CodecSupport::SetLoadedResolution(params, header.dpiX, header.dpiY);
  bitmap = std::move(loaded);
}
