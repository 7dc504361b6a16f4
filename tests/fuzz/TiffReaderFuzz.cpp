// libFuzzer target: the TIFF reader, the page copy and the multipage handler on any bytes.
#include "acquisition/tiff/TIETIFFHandler.h"
#include "acquisition/tiff/TiffReader.h"
#include "foundation/Exception.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <cstdint>

// All readers share the stream s, so each call has to cope with the position the one before it
// left behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
  MemoryByteStream s(bytes);
  IsTIFFStream(s);
  IsCameraRawTIFFStream(s);
  IsHDPhotoStream(s);
  const int pages = GetTiffPageCount(s);
  // The count comes from the input, so at most three pages are decoded; a count of 0 or less skips
  // the loop.
  for (int page = 0; page < std::min(pages, 3); ++page) {
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.TiffPageIndex = page;
    ProgressRecord progress;
    try {
      // A page that throws is given up and the next one still runs, with a new bitmap, params and
      // progress.
      LoadTiffImage(&bitmap, s, nullptr, nullptr, false, false, false, false, nullptr, false,
                    progress, &params);
    } catch (const Exception&) {
    }
  }
  MemoryByteStream copy;
  // This runs even when the count above was 0, and outside any try block, so an exception here
  // would end the run as a crash.
  CopyTiffPage(s, 0, copy);
  // The same pages through one walk of the chain.
  TTiffPageReader reader(s);
  for (int page = 0; page < std::min(reader.PageCount(), 3); ++page) {
    TIEBitmap bitmap;
    TIOParamsVals params;
    params.TiffPageIndex = page;
    ProgressRecord progress;
    try {
      reader.LoadPage(&bitmap, nullptr, false, false, nullptr, false, progress, &params);
    } catch (const Exception&) {
    }
    MemoryByteStream one;
    // The copy is tried even when LoadPage has just thrown for the same page.
    reader.CopyPage(page, one);
  }
  try {
    TIETIFFHandler handler;
    if (handler.LoadFromStream(s)) {
      MemoryByteStream out;
      handler.SaveToStream(out);
    }
  } catch (const Exception&) {
  }
  return 0;
}
