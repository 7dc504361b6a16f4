/*
 * Shared groundwork for the codecs: limits on image size, conversion of resolution units, filling
 * of the parameter record, and opening or replacing files. LoadFile and SaveFileAtomically own the
 * file and lend the callback a stream that lives only for that call. Failures to open or replace a
 * file reach the caller as ImagingError.
 */
#include "platform/imaging/CodecSupport.h"

#include "platform/imaging/ImagingError.h"

#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace CodecSupport {

void CheckImageSize(const char* kind, int64_t width, int64_t height) {
  // The sides are tested before the product, so the multiplication works on values of at most
  // 65535 and cannot overflow.
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
      width * height > kMaxPixels)
    throw ImagingError(QStringLiteral("%1 image size %2x%3 is not supported")
                           .arg(QLatin1String(kind)).arg(width).arg(height));
}

// nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5 gives 4.
int64_t RoundHalfEven(double value) { return int64_t(std::nearbyint(value)); }

int DpiFromPixelsPerMetre(double pixelsPerMetre) {
  // 11811 pixels per metre times 0.0254 is 299.9994, which rounds to 300; the other way 300 dpi
  // gives 11811.
  return int(RoundHalfEven(pixelsPerMetre * 0.0254));
}

int64_t PixelsPerMetreFromDpi(double dpi) { return RoundHalfEven(dpi / 0.0254); }

void SetLoadedResolution(TIOParamsVals& params, double dpiX, double dpiY) {
  // One unusable axis discards both. NaN passes the <= 0 tests, so the isfinite tests are needed
  // as well.
  if (dpiX <= 0 || dpiY <= 0 || !std::isfinite(dpiX) || !std::isfinite(dpiY)) {
    params.DpiX = params.DpiY = kDefaultDpi;
    params.XResolution = params.YResolution = kDefaultDpi;
    params.ResolutionAbsent = true;
    return;
  }
  params.XResolution = dpiX;
  params.YResolution = dpiY;
  params.DpiX = int(RoundHalfEven(dpiX));
  params.DpiY = int(RoundHalfEven(dpiY));
  params.ResolutionAbsent = false;
}

void SetParamsForBitmap(TIOParamsVals& params, const TIEBitmap& bitmap) {
  params.Width = params.OriginalWidth = bitmap.Width();
  params.Height = params.OriginalHeight = bitmap.Height();
  switch (bitmap.PixelFormat()) {
    case ie1g: params.BitsPerSample = 1; params.SamplesPerPixel = 1; break;
    case ie8p:
    case ie8g: params.BitsPerSample = 8; params.SamplesPerPixel = 1; break;
    case ie16g: params.BitsPerSample = 16; params.SamplesPerPixel = 1; break;
    case ie48RGB: params.BitsPerSample = 16; params.SamplesPerPixel = 3; break;
    case ieCMYK: params.BitsPerSample = 8; params.SamplesPerPixel = 4; break;
    default: params.BitsPerSample = 8; params.SamplesPerPixel = 3; break;
  }
  params.ImageCount = 1;
}

std::vector<TRGB> PaletteCoveringIndices(const TIEBitmap& bitmap) {
  std::vector<TRGB> palette = bitmap.Palette();
  int used = 0;
  // Reads one byte per pixel, so the bitmap must be an 8-bit one. The scan stops after the row
  // that brings index 255, since no index can be higher.
  for (int64_t y = 0; y < bitmap.Height() && used < 255; ++y) {
    const uint8_t* p = bitmap.Scanline(y);
    for (int64_t x = 0; x < bitmap.Width(); ++x) used = std::max<int>(used, p[x]);
  }
  if (palette.size() > 256) palette.resize(256);
  // With 2 palette entries and a highest index of 5, the palette grows to 6 entries.
  if (palette.size() < size_t(used) + 1) palette.resize(size_t(used) + 1, TRGB{});
  return palette;
}

QByteArray ReadRest(ByteStream& stream) {
  const int64_t left = stream.Size() - stream.Position();
  if (left <= 0) return {};
  if (left > (int64_t(1) << 31) - 64) throw ImagingError("Image data too large");
  return stream.ReadBytes(left);
}

namespace {
// Keeps only the bytes written, for a stream with the interface the codecs use.
class SaveFileStream : public ByteStream {
public:
  explicit SaveFileStream(QSaveFile& file) : file_(file) {}
  int64_t Position() const override { return file_.pos(); }
  int64_t Size() const override { return file_.size(); }
  bool Seek(int64_t position) override { return position >= 0 && file_.seek(position); }
  int64_t Read(void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const qint64 done = file_.read(static_cast<char*>(buffer), count);
    return done < 0 ? 0 : done;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const qint64 done = file_.write(static_cast<const char*>(buffer), count);
    return done < 0 ? 0 : done;
  }

private:
  QSaveFile& file_;
};
}  // namespace

void SaveFileAtomically(const QString& fileName, const std::function<void(ByteStream&)>& write) {
  QSaveFile file(fileName);
  // QSaveFile writes a temporary file beside the target and renames it on commit.
  if (!file.open(QIODevice::WriteOnly))
    throw ImagingError(
        QStringLiteral("Cannot create \"%1\": %2").arg(fileName, file.errorString()));
  // Whatever the callback raises is passed on unchanged, after cancelWriting has made sure that
  // the target file is not replaced.
  try {
    SaveFileStream stream(file);
    write(stream);
  } catch (...) {
    file.cancelWriting();
    throw;
  }
  // commit also fails when an earlier write failed, so a write error the callback ignored still
  // surfaces here.
  if (!file.commit())
    throw ImagingError(
        QStringLiteral("Cannot write \"%1\": %2").arg(fileName, file.errorString()));
}

void LoadFile(const QString& fileName, const std::function<void(ByteStream&)>& read) {
  if (QFileInfo(fileName).isDir())
    throw ImagingError(QStringLiteral("Cannot open \"%1\": it is a folder").arg(fileName));
  std::unique_ptr<FileByteStream> stream;
  try {
    stream = std::make_unique<FileByteStream>(fileName, FileByteStream::Mode::Read);
  } catch (const std::runtime_error& e) {
    // The message was turned into UTF-8 by toStdString, so reading it as UTF-8 keeps file names
    // with accents intact.
    throw ImagingError(QString::fromUtf8(e.what()));
  }
  // Outside the try block, so errors raised while decoding are not rewrapped as open errors.
  read(*stream);
}

}  // namespace CodecSupport
