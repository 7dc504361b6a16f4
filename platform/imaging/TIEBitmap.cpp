/*
 * Allocates, copies, fills and compares the bitmap's row buffer and its 8-bit mask. Both kinds of
 * allocation go through shape, which works out the row length and padded stride, gets the buffer
 * and only then records the new geometry, resets the palette and drops the mask. Sizes pass
 * through checkedSize first, so a negative, overflowing or absurd one surfaces as std::bad_alloc.
 * Scanline relies on the recorded stride without a bounds check, so buffer and geometry must
 * change together.
 */
#include "platform/imaging/TIEBitmap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {
// Far beyond any page; keeps nonsense sizes from reaching the allocator.
constexpr int64_t kMaxBufferBytes = int64_t(1) << 38;

// Byte count of a buffer, refusing sizes that cannot be allocated.
size_t checkedSize(int64_t a, int64_t b) {
  if (a < 0 || b < 0) throw std::bad_alloc();
  // The division tests the product before it is formed, because signed overflow is undefined; a is
  // compared with 0 first since it is the divisor.
  if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) throw std::bad_alloc();
  const int64_t n = a * b;
  if (n > kMaxBufferBytes) throw std::bad_alloc();
  return size_t(n);
}

// std::vector reports impossible sizes as length_error; the callers expect bad_alloc.
template <class T>
void resizeOrThrow(std::vector<T>& v, size_t n, T value) {
  try {
    v.assign(n, value);
  } catch (const std::length_error&) {
    throw std::bad_alloc();
  }
}
}  // namespace

int PixelFormatBits(TIEPixelFormat format) {
  switch (format) {
    case ie1g: return 1;
    case ie8p:
    case ie8g: return 8;
    case ie16g: return 16;
    case ie24RGB: return 24;
    case ieCMYK: return 32;
    case ie48RGB: return 48;
    // shape refuses a format of 0 bits, so a new format needs its case here before it can be
    // allocated.
    default: return 0;
  }
}

void TIEMask::Allocate(int64_t width, int64_t height, uint8_t fill) {
  const size_t n = checkedSize(width, height);
  resizeOrThrow<uint8_t>(data_, n, fill);
  width_ = width;
  height_ = height;
}

void TIEMask::Free() {
  data_ = {};
  width_ = height_ = 0;
}

void TIEMask::Fill(uint8_t value) { std::fill(data_.begin(), data_.end(), value); }

bool TIEMask::IsFull() const {
  return std::all_of(data_.begin(), data_.end(), [](uint8_t v) { return v == 255; });
}

TIEBitmap::TIEBitmap(const TIEBitmap& other)
    : width_(other.width_), height_(other.height_), rowLen_(other.rowLen_),
      stride_(other.stride_), format_(other.format_), data_(other.data_),
      palette_(other.palette_),
      alpha_(other.alpha_ ? std::make_unique<TIEMask>(*other.alpha_) : nullptr) {}

TIEBitmap& TIEBitmap::operator=(const TIEBitmap& other) {
  if (this != &other) {
    // The copy is complete before this object is touched, so an allocation failure leaves the
    // target as it was.
    TIEBitmap copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void TIEBitmap::Allocate(int64_t width, int64_t height, TIEPixelFormat format) {
  shape(width, height, format, true);
}

void TIEBitmap::AllocateUninitialized(int64_t width, int64_t height, TIEPixelFormat format) {
  shape(width, height, format, false);
}

void TIEBitmap::shape(int64_t width, int64_t height, TIEPixelFormat format, bool zero) {
  const int bits = PixelFormatBits(format);
  if (bits == 0 || width < 0 || height < 0) throw std::bad_alloc();
  // This product counts bits, so the cap applies to bits here. ie1g at width 10 has 10 bits,
  // giving rowLen 2 and stride 4; ie24RGB at width 5 has 120 bits, giving rowLen 15 and stride 16.
  const size_t bitsPerRow = checkedSize(width, bits);
  const int64_t rowLen = int64_t((bitsPerRow + 7) / 8);
  const int64_t stride = (rowLen + 3) & ~int64_t(3);
  const size_t total = checkedSize(stride, height);
  try {
    if (zero) {
      data_.assign(total, 0);
    } else {
      // Clearing first spares resize from carrying old bytes over to a larger buffer; the
      // allocator's argument-free construct then writes nothing.
      data_.clear();
      data_.resize(total);
      if (stride > rowLen)
        for (int64_t y = 0; y < height; ++y)
          std::memset(data_.data() + y * stride + rowLen, 0, size_t(stride - rowLen));
    }
  } catch (const std::length_error&) {
    throw std::bad_alloc();
  }
  width_ = width;
  height_ = height;
  rowLen_ = rowLen;
  stride_ = stride;
  format_ = format;
  palette_.clear();
  if (format == ie8p) {
    palette_.resize(256);
    for (int i = 0; i < 256; ++i) palette_[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  }
  alpha_.reset();
}

void TIEBitmap::Free() {
  data_ = {};
  palette_.clear();
  alpha_.reset();
  width_ = height_ = rowLen_ = stride_ = 0;
  format_ = ienull;
}

void TIEBitmap::Fill(uint8_t value) {
  // One ie1g byte holds eight pixels: without the widening, Fill(1) would whiten only the last of
  // each eight.
  if (format_ == ie1g) value = value ? 0xFF : 0x00;
  std::fill(data_.begin(), data_.end(), value);
}

void TIEBitmap::FillRGB(TRGB colour) {
  if (format_ != ie24RGB) return;
  for (int64_t y = 0; y < height_; ++y) {
    uint8_t* p = Scanline(y);
    for (int64_t x = 0; x < width_; ++x, p += 3) {
      p[0] = colour.b;
      p[1] = colour.g;
      p[2] = colour.r;
    }
  }
}

TIEMask& TIEBitmap::CreateAlphaChannel() {
  if (!alpha_) alpha_ = std::make_unique<TIEMask>(width_, height_, 255);
  return *alpha_;
}

bool TIEBitmap::SameAs(const TIEBitmap& other) const {
  if (width_ != other.width_ || height_ != other.height_ || format_ != other.format_) return false;
  if (format_ == ie8p && palette_ != other.palette_) return false;
  if (HasAlphaChannel() != other.HasAlphaChannel()) return false;
  if (alpha_) {
    for (int64_t y = 0; y < height_; ++y)
      if (std::memcmp(alpha_->Scanline(y), other.alpha_->Scanline(y), size_t(width_)) != 0)
        return false;
  }
  // Compare the used bits only: the padding and the bits past the width may differ.
  const int bits = BitCount();
  // For ie1g at width 10 this gives one full byte and 2 tail bits; the mask 0xFF << 6, cut to a
  // byte, is 0xC0 and keeps the two leftmost pixels of the second byte.
  const int64_t fullBytes = width_ * bits / 8;
  const int tailBits = int((width_ * bits) % 8);
  for (int64_t y = 0; y < height_; ++y) {
    const uint8_t* a = Scanline(y);
    const uint8_t* b = other.Scanline(y);
    if (std::memcmp(a, b, size_t(fullBytes)) != 0) return false;
    if (tailBits) {
      const uint8_t m = uint8_t(0xFF << (8 - tailBits));
      if ((a[fullBytes] & m) != (b[fullBytes] & m)) return false;
    }
  }
  return true;
}
