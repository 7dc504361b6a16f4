// The DataMatrix decoder library: loads a BMP, JPEG or PNG page with the imaging codecs and
// turns it into 8-bit grey (or takes the grey page of a caller that has loaded it), finds
// the places that may hold a symbol (SymbolLocator) and reads the symbols there with libdmtx.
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
#include <time.h>

namespace {

// The safety net of one candidate, in processor time of the calling thread: what libdmtx
// spends there beyond this is cut short, and the other candidates are still scanned.
// Wall-clock time would find less on a loaded machine.
constexpr int64_t kCandidateCpuNs = 50'000'000;
// libdmtx's own limit is wall-clock: it only decides how often the processor time is looked at.
constexpr long kSliceMs = 10;

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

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

// Tightly packed 8-bit grey rows, top row first, as libdmtx wants them: loaded here, or
// the caller's.
struct GreyPage {
  int width = 0;
  int height = 0;
  const unsigned char* pixels = nullptr;
  std::vector<unsigned char> storage;  // the pixels when this library loaded the file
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
    page.storage.resize(size_t(page.width) * size_t(page.height));
    page.pixels = page.storage.data();
    page.blackAndWhite = bitmap.PixelFormat() == ie1g;
    for (int y = 0; y < page.height; ++y) {
      unsigned char* row = page.storage.data() + size_t(y) * size_t(page.width);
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

// A symbol that forms a candidate of side S has modules of at least S / 144 (the largest
// square symbol) and is crossed by lines S / 8 apart (a 10-module symbol has 8 modules inside
// its quiet zone); so libdmtx may look at the candidate shrunk and along lines that far
// apart, which bounds its work by the candidate's size, not by what surrounds it.
int ShrinkFor(const dmdecode::Candidate& c) {
  // Modules of two and a half pixels or more after the shrink; and the box stays at least
  // 16 wide.
  const int byModules = c.longSide * 2 / (144 * 5);
  const int byBox = std::min(c.box.Width(), c.box.Height()) / 16;
  return std::clamp(std::min(byModules, byBox), 1, 8);
}

int ScanGapFor(const dmdecode::Candidate& c) { return std::max(2, c.shortSide / 8); }

// Scans one candidate: its box copied out of the page in black and white (libdmtx reads
// black and white: on grey, colour and JPEG pages it otherwise follows every faint edge of
// the paper's grain and the compression's ripples around the modules), so that libdmtx's
// memory and the edges it follows stay within the box. threshold < 0: the page is one-bit.
bool ScanCandidate(const GreyPage& page, int threshold, const dmdecode::Candidate& c, std::vector<FoundSymbol>& found) {
  const dmdecode::Box& box = c.box;
  const int width = box.Width(), height = box.Height();
  std::vector<unsigned char> pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) {
    const unsigned char* in = page.pixels + size_t(box.y0 + y) * size_t(page.width) + size_t(box.x0);
    unsigned char* out = pixels.data() + size_t(y) * size_t(width);
    if (threshold < 0)
      std::memcpy(out, in, size_t(width));
    else
      for (int x = 0; x < width; ++x) out[x] = in[x] < threshold ? 0 : 255;
  }
  const int shrink = ShrinkFor(c);
  ImageOwner image;
  image.p = dmtxImageCreate(pixels.data(), width, height, DmtxPack8bppK);
  if (!image.p) return false;
  DecodeOwner decode;
  decode.p = dmtxDecodeCreate(image.p, shrink);
  if (!decode.p) return false;
  dmtxDecodeSetProp(decode.p, DmtxPropScanGap, ScanGapFor(c));
  // No edge of the symbol is longer than the shape's long side, nor shorter than half its
  // short side (turned by an eighth, a square's side is 0.7 of its outline's): libdmtx
  // stops following an edge beyond that.
  dmtxDecodeSetProp(decode.p, DmtxPropEdgeMax, c.longSide + 8);
  dmtxDecodeSetProp(decode.p, DmtxPropEdgeMin, std::max(8, c.shortSide / 2));

  const int64_t start = ThreadCpuNs();
  for (;;) {
    RegionOwner region;
    DmtxTime slice = dmtxTimeAdd(dmtxTimeNow(), kSliceMs);
    region.p = dmtxRegionFindNext(decode.p, &slice);
    if (!region.p) {
      // libdmtx keeps its place in the scan: after a slice that ran out it goes on from there.
      if (!dmtxTimeExceeded(slice)) return true;
      if (ThreadCpuNs() - start > kCandidateCpuNs) return true;
      continue;
    }
    MessageOwner message;
    message.p = dmtxDecodeMatrixRegion(decode.p, region.p, DmtxUndefined);
    if (message.p) {
      FoundSymbol symbol;
      const size_t length = std::min(size_t(std::max(message.p->outputIdx, 0)), message.p->outputSize);
      symbol.text.assign(reinterpret_cast<const char*>(message.p->output), length);
      // libdmtx counts rows from the bottom of the box.
      static const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
      for (int i = 0; i < 4; ++i) {
        DmtxVector2 v{unit[i][0], unit[i][1]};
        dmtxMatrix3VMultiplyBy(&v, region.p->fit2raw);
        symbol.corners[2 * i] = box.x0 + ToPixel(v.X * shrink);
        symbol.corners[2 * i + 1] = box.y0 + ToPixel(height - 1 - v.Y * shrink);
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
    if (ThreadCpuNs() - start > kCandidateCpuNs) return true;
  }
}

// The symbols in the places the locator names. The smallest candidates are scanned first
// (a symbol's own shape is small; a photograph or a block of dense print is large and costs
// most), each within its own safety net; the symbols are then given in the order a scan of
// the whole page would reach them: by the first candidate, in the locator's order, that
// holds the symbol's centre.
bool FindSymbols(const GreyPage& page, std::vector<FoundSymbol>& found) {
  const dmdecode::GreyView view{page.pixels, page.width, page.height};
  const std::vector<dmdecode::Candidate> candidates = dmdecode::LocateSymbolCandidates(view);
  if (candidates.empty()) return true;
  const int threshold = page.blackAndWhite ? -1 : dmdecode::InkThreshold(view);
  std::vector<size_t> bySize(candidates.size());
  for (size_t i = 0; i < bySize.size(); ++i) bySize[i] = i;
  std::stable_sort(bySize.begin(), bySize.end(), [&](size_t a, size_t b) {
    return int64_t(candidates[a].box.Width()) * candidates[a].box.Height() <
           int64_t(candidates[b].box.Width()) * candidates[b].box.Height();
  });
  for (size_t i : bySize) {
    if (!ScanCandidate(page, threshold, candidates[i], found)) return false;
  }
  const auto rankOf = [&](const FoundSymbol& s) {
    int x = 0, y = 0;
    for (int k = 0; k < 4; ++k) {
      x += s.corners[2 * k];
      y += s.corners[2 * k + 1];
    }
    x /= 4;
    y /= 4;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const dmdecode::Box& b = candidates[i].box;
      if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1) return i;
    }
    return candidates.size();
  };
  std::vector<std::pair<size_t, size_t>> order;  // rank, place in found
  for (size_t i = 0; i < found.size(); ++i) order.emplace_back(rankOf(found[i]), i);
  std::stable_sort(order.begin(), order.end());
  std::vector<FoundSymbol> sorted;
  for (const auto& o : order) sorted.push_back(std::move(found[o.second]));
  found = std::move(sorted);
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

extern "C" int32_t PtDMDecodeFromGrey(const unsigned char* pixels, int32_t width, int32_t height, int32_t oneBit,
                                      const TDMDecodeOptions* /*options*/, TDMDecodeResults* results) {
  if (!results) return PtDMDecodeDecoderFailure;
  try {
    results->Entries = nullptr;
    results->Count = 0;
    if (!pixels || width < 1 || height < 1 || width > INT32_MAX / 4 || height > INT32_MAX / 4)
      return PtDMDecodeUnreadableImage;
    GreyPage page;
    page.width = width;
    page.height = height;
    page.pixels = pixels;
    page.blackAndWhite = oneBit != 0;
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
