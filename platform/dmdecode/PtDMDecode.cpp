// The DataMatrix decoder library: loads a BMP, JPEG or PNG page with the imaging codecs,
// turns it into 8-bit grey, finds the places that may hold a symbol (SymbolLocator) and
// reads the symbols there with libdmtx.
//
// Each call owns its decode objects and its buffers, so several threads may decode at
// once. No exception leaves an entry point: load failures answer 3, decoder or memory
// failures 4.
#include "platform/dmdecode/PtDMDecode.h"
#include "platform/dmdecode/SymbolLocator.h"

#include "platform/imaging/BmpCodec.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/JpegCodec.h"
#include "platform/imaging/PngCodec.h"
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QFile>
#include <QString>

#include <dmtx.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

// Time allowed to scan one page; symbols found before it runs out are kept.
constexpr long kScanLimitMs = 5000;
// Places from this many pixels on are scanned at half size.
constexpr int64_t kHalfSizeFromArea = 1500 * 1500;

enum class ImageKind { Bmp, Jpeg, Png, Other };

// The kind by the file's first bytes, so a misnamed file still reads.
ImageKind SniffKind(const char* fileName) {
  std::ifstream in(fileName, std::ios::binary);
  unsigned char head[8] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  const std::streamsize got = in.gcount();
  if (got >= 2 && head[0] == 'B' && head[1] == 'M') return ImageKind::Bmp;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ImageKind::Jpeg;
  if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return ImageKind::Png;
  return ImageKind::Other;
}

// Tightly packed 8-bit grey rows, top row first, as libdmtx wants them.
struct GreyPage {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> pixels;
  bool blackAndWhite = false;  // a one-bit page: every pixel 0 or 255 already
};

