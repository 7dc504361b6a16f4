#include "platform/imaging/magick/MagickReader.h"

#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/magick/Jpeg2000Layout.h"

#include <QFile>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <magick/MagickCore.h>

namespace {

std::atomic<int64_t> readTimeLimitMs{120000};

// The library ends the process on a fatal report (a resource limit, an allocation that
// failed) unless its handler does not return. Ours jumps back to the call that reached the
// library on this thread, and the fatal report becomes that read's error. What the library
// held for the abandoned read is given up.
struct FatalGuard {
  std::jmp_buf jump;
  char text[512] = {};
};
thread_local FatalGuard* activeGuard = nullptr;

void onFatalReport(const ExceptionType, const char* reason, const char* description) {
  FatalGuard* guard = activeGuard;
  if (!guard) return;
  std::snprintf(guard->text, sizeof guard->text, "%s%s%s%s", reason ? reason : "fatal error",
                description ? " (" : "", description ? description : "", description ? ")" : "");
  std::longjmp(guard->jump, 1);
}

// Runs library calls; false when the library made a fatal report inside them. The calls
// must leave no C++ object to destroy: the report jumps straight back here.
template <class Calls>
[[gnu::noinline]] bool underFatalGuard(FatalGuard& guard, Calls&& calls) {
  FatalGuard* const outer = activeGuard;
  if (setjmp(guard.jump) != 0) {
    activeGuard = outer;
    return false;
  }
  activeGuard = &guard;
  calls();
  activeGuard = outer;
  return true;
}

// The program's limits, set once. The system's policy file may hold lower ones (Debian's
// allows 16384 pixels a side); the library keeps the lower of the two.
void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] {
    SetFatalErrorHandler(onFatalReport);
    MagickCoreGenesis(nullptr, MagickFalse);
    SetMagickResourceLimit(WidthResource, MagickSizeType(CodecSupport::kMaxSide));
    SetMagickResourceLimit(HeightResource, MagickSizeType(CodecSupport::kMaxSide));
    SetMagickResourceLimit(AreaResource, MagickSizeType(CodecSupport::kMaxPixels));
    SetMagickResourceLimit(ListLengthResource, 64);
    SetMagickResourceLimit(MemoryResource, MagickSizeType(3) << 30);
    SetMagickResourceLimit(MapResource, MagickSizeType(3) << 30);
    // No time limit here: the library counts it from the process's first read and then ends
    // the process. Each read has its own deadline instead (ReadContext).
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

// One read: its deadline, watched through the library's progress reports, and the guard
// against the library's fatal reports.
struct ReadContext {
  const char* coder;
  std::chrono::steady_clock::time_point deadline;
  bool late = false;
  FatalGuard guard;

  // Runs library calls; a fatal report inside them, or the deadline passed, is the read's
  // error. A coder stopped by its progress report may return a part of the picture as if
  // whole, so "late" alone refuses the result; a coder that reports no progress is judged
  // by the clock when it ends.
  template <class Calls>
  void run(Calls&& calls) {
    const bool finished = underFatalGuard(guard, calls);
    check(finished);
  }
  void check(bool finished) const {
    if (!finished)
      throw ImagingError(QStringLiteral("Cannot read the %1 data: %2")
                             .arg(QLatin1String(coder), QString::fromLocal8Bit(guard.text)));
    if (late || std::chrono::steady_clock::now() >= deadline)
      throw ImagingError(QStringLiteral("Cannot read the %1 data: the time limit of one picture ran out")
                             .arg(QLatin1String(coder)));
  }
};

MagickBooleanType onProgress(const char*, const MagickOffsetType, const MagickSizeType, void* data) {
  auto* read = static_cast<ReadContext*>(data);
  if (std::chrono::steady_clock::now() < read->deadline) return MagickTrue;
  read->late = true;
  return MagickFalse;
}

// Only our coders, and only those the library decodes itself: a coder without its own
// decoder would hand the file to a delegate program.
void checkCoder(const char* coder, ExceptionInfo* e, ReadContext& read) {
  const bool listed = std::any_of(std::begin(kMagickCoders), std::end(kMagickCoders),
                                  [&](const char* c) { return std::strcmp(c, coder) == 0; });
  if (!listed) throw ImagingError(QStringLiteral("No reader for %1 files").arg(QLatin1String(coder)));
  bool usable = false;
  read.run([&] {
    // Finding the coder may load its module.
    const MagickInfo* info = GetMagickInfo(coder, e);
    usable = info && info->decoder && IsRightsAuthorized(CoderPolicyDomain, ReadPolicyRights, coder);
  });
  if (!usable)
    throw ImagingError(QStringLiteral("No reader for %1 files in this installation").arg(QLatin1String(coder)));
}

ImageInfoPtr makeInfo(const char* coder, ReadContext& read) {
  ImageInfoPtr info(AcquireImageInfo());
  if (!info) throw std::bad_alloc();
  SetImageInfoProgressMonitor(info.get(), onProgress, &read);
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
                ExceptionInfo* e, ReadContext& read) {
  std::vector<uint8_t> buffer(size_t(width) * channels);
  uint8_t* const pixels = buffer.data();
  for (int64_t y = 0; y < height; ++y) {
    MagickBooleanType exported = MagickFalse;
    read.run([&] {
      exported = ExportImagePixels(image, 0, ssize_t(y), size_t(width), 1, map, CharPixel, pixels, e);
    });
    if (!exported)
      throw ImagingError(QStringLiteral("Cannot read the pixels of row %1").arg(y));
    take(y, buffer.data());
  }
}

// What the library does not check before reading: a Targa pixel depth that no Targa
// picture has, JPEG 2000 tiles without data.
void checkLayout(const QByteArray& data, const char* coder) {
  if (std::strcmp(coder, "TGA") == 0 && data.size() >= 18) {
    const int depth = uint8_t(data[16]);
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
      throw ImagingError(QStringLiteral("The Targa file declares a pixel depth of %1 bits").arg(depth));
  } else if (std::strcmp(coder, "JP2") == 0 || std::strcmp(coder, "J2K") == 0) {
    CheckJpeg2000Tiles(data, std::strcmp(coder, "JP2") == 0);
  }
}

void toBitmap(Image* image, const char* coder, TIEBitmap& bitmap, TIOParamsVals& params,
              ExceptionInfo* e, ReadContext& read) {
  const int64_t width = int64_t(image->columns), height = int64_t(image->rows);
  CodecSupport::CheckImageSize(coder, width, height);
  // CMYK and the other colour spaces are exported as red, green and blue.
  if (image->colorspace != sRGBColorspace && image->colorspace != RGBColorspace &&
      image->colorspace != GRAYColorspace) {
    MagickBooleanType turned = MagickFalse;
    read.run([&] { turned = TransformImageColorspace(image, sRGBColorspace); });
    if (!turned) throw ImagingError(describe(coder, e));
  }
  const bool alpha = image->matte != MagickFalse;
  bool grey = false, bilevel = false;
  read.run([&] {
    grey = !alpha && IdentifyImageGray(image, e) != UndefinedType;
    bilevel = grey && (image->depth == 1 || (image->storage_class == PseudoClass && image->colors <= 2)) &&
              IdentifyImageMonochrome(image, e) != MagickFalse;
  });
  if (bilevel) {
    bitmap.AllocateUninitialized(width, height, ie1g);
    exportRows(image, "I", width, height,
               [&](int64_t y, const uint8_t* g) { packRow(g, width, bitmap.Scanline(y)); }, 1, e, read);
  } else if (grey) {
    bitmap.AllocateUninitialized(width, height, ie8g);
    exportRows(image, "I", width, height,
               [&](int64_t y, const uint8_t* g) { std::memcpy(bitmap.Scanline(y), g, size_t(width)); },
               1, e, read);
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
               4, e, read);
  } else {
    bitmap.AllocateUninitialized(width, height, ie24RGB);
    exportRows(image, "BGR", width, height,
               [&](int64_t y, const uint8_t* p) { std::memcpy(bitmap.Scanline(y), p, size_t(width) * 3); },
               3, e, read);
  }
  CodecSupport::SetParamsForBitmap(params, bitmap);
  CodecSupport::SetLoadedResolution(params, toDpi(image->x_resolution, image->units),
                                    toDpi(image->y_resolution, image->units));
}

}  // namespace

