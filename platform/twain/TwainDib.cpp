/*
 * Builds a DIB in handle memory and checks a received one before describing it as a View. Build
 * writes the header and grey palette, then lets fillRow write each row straight into the block.
 * Parse copies the palette but not the pixels, so its View is valid only while the caller's bytes
 * stay in place.
 */
#include "platform/twain/TwainDib.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace TwainDib {

TW_HANDLE Build(int width, int height, int bitCount, double xDpi, double yDpi,
                const std::function<void(int y, uint8_t* row)>& fillRow) {
  if (width <= 0 || height <= 0) return nullptr;
  const size_t stride = Stride(width, bitCount);
  // 24-bit pixels need no palette. A 1-bit page of 100 by 10 has a stride of 16 and takes 40 + 8 +
  // 160 = 208 bytes.
  const size_t colours = bitCount == 1 ? 2 : bitCount == 8 ? 256 : 0;
  const size_t total = sizeof(DibInfoHeader) + colours * 4 + stride * size_t(height);
  // DSM_MemAllocate takes a 32-bit size; a cut total would leave too little room for the rows.
  if (total > std::numeric_limits<TW_UINT32>::max()) return nullptr;
  TW_HANDLE h = DSM_MemAllocate(TW_UINT32(total));
  if (!h) return nullptr;
  auto* base = static_cast<uint8_t*>(DSM_MemLock(h));
  DibInfoHeader header{};
  header.Size = sizeof header;
  header.Width = width;
  header.Height = height;
  header.Planes = 1;
  header.BitCount = uint16_t(bitCount);
  header.SizeImage = uint32_t(stride * size_t(height));
  // Dots per inch become pixels per metre: 300 gives 11811.
  header.XPelsPerMeter = int32_t(std::lround(xDpi / 0.0254));
  header.YPelsPerMeter = int32_t(std::lround(yDpi / 0.0254));
  header.ClrUsed = uint32_t(colours);
  std::memcpy(base, &header, sizeof header);
  uint8_t* palette = base + sizeof header;
  for (size_t i = 0; i < colours; ++i) {
    uint8_t v = colours == 2 ? uint8_t(i * 255) : uint8_t(i);
    palette[i * 4] = palette[i * 4 + 1] = palette[i * 4 + 2] = v;
    palette[i * 4 + 3] = 0;
  }
  uint8_t* bits = palette + colours * 4;
  // Row 0 goes to the last stride of the block, since a positive Height means bottom-up.
  for (int y = 0; y < height; ++y) fillRow(y, bits + stride * size_t(height - 1 - y));
  DSM_MemUnlock(h);
  return h;
}

bool Parse(const void* data, size_t size, View* view) {
  *view = View();
  if (!data || size < sizeof(DibInfoHeader)) return false;
  DibInfoHeader h;
  std::memcpy(&h, data, sizeof h);
  if (h.Size < sizeof h || h.Size > size) return false;
  // The smallest int32_t has no positive counterpart, so std::abs below could not take it.
  if (h.Width <= 0 || h.Height == 0 || h.Height == std::numeric_limits<int32_t>::min()) return false;
  if (h.Compression != 0 || h.Planes != 1) return false;
  if (h.BitCount != 1 && h.BitCount != 4 && h.BitCount != 8 && h.BitCount != 24 && h.BitCount != 32)
    return false;
  if (h.Width > (1 << 24) || std::abs(h.Height) > (1 << 24)) return false;
  size_t colours = 0;
  if (h.BitCount <= 8) {
    size_t maxColours = size_t(1) << h.BitCount;
    colours = h.ClrUsed == 0 ? maxColours : h.ClrUsed;
    if (colours > maxColours) return false;
  }
  const size_t stride = Stride(h.Width, h.BitCount);
  const size_t height = size_t(std::abs(h.Height));
  const size_t paletteAt = h.Size;
  const size_t bitsAt = paletteAt + colours * 4;
  // bitsAt is compared first so that size - bitsAt cannot wrap around.
  if (bitsAt > size || stride * height > size - bitsAt) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  view->Width = h.Width;
  view->Height = int(height);
  view->BitCount = h.BitCount;
  view->BottomUp = h.Height > 0;
  for (size_t i = 0; i < colours; ++i) {
    const uint8_t* q = bytes + paletteAt + i * 4;
    view->Palette.push_back(uint32_t(q[2]) << 16 | uint32_t(q[1]) << 8 | q[0]);
  }
  view->Bits = bytes + bitsAt;
  view->Stride = stride;
  view->XDpi = h.XPelsPerMeter * 0.0254;
  view->YDpi = h.YPelsPerMeter * 0.0254;
  return true;
}

}  // namespace TwainDib
