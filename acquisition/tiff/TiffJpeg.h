#pragma once
// JPEG strips through libjpeg: a whole bitmap as one complete JPEG stream (SOI to EOI,
// tables and JFIF header inline), baseline, standard Huffman tables, no restart markers,
// the accurate integer DCT.
#include <cstdint>
#include <string>
#include <vector>

class ByteStream;
class TIEBitmap;
struct ProgressRecord;

// Codes a 24-bit (or 8-bit grey) bitmap to the stream. colorKind: 0 RGB, 1 grey,
// 2 YCbCr (luma 2 x 2, chroma 1 x 1), 3 CMYK; anything else RGB. libjpeg's failures
// raise Exception with its message; a short write or the abort flag stops the coder.
void JpegEncodeBitmap(const TIEBitmap& bitmap, int quality, int colorKind, ByteStream& stream,
                      ProgressRecord& progress);

// Offset of the first start-of-scan marker (FF DA), found by walking the marker
// segments from SOI; -1 when the data has none.
int64_t JpegFindSos(const uint8_t* data, int64_t size);

// One JPEG block of a TIFF page (a strip, a tile or an old-style stream), decoded into
// rows of outComponents bytes a pixel (1 grey, 3 blue-green-red, 4 CMYK). tables, when
// given, is read first as a tables-only stream (JPEGTables).
struct TJpegDecodeJob {
  const uint8_t* tables = nullptr;
  int64_t tablesSize = 0;
  const uint8_t* data = nullptr;
  int64_t size = 0;
  int64_t width = 0;         // the frame must be this wide
  int64_t maxHeight = 0;     // and at most this high
  bool exactHeight = false;  // or exactly maxHeight
  int64_t rowLimit = 0;      // rows to decode at most (0: maxHeight)
  int components = 0;        // and carry this many components (0: 1 or 3)
  bool rgbData = false;      // the components are RGB, not YCbCr
  // When given (maxHeight or rowLimit pointers), grey and colour rows are decoded straight
  // into these rows as blue-green-red; CMYK still goes to the buffer.
  uint8_t* const* rowTargets = nullptr;
};

enum class TJpegDecodeResult { Ok, Mismatch, Failed };

// Decodes into out (resized to rows x width x components) or the row targets; rows
// receives the rows decoded, components 1 grey, 3 blue-green-red (always with row targets)
// or 4 CMYK. Mismatch: the frame does not fit the job (nothing decoded). Failed: libjpeg
// raised (message holds its text).
TJpegDecodeResult JpegDecodeBlock(const TJpegDecodeJob& job, std::vector<uint8_t>& out,
                                  int64_t& rows, int& components, std::string& message);
