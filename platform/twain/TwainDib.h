#pragma once
// Device-independent bitmaps as native transfers hand them over: an info header, a palette
// for 1 and 8 bits, then rows padded to 4 bytes, bottom-up unless the height is negative,
// colour pixels as blue, green, red.
#include "platform/twain/TwainProtocol.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

struct DibInfoHeader {
  uint32_t Size;  // 40
  int32_t Width;
  int32_t Height;  // > 0 bottom-up, < 0 top-down
  uint16_t Planes;
  uint16_t BitCount;
  uint32_t Compression;  // 0: none
  uint32_t SizeImage;
  int32_t XPelsPerMeter;
  int32_t YPelsPerMeter;
  uint32_t ClrUsed;
  uint32_t ClrImportant;
};
static_assert(sizeof(DibInfoHeader) == 40);

namespace TwainDib {

inline size_t Stride(int width, int bitCount) { return ((size_t(width) * size_t(bitCount) + 31) / 32) * 4; }

// A DIB in manager handle memory; fillRow(y, row) writes top-down row y in the DIB's own
// pixel format. 1 bit: palette black, white; 8 bits: 256 greys. Null when out of memory.
TW_HANDLE Build(int width, int height, int bitCount, double xDpi, double yDpi,
                const std::function<void(int y, uint8_t* row)>& fillRow);

struct View {
  int Width = 0;
  int Height = 0;
  int BitCount = 0;
  bool BottomUp = true;
  std::vector<uint32_t> Palette;  // 0x00RRGGBB
  const uint8_t* Bits = nullptr;
  size_t Stride = 0;
  double XDpi = 0, YDpi = 0;
  // Row y counted from the top.
  const uint8_t* Row(int y) const { return Bits + Stride * size_t(BottomUp ? Height - 1 - y : y); }
};

// Checks a DIB of size bytes: header size, dimensions, bit count (1, 4, 8, 24, 32),
// no compression, palette and pixel bytes inside the block. False when anything is off.
bool Parse(const void* data, size_t size, View* view);

}  // namespace TwainDib
