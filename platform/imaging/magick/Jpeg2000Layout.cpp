/*
 * Walks the raw bytes of a JPEG 2000 file without decoding a pixel. Both entry points split boxed
 * data into boxes and pick one by type; the resolution lookup goes down through nested boxes,
 * while the tile check needs only the codestream. That check takes the tile grid from the main
 * header, then hops from tile-part to tile-part, marking the tiles it meets. Data it cannot follow
 * before the grid is known makes it return quietly; after that, a missing tile raises an error.
 */
#include "platform/imaging/magick/Jpeg2000Layout.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ImagingError.h"

#include <QString>
#include <cmath>
#include <cstdint>
#include <vector>

using ByteOrder::ReadBE16;
using ByteOrder::ReadBE32;
using ByteOrder::ReadBE64;

namespace {

struct Jp2Box {
  int64_t contentStart = 0, end = 0;  // end: one past the box
  uint32_t type = 0;
};

// Packs four letters big-endian, as ReadBE32 yields a box type, so the two compare as integers:
// "jp2c" is 0x6A703263. The array of five includes the closing null.
constexpr uint32_t jp2Type(const char (&t)[5]) {
  return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
         uint32_t(uint8_t(t[3]));
}

// The boxes between begin and end, in order; stops at the first that does not fit.
std::vector<Jp2Box> jp2Boxes(const QByteArray& data, int64_t begin, int64_t end) {
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  std::vector<Jp2Box> boxes;
  int64_t at = begin;
  while (at + 8 <= end) {
    uint64_t length = ReadBE32(p + at);
    Jp2Box box;
    box.type = ReadBE32(p + at + 4);
    box.contentStart = at + 8;
    // A length of 1 means that the real one follows the type in 64 bits, which moves the content 8
    // bytes on.
    if (length == 1) {
      if (at + 16 > end) break;
      length = ReadBE64(p + at + 8);
      box.contentStart = at + 16;
    } else if (length == 0) {
      length = uint64_t(end - at);  // to the end
    }
    // The length includes the box's own header, so a smaller one is refused, which also makes each
    // turn advance. Comparing unsigned before the cast keeps a huge 64-bit length from turning
    // negative.
    if (length < uint64_t(box.contentStart - at) || length > uint64_t(end - at)) break;
    box.end = at + int64_t(length);
    boxes.push_back(box);
    at = box.end;
  }
  return boxes;
}

// The pointer goes into the caller's vector, which must outlive it; of several boxes of one type
// the first wins.
const Jp2Box* jp2Find(const std::vector<Jp2Box>& boxes, uint32_t type) {
  for (const Jp2Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// Grid points per metre of a resolution box's vertical and horizontal fields, in dots per
// inch; false when a field is not a number.
bool jp2BoxResolution(const uint8_t* c, Jpeg2000Resolution& r) {
  const unsigned vn = ReadBE16(c), vd = ReadBE16(c + 2), hn = ReadBE16(c + 4), hd = ReadBE16(c + 6);
  // The exponents are signed bytes: 0xFE is -2. With 11811 / 1 and exponent 0 the result is 11811
  // * 0.0254, about 300 dpi.
  const int ve = int8_t(c[8]), he = int8_t(c[9]);
  if (vn == 0 || vd == 0 || hn == 0 || hd == 0) return false;
  r.dpiY = double(vn) / vd * std::pow(10.0, ve) * 0.0254;
  r.dpiX = double(hn) / hd * std::pow(10.0, he) * 0.0254;
  return std::isfinite(r.dpiX) && std::isfinite(r.dpiY);
}

}  // namespace

void CheckJpeg2000Tiles(const QByteArray& data, bool boxed) {
  int64_t begin = 0, end = data.size();
  if (boxed) {
    const std::vector<Jp2Box> top = jp2Boxes(data, 0, data.size());
    const Jp2Box* stream = jp2Find(top, jp2Type("jp2c"));
    if (!stream) return;
    begin = stream->contentStart;
    end = stream->end;
  }
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  if (end - begin < 4 || ReadBE16(p + begin) != 0xFF4F) return;
  // The main header up to the first tile-part; the tile grid from its size segment.
  int64_t at = begin + 2;
  int64_t tiles = 0;
  while (at + 4 <= end) {
    const unsigned marker = ReadBE16(p + at);
    if (marker == 0xFF90) break;
    if (marker < 0xFF00) return;
    const unsigned length = ReadBE16(p + at + 2);
    if (marker == 0xFF51) {
      if (length < 38 || at + 2 + length > end) return;
      const uint8_t* s = p + at + 4;
      const int64_t width = ReadBE32(s + 2), height = ReadBE32(s + 6);
      const int64_t tileWidth = ReadBE32(s + 18), tileHeight = ReadBE32(s + 22);
      const int64_t tileX = ReadBE32(s + 26), tileY = ReadBE32(s + 30);
      if (tileWidth == 0 || tileHeight == 0 || tileX >= width || tileY >= height) return;
      // Both divisions round up, so a partly filled last tile counts: 1000 by 600 with 256-pixel
      // tiles from 0 gives 4 * 3 = 12.
      tiles = ((width - tileX + tileWidth - 1) / tileWidth) * ((height - tileY + tileHeight - 1) / tileHeight);
    }
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 41 is
    // followed by one at 45.
    at += 2 + length;
  }
  if (tiles == 0) return;
  // A tile-part names its tile in 16 bits.
  if (tiles > 65535)
    throw ImagingError(QStringLiteral("The JPEG 2000 data declares %1 tiles, more than a codestream can hold").arg(tiles));
  std::vector<bool> present(size_t(tiles), false);
  int64_t found = 0;
  // partLength is counted from the tile-part's own marker, so adding it lands on the next one. A
  // tile may come in several parts and is counted once.
  while (at + 12 <= end && ReadBE16(p + at) == 0xFF90) {
    const unsigned tile = ReadBE16(p + at + 4);
    const int64_t partLength = ReadBE32(p + at + 6);
    if (tile >= tiles)
      throw ImagingError(QStringLiteral("The JPEG 2000 data holds a part of tile %1 of %2 tiles").arg(tile).arg(tiles));
    if (!present[tile]) {
      present[tile] = true;
      ++found;
    }
    if (partLength == 0) break;  // the last part runs to the end of the codestream
    at += partLength;
  }
  if (found < tiles)
    throw ImagingError(QStringLiteral("The JPEG 2000 data holds data for %1 of its %2 tiles").arg(found).arg(tiles));
}

Jpeg2000Resolution ReadJpeg2000Resolution(const QByteArray& data) {
  Jpeg2000Resolution r;
  const std::vector<Jp2Box> top = jp2Boxes(data, 0, data.size());
  const Jp2Box* header = jp2Find(top, jp2Type("jp2h"));
  if (!header) return r;
  const std::vector<Jp2Box> inHeader = jp2Boxes(data, header->contentStart, header->end);
  const Jp2Box* res = jp2Find(inHeader, jp2Type("res "));
  if (!res) return r;
  const std::vector<Jp2Box> inner = jp2Boxes(data, res->contentStart, res->end);
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  for (const uint32_t type : {jp2Type("resc"), jp2Type("resd")}) {
    const Jp2Box* box = jp2Find(inner, type);
    if (box && box->end - box->contentStart >= 10 && jp2BoxResolution(p + box->contentStart, r)) return r;
    r = {};
  }
  return r;
}
