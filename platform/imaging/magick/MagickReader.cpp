#include "platform/imaging/magick/MagickReader.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"

#include <QFile>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <magick/MagickCore.h>

namespace {

// The program's limits, set once. The system's policy file may hold lower ones (Debian's
// allows 16384 pixels a side); the library keeps the lower of the two.
void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    MagickCoreGenesis(nullptr, MagickFalse);
    SetMagickResourceLimit(WidthResource, MagickSizeType(CodecSupport::kMaxSide));
    SetMagickResourceLimit(HeightResource, MagickSizeType(CodecSupport::kMaxSide));
    SetMagickResourceLimit(AreaResource, MagickSizeType(CodecSupport::kMaxPixels));
    SetMagickResourceLimit(ListLengthResource, 64);
    SetMagickResourceLimit(MemoryResource, MagickSizeType(3) << 30);
    SetMagickResourceLimit(MapResource, MagickSizeType(3) << 30);
    SetMagickResourceLimit(TimeResource, 120);
    // The page workers already run in parallel; one thread each inside the library.
    SetMagickResourceLimit(ThreadResource, 1);
  });
}

struct ExceptionDeleter {
  void operator()(ExceptionInfo* e) const { DestroyExceptionInfo(e); }
};
struct ImageInfoDeleter {
  void operator()(ImageInfo* i) const { DestroyImageInfo(i); }
};
struct ImageDeleter {
  void operator()(Image* i) const { DestroyImageList(i); }
};
using ExceptionPtr = std::unique_ptr<ExceptionInfo, ExceptionDeleter>;
using ImageInfoPtr = std::unique_ptr<ImageInfo, ImageInfoDeleter>;
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

QString describe(const char* coder, const ExceptionInfo* e) {
  QString text = QStringLiteral("Cannot read the %1 data").arg(QLatin1String(coder));
  if (e->severity != UndefinedException && e->reason) {
    text += QStringLiteral(": ") + QString::fromLocal8Bit(e->reason);
    if (e->description) text += QStringLiteral(" (") + QString::fromLocal8Bit(e->description) + QLatin1Char(')');
  }
  return text;
}

// Only our coders, and only those the library decodes itself: a coder without its own
// decoder would hand the file to a delegate program.
void checkCoder(const char* coder, ExceptionInfo* e) {
  const bool listed = std::any_of(std::begin(kMagickCoders), std::end(kMagickCoders),
                                  [&](const char* c) { return std::strcmp(c, coder) == 0; });
  if (!listed) throw ImagingError(QStringLiteral("No reader for %1 files").arg(QLatin1String(coder)));
  const MagickInfo* info = GetMagickInfo(coder, e);
  if (!info || !info->decoder || !IsRightsAuthorized(CoderPolicyDomain, ReadPolicyRights, coder))
    throw ImagingError(QStringLiteral("No reader for %1 files in this installation").arg(QLatin1String(coder)));
}

ImageInfoPtr makeInfo(const char* coder) {
  ImageInfoPtr info(AcquireImageInfo());
  if (!info) throw std::bad_alloc();
  std::strncpy(info->magick, coder, MaxTextExtent - 1);
  info->affirm = MagickTrue;  // the named coder, whatever the content looks like
  info->scene = 0;
  info->number_scenes = 1;    // the first image only
  info->filename[0] = '\0';
  return info;
}

double toDpi(double value, ResolutionType units) {
  if (!(value > 0)) return 0;
  return units == PixelsPerCentimeterResolution ? value * 2.54 : value;
}

// The grey value of an exported row decides the bit: the picture is black and white.
void packRow(const uint8_t* grey, int64_t width, uint8_t* row) {
  std::memset(row, 0, size_t((width + 7) / 8));
  for (int64_t x = 0; x < width; ++x)
    if (grey[x] >= 128) row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
}

void exportRows(Image* image, const char* map, int64_t width, int64_t height,
                const std::function<void(int64_t y, const uint8_t*)>& take, size_t channels,
                ExceptionInfo* e) {
  std::vector<uint8_t> buffer(size_t(width) * channels);
  for (int64_t y = 0; y < height; ++y) {
    if (!ExportImagePixels(image, 0, ssize_t(y), size_t(width), 1, map, CharPixel,
                           buffer.data(), e))
      throw ImagingError(QStringLiteral("Cannot read the pixels of row %1").arg(y));
    take(y, buffer.data());
  }
}

