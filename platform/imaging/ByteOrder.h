#pragma once
// Reading and writing 16-, 32- and 64-bit values in a chosen byte order, and the bit
// reversal of bytes (the second fill order of fax data).
#include <cstdint>
#include <cstring>

namespace ByteOrder {

inline uint16_t Swap16(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }
inline uint32_t Swap32(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swap64(uint64_t v) { return __builtin_bswap64(v); }

inline constexpr bool kHostLittleEndian = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

inline uint16_t ReadLE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t(b[0] | (b[1] << 8));
}
inline uint32_t ReadLE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint64_t ReadLE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint64_t(ReadLE32(b)) | (uint64_t(ReadLE32(b + 4)) << 32);
}
inline uint16_t ReadBE16(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return uint16_t((b[0] << 8) | b[1]);
}
inline uint32_t ReadBE32(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline uint64_t ReadBE64(const void* p) {
  const auto* b = static_cast<const uint8_t*>(p);
  return (uint64_t(ReadBE32(b)) << 32) | uint64_t(ReadBE32(b + 4));
}

inline void WriteLE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
inline void WriteLE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
  b[2] = uint8_t(v >> 16);
  b[3] = uint8_t(v >> 24);
}
inline void WriteLE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  WriteLE32(b, uint32_t(v));
  WriteLE32(b + 4, uint32_t(v >> 32));
}
inline void WriteBE16(void* p, uint16_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 8);
  b[1] = uint8_t(v);
}
inline void WriteBE32(void* p, uint32_t v) {
  auto* b = static_cast<uint8_t*>(p);
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}
inline void WriteBE64(void* p, uint64_t v) {
  auto* b = static_cast<uint8_t*>(p);
  WriteBE32(b, uint32_t(v >> 32));
  WriteBE32(b + 4, uint32_t(v));
}

// Either order, chosen at run time (TIFF "II" is little-endian, "MM" big-endian).
inline uint16_t Read16(const void* p, bool littleEndian) {
  return littleEndian ? ReadLE16(p) : ReadBE16(p);
}
inline uint32_t Read32(const void* p, bool littleEndian) {
  return littleEndian ? ReadLE32(p) : ReadBE32(p);
}
inline uint64_t Read64(const void* p, bool littleEndian) {
  return littleEndian ? ReadLE64(p) : ReadBE64(p);
}
inline void Write16(void* p, uint16_t v, bool littleEndian) {
  littleEndian ? WriteLE16(p, v) : WriteBE16(p, v);
}
inline void Write32(void* p, uint32_t v, bool littleEndian) {
  littleEndian ? WriteLE32(p, v) : WriteBE32(p, v);
}
inline void Write64(void* p, uint64_t v, bool littleEndian) {
  littleEndian ? WriteLE64(p, v) : WriteBE64(p, v);
}

// Byte with its bits in the opposite order (bit 7 <-> bit 0 ...).
const uint8_t* ReversedBitsTable();
inline uint8_t ReverseBits(uint8_t v) { return ReversedBitsTable()[v]; }
// Reverses the bits of every byte of a buffer in place.
void ReverseBitsInPlace(uint8_t* data, size_t count);
// Swaps the bytes of count 16-bit words in place.
void Swap16InPlace(uint16_t* words, size_t count);

}  // namespace ByteOrder