// A one-bit row as 0 and 255, eight pixels a byte at a time (set bits are white).
void ExpandOneBitRow(const uint8_t* bits, int width, unsigned char* out) {
  static const auto table = [] {
    std::array<std::array<unsigned char, 8>, 256> t{};
    for (int b = 0; b < 256; ++b)
      for (int k = 0; k < 8; ++k) t[size_t(b)][size_t(k)] = (b & (0x80 >> k)) ? 255 : 0;
    return t;
  }();
  const int whole = width / 8;
  for (int i = 0; i < whole; ++i) std::memcpy(out + 8 * i, table[bits[i]].data(), 8);
  for (int x = whole * 8; x < width; ++x) out[x] = (bits[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
}

// Loads the page; false when it cannot be read.
bool LoadGrey(const char* fileName, GreyPage& page) {
  const ImageKind kind = SniffKind(fileName);
  if (kind == ImageKind::Other) return false;
  try {
    const QString name = QFile::decodeName(QByteArray(fileName));
    TIEBitmap bitmap;
    TIOParamsVals params;
    switch (kind) {
      case ImageKind::Bmp: LoadBmpFile(name, bitmap, params); break;
      case ImageKind::Jpeg: LoadJpegFile(name, bitmap, params); break;
      case ImageKind::Png: LoadPngFile(name, bitmap, params); break;
      case ImageKind::Other: return false;
    }
    if (bitmap.IsEmpty() || bitmap.Width() > INT32_MAX / 4 || bitmap.Height() > INT32_MAX / 4)
      return false;
    page.width = int(bitmap.Width());
    page.height = int(bitmap.Height());
    page.pixels.resize(size_t(page.width) * size_t(page.height));
    page.blackAndWhite = bitmap.PixelFormat() == ie1g;
    for (int y = 0; y < page.height; ++y) {
      unsigned char* row = page.pixels.data() + size_t(y) * size_t(page.width);
      if (page.blackAndWhite)
        ExpandOneBitRow(bitmap.Scanline(y), page.width, row);
      else
        RowToGray(bitmap, y, row);
    }
    return true;
  } catch (...) {
    return false;
  }
}

struct FoundSymbol {
  int32_t corners[8];
  std::string text;
};

// Owners of the libdmtx objects of one call.
struct ImageOwner {
  DmtxImage* p = nullptr;
  ~ImageOwner() { if (p) dmtxImageDestroy(&p); }
};
struct DecodeOwner {
  DmtxDecode* p = nullptr;
  ~DecodeOwner() { if (p) dmtxDecodeDestroy(&p); }
};
struct RegionOwner {
  DmtxRegion* p = nullptr;
  ~RegionOwner() { if (p) dmtxRegionDestroy(&p); }
};
struct MessageOwner {
  DmtxMessage* p = nullptr;
  ~MessageOwner() { if (p) dmtxMessageDestroy(&p); }
};

int32_t ToPixel(double v) { return int32_t(std::nearbyint(v)); }

// One libdmtx decoder over the whole page at one shrink; regions are scanned one at a
// time through its scan limits, so its memory of visited pixels and found symbols is
// shared by all of them.
class PageDecoder {
public:
  PageDecoder(GreyPage& page, int shrink) : page_(page), shrink_(shrink) {}
  bool Ready() {
    if (decode_.p) return true;
    image_.p = dmtxImageCreate(page_.pixels.data(), page_.width, page_.height, DmtxPack8bppK);
    if (!image_.p) return false;
    decode_.p = dmtxDecodeCreate(image_.p, shrink_);
    return decode_.p != nullptr;
  }

  // Scans the region (page coordinates, origin at the top left) until its end or the time
  // limit; false when the time ran out.
  bool Scan(const dmdecode::Box& box, DmtxTime* limit, std::vector<FoundSymbol>& found) {
    // libdmtx counts rows from the bottom. The limits are set widest first, so that no
    // intermediate pair is empty.
    const int x0 = box.x0, x1 = box.x1;
    const int y0 = page_.height - 1 - box.y1, y1 = page_.height - 1 - box.y0;
    dmtxDecodeSetProp(decode_.p, DmtxPropXmin, 0);
    dmtxDecodeSetProp(decode_.p, DmtxPropXmax, page_.width - 1);
    dmtxDecodeSetProp(decode_.p, DmtxPropYmin, 0);
    dmtxDecodeSetProp(decode_.p, DmtxPropYmax, page_.height - 1);
    if (dmtxDecodeSetProp(decode_.p, DmtxPropXmin, x0) != DmtxPass ||
        dmtxDecodeSetProp(decode_.p, DmtxPropXmax, x1) != DmtxPass ||
        dmtxDecodeSetProp(decode_.p, DmtxPropYmin, y0) != DmtxPass ||
        dmtxDecodeSetProp(decode_.p, DmtxPropYmax, y1) != DmtxPass)
      return true;
    for (;;) {
      RegionOwner region;
      region.p = dmtxRegionFindNext(decode_.p, limit);
      if (!region.p) return !dmtxTimeExceeded(*limit);
      MessageOwner message;
      message.p = dmtxDecodeMatrixRegion(decode_.p, region.p, DmtxUndefined);
      if (!message.p) continue;
      FoundSymbol symbol;
      const size_t length = std::min(size_t(std::max(message.p->outputIdx, 0)), message.p->outputSize);
      symbol.text.assign(reinterpret_cast<const char*>(message.p->output), length);
      static const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int i = 0; i < 4; ++i) {
        DmtxVector2 v{unit[i][0], unit[i][1]};
        dmtxMatrix3VMultiplyBy(&v, region.p->fit2raw);
        symbol.corners[2 * i] = ToPixel(v.X * shrink_);
        symbol.corners[2 * i + 1] = ToPixel(page_.height - 1 - v.Y * shrink_);
      }
      // Boxes may overlap: a symbol is reported once.
      const bool known = std::any_of(found.begin(), found.end(), [&](const FoundSymbol& f) {
        if (f.text != symbol.text) return false;
        for (int k = 0; k < 8; ++k)
          if (std::abs(f.corners[k] - symbol.corners[k]) > 8) return false;
        return true;
      });
      if (!known) found.push_back(std::move(symbol));
    }
  }

private:
  GreyPage& page_;
  int shrink_;
  ImageOwner image_;
  DecodeOwner decode_;
};

// Finds the symbols in the places the locator names, at full size; very large places
// (a photograph, a block of dense print) at half size, as the whole page once was.
bool FindSymbols(GreyPage& page, std::vector<FoundSymbol>& found) {
  const std::vector<dmdecode::Box> boxes =
      dmdecode::LocateSymbolCandidates(dmdecode::GreyView{page.pixels.data(), page.width, page.height});
  if (boxes.empty()) return true;
  // libdmtx reads black and white: on grey, colour and JPEG pages it otherwise follows every
  // faint edge of the paper's grain and the compression's ripples around the modules (a
  // second on one symbol of a JPEG page, against milliseconds on its one-bit copy).
  if (!page.blackAndWhite) {
    const int threshold = dmdecode::InkThreshold(dmdecode::GreyView{page.pixels.data(), page.width, page.height});
    for (unsigned char& p : page.pixels) p = p < threshold ? 0 : 255;
  }
  PageDecoder full(page, 1), half(page, 2);
  DmtxTime limit = dmtxTimeAdd(dmtxTimeNow(), kScanLimitMs);
  for (const dmdecode::Box& box : boxes) {
    PageDecoder& decoder = int64_t(box.Width()) * box.Height() >= kHalfSizeFromArea ? half : full;
    if (!decoder.Ready()) return false;
    if (!decoder.Scan(box, &limit, found)) break;  // out of time: keep what was found
  }
  return true;
}

void FreeEntries(TDMDecodeResults* results) {
  if (results->Entries) {
    for (int32_t i = 0; i < results->Count; ++i)
      std::free(const_cast<char*>(results->Entries[i].Text));
    std::free(results->Entries);
  }
  results->Entries = nullptr;
  results->Count = 0;
}

// Moves the symbols into library-owned memory; false when memory runs out.
bool StoreResults(const std::vector<FoundSymbol>& found, TDMDecodeResults* results) {
  if (found.empty()) return true;
  auto* entries = static_cast<TDMDecodeEntry*>(std::calloc(found.size(), sizeof(TDMDecodeEntry)));
  if (!entries) return false;
  results->Entries = entries;
  for (size_t i = 0; i < found.size(); ++i) {
    char* text = static_cast<char*>(std::malloc(found[i].text.size() + 1));
    if (!text) {
      FreeEntries(results);
      return false;
    }
    std::memcpy(text, found[i].text.data(), found[i].text.size());
    text[found[i].text.size()] = '\0';
    std::memcpy(entries[i].Corners, found[i].corners, sizeof entries[i].Corners);
    entries[i].Text = text;
    results->Count = int32_t(i + 1);
  }
  return true;
}

}  // namespace

