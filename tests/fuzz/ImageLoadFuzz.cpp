// Loads arbitrary bytes with the BMP, JPEG and PNG readers, and with one of the other
// readers of the image import (DICOM, WMF, EMF, Canon raw, Qt's, MagickCore's coders, PCX,
// DCX, Photoshop, the raw fax decoder) picked by the first byte; whatever loads is turned, shrunk, thresholded and written again, which must
// not fail.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/ImagingError.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/PcxCodec.h"
#include "platform/imaging/PngCodec.h"
#include "platform/imaging/PsdCodec.h"
#include "platform/imaging/dicom/DicomReader.h"
#include "platform/imaging/emf/EmfReader.h"
#include "platform/imaging/raw/CrwReader.h"
#include "platform/imaging/wmf/WmfReader.h"
#include "platform/imaging/magick/MagickReader.h"
#include "platform/imaging/qt/QtImageReader.h"
#include "acquisition/tiff/RawFax.h"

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
  // JPEG holds at most 65500 pixels a side; the writer refuses wider pictures on purpose.
  if (loaded.Width() <= 65500 && loaded.Height() <= 65500) SaveJpegImage(out, loaded, params);
}
}  // namespace

void checkLoaded(const TIEBitmap& bmp) {
  if (bmp.IsEmpty() || bmp.Width() > 65535 || bmp.Height() > 65535 ||
      bmp.Width() * bmp.Height() > (int64_t(1) << 28)) {
    std::fprintf(stderr, "loader returned a bitmap outside the limits\n");
    std::abort();
  }
  if (bmp.Width() * bmp.Height() <= (int64_t(1) << 20)) exercise(bmp);
}

// The other readers: byte 0 picks one, the rest is the file. The readers of their own
// library come first, so that the seeds' bytes 0 to 3 keep reaching them as lists grow.
void otherReader(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  using ByteLoader = void (*)(const QByteArray&, TIEBitmap&, TIOParamsVals&);
  static const ByteLoader libraryReaders[] = {LoadDicomImage, LoadWmfImage, LoadEmfImage, LoadCrwImage};
  static const char* const qtFormats[] = {"ico", "cur", "wbmp"};
  static const ByteLoader ownReaders[] = {
      LoadPcxImage, LoadDcxImage, LoadPsdImage,
      [](const QByteArray& b, TIEBitmap& m, TIOParamsVals& p) { LoadRawFaxImage(b, 196, m, p); }};
  const int own = int(std::size(libraryReaders));
  const int magickEnd = int(own + std::size(qtFormats) + std::size(kMagickCoders));
  const int n = magickEnd + int(std::size(ownReaders));
  const int pick = data[0] % n;
  TIEBitmap bmp;
  TIOParamsVals params;
  try {
    if (pick < own)
      libraryReaders[pick](bytes, bmp, params);
    else if (pick < own + int(std::size(qtFormats)))
      LoadQtImage(bytes, qtFormats[pick - own], bmp, params);
    else if (pick < magickEnd)
      LoadMagickImage(bytes, kMagickCoders[pick - own - std::size(qtFormats)], bmp, params);
    else
      ownReaders[pick - magickEnd](bytes, bmp, params);
  } catch (const ImagingError&) {
    return;
  } catch (const std::bad_alloc&) {
    return;
  }
  checkLoaded(bmp);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  otherReader(data, size);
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