void toBitmap(Image* image, const char* coder, TIEBitmap& bitmap, TIOParamsVals& params,
              ExceptionInfo* e) {
  const int64_t width = int64_t(image->columns), height = int64_t(image->rows);
  CodecSupport::CheckImageSize(coder, width, height);
  // CMYK and the other colour spaces are exported as red, green and blue.
  if (image->colorspace != sRGBColorspace && image->colorspace != RGBColorspace &&
      image->colorspace != GRAYColorspace) {
    if (!TransformImageColorspace(image, sRGBColorspace))
      throw ImagingError(describe(coder, e));
  }
  const bool alpha = image->matte != MagickFalse;
  const bool grey = !alpha && IdentifyImageGray(image, e) != UndefinedType;
  const bool bilevel = grey && (image->depth == 1 || (image->storage_class == PseudoClass && image->colors <= 2)) &&
                       IdentifyImageMonochrome(image, e) != MagickFalse;
  if (bilevel) {
    bitmap.AllocateUninitialized(width, height, ie1g);
    exportRows(image, "I", width, height,
               [&](int64_t y, const uint8_t* g) { packRow(g, width, bitmap.Scanline(y)); }, 1, e);
  } else if (grey) {
    bitmap.AllocateUninitialized(width, height, ie8g);
    exportRows(image, "I", width, height,
               [&](int64_t y, const uint8_t* g) { std::memcpy(bitmap.Scanline(y), g, size_t(width)); },
               1, e);
  } else if (alpha) {
    bitmap.AllocateUninitialized(width, height, ie24RGB);
    TIEMask& mask = bitmap.CreateAlphaChannel();
    exportRows(image, "BGRA", width, height,
               [&](int64_t y, const uint8_t* p) {
                 uint8_t* row = bitmap.Scanline(y);
                 uint8_t* m = mask.Scanline(y);
                 for (int64_t x = 0; x < width; ++x) {
                   std::memcpy(row + x * 3, p + x * 4, 3);
                   m[x] = p[x * 4 + 3];
                 }
               },
               4, e);
  } else {
    bitmap.AllocateUninitialized(width, height, ie24RGB);
    exportRows(image, "BGR", width, height,
               [&](int64_t y, const uint8_t* p) { std::memcpy(bitmap.Scanline(y), p, size_t(width) * 3); },
               3, e);
  }
  CodecSupport::SetParamsForBitmap(params, bitmap);
  CodecSupport::SetLoadedResolution(params, toDpi(image->x_resolution, image->units),
                                    toDpi(image->y_resolution, image->units));
}

}  // namespace

void LoadMagickImage(const QByteArray& data, const char* coder, TIEBitmap& bitmap,
                     TIOParamsVals& params) {
  initialiseLibrary();
  ExceptionPtr e(AcquireExceptionInfo());
  if (!e) throw std::bad_alloc();
  checkCoder(coder, e.get());
  if (data.isEmpty()) throw ImagingError(QStringLiteral("The %1 file is empty").arg(QLatin1String(coder)));
  // The size first, from the header alone: nothing is allocated for a picture beyond the caps.
  {
    ImageInfoPtr info = makeInfo(coder);
    info->ping = MagickTrue;  // (PingBlob itself leaks a string a call)
    ImagePtr ping(BlobToImage(info.get(), data.constData(), size_t(data.size()), e.get()));
    if (!ping) throw ImagingError(describe(coder, e.get()));
    CodecSupport::CheckImageSize(coder, int64_t(ping->columns), int64_t(ping->rows));
  }
  ImageInfoPtr info = makeInfo(coder);
  ImagePtr image(BlobToImage(info.get(), data.constData(), size_t(data.size()), e.get()));
  if (!image || e->severity >= ErrorException) throw ImagingError(describe(coder, e.get()));
  // Targa rows may be stored from the bottom: the library reports that as the picture's
  // orientation instead of turning the rows.
  if (image->orientation != UndefinedOrientation && image->orientation != TopLeftOrientation) {
    ImagePtr turned(AutoOrientImage(image.get(), image->orientation, e.get()));
    if (!turned) throw ImagingError(describe(coder, e.get()));
    image = std::move(turned);
  }
  TIEBitmap loaded;
  toBitmap(image.get(), coder, loaded, params, e.get());
  bitmap = std::move(loaded);
}

void LoadMagickFile(const QString& fileName, const char* coder, TIEBitmap& bitmap,
                    TIOParamsVals& params) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly))
    throw ImagingError(QStringLiteral("Cannot open \"%1\"").arg(fileName));
  if (file.size() > kMagickMaxFileBytes)
    throw ImagingError(QStringLiteral("The file \"%1\" is too large").arg(fileName));
  const QByteArray data = file.readAll();
  LoadMagickImage(data, coder, bitmap, params);
}