extern "C" int32_t PtDMDecodeInit(TDMDecodeResults* results) {
  if (!results) return 0;
  results->Entries = nullptr;
  results->Count = 0;
  return 1;
}

extern "C" int32_t PtDMDecodeFromFile(const char* fileName, const TDMDecodeOptions* /*options*/,
                                      TDMDecodeResults* results) {
  if (!results) return PtDMDecodeDecoderFailure;
  try {
    // The record comes from PtDMDecodeInit or PtDMDecodeFree: it holds nothing to release.
    results->Entries = nullptr;
    results->Count = 0;
    if (!fileName || !*fileName) return PtDMDecodeFileMissing;
    struct stat info;
    if (stat(fileName, &info) != 0 || !S_ISREG(info.st_mode)) return PtDMDecodeFileMissing;

    GreyPage page;
    if (!LoadGrey(fileName, page)) return PtDMDecodeUnreadableImage;
    std::vector<FoundSymbol> found;
    if (!FindSymbols(page, found)) return PtDMDecodeDecoderFailure;
    if (!StoreResults(found, results)) return PtDMDecodeDecoderFailure;
    return PtDMDecodeSuccess;
  } catch (...) {
    return PtDMDecodeDecoderFailure;
  }
}

extern "C" int32_t PtDMDecodeFree(TDMDecodeResults* results) {
  if (!results) return 0;
  FreeEntries(results);
  return 1;
}
