#pragma once
// The working bitmap of the image operations, with its optional 8-bit alpha mask.
// Rows are top-down. Pixel formats, by number:
//   1 ie1g     one bit per pixel, most significant bit first, a set bit is white
//   2 ie8p     eight-bit index into a palette of up to 256 colours
//   3 ie8g     eight-bit grey (0 black)
//   4 ie16g    sixteen-bit grey, machine byte order
//   5 ie24RGB  three bytes a pixel in blue, green, red order
//   7 ieCMYK   four bytes a pixel C, M, Y, K, each stored inverted (255 = no ink)
//   8 ie48RGB  three 16-bit words a pixel, red, green, blue, machine byte order
// Each row starts at a 4-byte boundary; RowLen() is the unpadded length
// ceil(width x bits / 8). Allocation failure raises std::bad_alloc.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

enum TIEPixelFormat : int {
  ienull = 0,
  ie1g = 1,
  ie8p = 2,
  ie8g = 3,
  ie16g = 4,
  ie24RGB = 5,
  ieCMYK = 7,
  ie48RGB = 8,
};

// One colour in the bitmap's byte order.
struct TRGB {
  uint8_t b = 0, g = 0, r = 0;
  friend bool operator==(const TRGB&, const TRGB&) = default;
};
inline TRGB CreateRGB(uint8_t r, uint8_t g, uint8_t b) { return TRGB{b, g, r}; }

// Bits per pixel of a format (0 for ienull or an unknown number).
int PixelFormatBits(TIEPixelFormat format);

// An 8-bit mask the size of its bitmap: 255 opaque, 0 transparent.
class TIEMask {
public:
  TIEMask() = default;
  TIEMask(int64_t width, int64_t height, uint8_t fill = 255) { Allocate(width, height, fill); }

  void Allocate(int64_t width, int64_t height, uint8_t fill = 255);
  void Free();
  int64_t Width() const { return width_; }
  int64_t Height() const { return height_; }
  bool IsEmpty() const { return data_.empty(); }
  uint8_t* Scanline(int64_t row) { return data_.data() + row * width_; }
  const uint8_t* Scanline(int64_t row) const { return data_.data() + row * width_; }
  uint8_t GetPixel(int64_t x, int64_t y) const { return data_[size_t(y * width_ + x)]; }
  void SetPixel(int64_t x, int64_t y, uint8_t v) { data_[size_t(y * width_ + x)] = v; }
  void Fill(uint8_t value);
  // Every value 255 (the mask changes nothing).
  bool IsFull() const;

private:
  int64_t width_ = 0, height_ = 0;
  std::vector<uint8_t> data_;
};

class TIEBitmap {
public:
  TIEBitmap() = default;
  TIEBitmap(int64_t width, int64_t height, TIEPixelFormat format) {
    Allocate(width, height, format);
  }
  TIEBitmap(const TIEBitmap& other);
  TIEBitmap& operator=(const TIEBitmap& other);
  TIEBitmap(TIEBitmap&&) noexcept = default;
  TIEBitmap& operator=(TIEBitmap&&) noexcept = default;

  // Makes a bitmap of the size and format with all bytes 0 (for ie1g: all black).
  // The palette of an ie8p bitmap starts as the 256 grey levels. Drops the alpha mask.
  void Allocate(int64_t width, int64_t height, TIEPixelFormat format);
  // The same, but the row bytes are left as they are (only the padding is 0): for a
  // decoder that writes every row, so that a large page is not written twice.
  void AllocateUninitialized(int64_t width, int64_t height, TIEPixelFormat format);
  void Free();
  bool IsEmpty() const { return format_ == ienull || width_ == 0 || height_ == 0; }

  int64_t Width() const { return width_; }
  int64_t Height() const { return height_; }
  TIEPixelFormat PixelFormat() const { return format_; }
  int BitCount() const { return PixelFormatBits(format_); }
  // Unpadded bytes of one row: ceil(width x bits / 8).
  int64_t RowLen() const { return rowLen_; }
  // Distance between two rows in memory (RowLen rounded up to 4).
  int64_t Stride() const { return stride_; }
  uint8_t* Scanline(int64_t row) { return data_.data() + row * stride_; }
  const uint8_t* Scanline(int64_t row) const { return data_.data() + row * stride_; }

  // Fills every pixel: ie1g and ie8p/ie8g use the low byte (ie1g: 0 black, else
  // white), ie24RGB the colour; other formats the byte value in every byte.
  void Fill(uint8_t value);
  void FillRGB(TRGB colour);

  // One-bit access (true = white); valid for ie1g only.
  bool GetBit(int64_t x, int64_t y) const {
    return (Scanline(y)[x >> 3] & (0x80 >> (x & 7))) != 0;
  }
  void SetBit(int64_t x, int64_t y, bool white) {
    uint8_t& b = Scanline(y)[x >> 3];
    if (white)
      b = uint8_t(b | (0x80 >> (x & 7)));
    else
      b = uint8_t(b & ~(0x80 >> (x & 7)));
  }
  // 24-bit access; valid for ie24RGB only.
  TRGB GetRGB(int64_t x, int64_t y) const {
    const uint8_t* p = Scanline(y) + x * 3;
    return TRGB{p[0], p[1], p[2]};
  }
  void SetRGB(int64_t x, int64_t y, TRGB c) {
    uint8_t* p = Scanline(y) + x * 3;
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
  }

  // Palette of an ie8p bitmap (empty for other formats).
  std::vector<TRGB>& Palette() { return palette_; }
  const std::vector<TRGB>& Palette() const { return palette_; }

  // Optional alpha mask, the bitmap's size.
  bool HasAlphaChannel() const { return alpha_ != nullptr; }
  TIEMask* AlphaChannel() { return alpha_.get(); }
  const TIEMask* AlphaChannel() const { return alpha_.get(); }
  // Creates the mask (filled with 255) when absent; returns it.
  TIEMask& CreateAlphaChannel();
  void RemoveAlphaChannel() { alpha_.reset(); }

  // Same size, format, palette, mask and pixels.
  bool SameAs(const TIEBitmap& other) const;

private:
  // Grows without zeroing the new bytes (assign still fills).
  template <class T>
  struct UninitializedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
      using other = UninitializedAllocator<U>;
    };
    UninitializedAllocator() = default;
    template <class U>
    UninitializedAllocator(const UninitializedAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept {
      ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... a) {
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
    }
  };
  void shape(int64_t width, int64_t height, TIEPixelFormat format, bool zero);

  int64_t width_ = 0, height_ = 0, rowLen_ = 0, stride_ = 0;
  TIEPixelFormat format_ = ienull;
  std::vector<uint8_t, UninitializedAllocator<uint8_t>> data_;
  std::vector<TRGB> palette_;
  std::unique_ptr<TIEMask> alpha_;
};
