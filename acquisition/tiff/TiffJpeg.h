#pragma once
// JPEG strips through libjpeg: a whole bitmap as one complete JPEG stream (SOI to EOI,
// tables and JFIF header inline), baseline, standard Huffman tables, no restart markers,
// the accurate integer DCT.
#include <cstdint>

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
