/*
 * Builds the 256-entry bit-reversal table at compile time and applies it, or a byte swap of 16-bit
 * words, to whole buffers in place.
 */
#include "platform/imaging/ByteOrder.h"

#include <array>

namespace ByteOrder {

namespace {
constexpr std::array<uint8_t, 256> makeReversed() {
  std::array<uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) {
    int r = 0;
    // Bit b moves to bit 7 - b, so 0x06 becomes 0x60.
    for (int b = 0; b < 8; ++b)
      if (i & (1 << b)) r |= 0x80 >> b;
    t[size_t(i)] = uint8_t(r);
  }
  return t;
}
constexpr std::array<uint8_t, 256> kReversed = makeReversed();
}  // namespace

const uint8_t* ReversedBitsTable() { return kReversed.data(); }

void ReverseBitsInPlace(uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) data[i] = kReversed[data[i]];
}

void Swap16InPlace(uint16_t* words, size_t count) {
  for (size_t i = 0; i < count; ++i) words[i] = Swap16(words[i]);
}

}  // namespace ByteOrder