void SetMagickReadTimeLimit(std::chrono::milliseconds limit) {
  readTimeLimitMs = limit.count();
}

void LoadMagickImage(const QByteArray& data, const char* coder, TIEBitmap& bitmap,
                     TIOParamsVals& params) {
  initialiseLibrary();
  ExceptionPtr e(AcquireExceptionInfo());
  if (!e) throw std::bad_alloc();
  ReadContext read{coder, std::chrono::steady_clock::time_point::max(), false, {}};
  checkCoder(coder, e.get(), read);
  if (data.isEmpty()) throw ImagingError(QStringLiteral("The %1 file is empty").arg(QLatin1String(coder)));
  checkLayout(data, coder);
  read.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readTimeLimitMs.load());
  // The size first, from the header alone: nothing is allocated for a picture beyond the caps.
  {
    ImageInfoPtr info = makeInfo(coder, read);
    info->ping = MagickTrue;  // (PingBlob itself leaks a string a call)
    Image* pinged = nullptr;
    const bool finished = underFatalGuard(read.guard, [&] {
      pinged = BlobToImage(info.get(), data.constData(), size_t(data.size()), e.get());
    });
    ImagePtr ping(pinged);
    read.check(finished);
    if (!ping) throw ImagingError(describe(coder, e.get()));
    CodecSupport::CheckImageSize(coder, int64_t(ping->columns), int64_t(ping->rows));
  }
  ImageInfoPtr info = makeInfo(coder, read);
  Image* decoded = nullptr;
  bool finished = underFatalGuard(read.guard, [&] {
    decoded = BlobToImage(info.get(), data.constData(), size_t(data.size()), e.get());
  });
  ImagePtr image(decoded);
  read.check(finished);
  if (!image || e->severity >= ErrorException) throw ImagingError(describe(coder, e.get()));
  // Targa rows may be stored from the bottom: the library reports that as the picture's
  // orientation instead of turning the rows.
  if (image->orientation != UndefinedOrientation && image->orientation != TopLeftOrientation) {
    Image* oriented = nullptr;
    finished = underFatalGuard(read.guard, [&] {
      oriented = AutoOrientImage(image.get(), image->orientation, e.get());
    });
    ImagePtr turned(oriented);
    read.check(finished);
    if (!turned) throw ImagingError(describe(coder, e.get()));
    image = std::move(turned);
  }
  TIEBitmap loaded;
  toBitmap(image.get(), coder, loaded, params, e.get(), read);
  // The library reads no resolution box of a JP2 file.
  if (std::strcmp(coder, "JP2") == 0) {
    const Jpeg2000Resolution resolution = ReadJpeg2000Resolution(data);
    if (resolution.dpiX > 0) CodecSupport::SetLoadedResolution(params, resolution.dpiX, resolution.dpiY);
  }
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
