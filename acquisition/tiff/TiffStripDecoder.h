#pragma once
// Decodes the image data of one TIFF page into a bitmap: strips, tiles or old-style JPEG,
// every compression the reader knows, then each row converted: one-bit rows for bilevel
// pages (a set bit is white), blue-green-red rows for everything else, alpha into the
// mask. Every size is checked before anything is allocated; a page that cannot be
// converted, missing strips and decoder failures set the abort flag, and so does a page of
// which not one row decodes. Rows (of a tile: pixels) that a strip's data do not reach come
// out white. libjpeg and zlib failures raise Exception.
#include "platform/imaging/TIEBitmap.h"
#include "platform/imaging/TIOParamsVals.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

class ByteStream;
struct ProgressRecord;

// Size caps of any page read (several workers decode at once).
inline constexpr int64_t kTiffMaxSide = 65535;
inline constexpr int64_t kTiffMaxPixels = int64_t(1) << 28;
inline constexpr int kTiffMaxExtraSamples = 10;

// What the reader hands over for one page.
struct TTiffPageInfo {
  ByteStream* stream = nullptr;
  int64_t base = 0;              // offsets count from here
  bool littleEndian = true;
  int64_t width = 0, height = 0;
  int samples = 1, bits = 1;
  int photometric = 1;           // the TIFF value
  int compression = 1;           // the TIFF value
  int planar = 1;
  int fillOrder = 1;
  int predictor = 1;
  uint32_t t4Options = 0;
  int64_t rowsPerStrip = 0;
  std::vector<uint32_t> offsets, byteCounts;  // strips or tiles
  int64_t tileWidth = -1, tileLength = -1;
  std::vector<int> extraSamples;
  std::vector<TRGB> colorMap;
  int subX = 2, subY = 2;
  std::vector<double> yCbCrCoefficients, referenceBlackWhite;
  QByteArray jpegTables;
  int64_t jpegInterchange = -1, jpegInterchangeLength = 0;
  int jpegProc = -1;
  QString software;
  TLzwDecodeHook lzw = nullptr;
  TIEMask* alpha = nullptr;      // receives the alpha channel, when the page has one
};

// Strips of planar configuration 1 or 2 (RGB 3 x 8 and CMYK 4 or more x 8).
void DecodeTiffStrips(const TTiffPageInfo& page, TIEBitmap& bitmap, ProgressRecord& progress);
// Tiles of planar configuration 1.
void DecodeTiffTiles(const TTiffPageInfo& page, TIEBitmap& bitmap, ProgressRecord& progress);
// Old-style JPEG (compression 6, or JPEGInterchangeFormat).
void DecodeOldJpegTiff(const TTiffPageInfo& page, TIEBitmap& bitmap, ProgressRecord& progress);

// Whether the page's layout can be converted (the reader refuses it before allocating).
bool TiffLayoutSupported(const TTiffPageInfo& page);
// The bitmap format the page decodes into: ie1g for bilevel pages, else ie24RGB.
TIEPixelFormat TiffBitmapFormat(const TTiffPageInfo& page);
