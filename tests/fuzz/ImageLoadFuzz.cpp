// Loads arbitrary bytes with the BMP, JPEG and PNG readers; whatever loads is turned,
// shrunk, thresholded and written again, which must not fail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/PngCodec.h"

namespace {
using Loader = void (*)(ByteStream&, TIEBitmap&, TIOParamsVals&);

void exercise(const TIEBitmap& loaded) {
  TIEBitmap bmp = loaded;
  Rotate(bmp, 90);
  Resample(bmp, 7, 5, rfBicubic);
  TIEBitmap bw = loaded;
  ConvertToBWThreshold(bw);
  TIEBitmap merged = loaded;
  MergeOntoWhite(merged);
  GetDominantColor(loaded);
  TIOParamsVals params;
  MemoryByteStream out;
  SaveBmpImage(out, loaded, params);
  SavePngImage(out, loaded, params);
  SaveJpegImage(out, loaded, params);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  for (Loader load : {LoadBmpImage, LoadJpegImage, LoadPngImage}) {
    MemoryByteStream stream(bytes);
    TIEBitmap bmp;
    TIOParamsVals params;
    try {
      load(stream, bmp, params);
    } catch (const ImagingError&) {
      continue;  // refused with a clear error: fine
    } catch (const std::bad_alloc&) {
      continue;
    }
    if (bmp.IsEmpty() || bmp.Width() > 65535 || bmp.Height() > 65535) {
      std::fprintf(stderr, "loader returned a bitmap outside the limits\n");
      std::abort();
    }
    // Large pictures only slow the search down; the operations see plenty of small ones.
    if (bmp.Width() * bmp.Height() <= (int64_t(1) << 20)) exercise(bmp);  // failures escape
  }
  return 0;
}
