/*
 * Loads BMP images into a TIEBitmap and writes bitmaps out as uncompressed BMP. Loading first
 * turns the headers and colour table into one BmpHeader plus the position of the pixels, and the
 * decoding works from those two. Images of up to 8 bits per pixel take a one-bit, grey or palette
 * format, with run-length data expanded to indices first; deeper ones become 24-bit colour with an
 * optional alpha mask. BMP rows normally run bottom-up, so both directions reverse them. No state
 * is shared between calls, and failures detected here leave as ImagingError.
 */
#include "platform/imaging/BmpCodec.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImageProc.h"
#include "platform/imaging/ImagingError.h"

#include <algorithm>
#include <array>
#include <cstring>

using namespace ByteOrder;

namespace {

constexpr uint32_t kBiRgb = 0, kBiRle8 = 1, kBiRle4 = 2, kBiBitfields = 3, kBiAlphaBitfields = 6;

[[noreturn]] void truncated() { throw ImagingError("BMP data is truncated"); }

// Turns a short read into an exception, so callers use the buffer without testing a result.
void readExact(ByteStream& stream, void* buffer, int64_t count) {
  if (!stream.ReadExact(buffer, count)) truncated();
}

// The headers in one form, whatever header length the file used. height holds the magnitude and
// topDown the sign, and the palette stays empty above 8 bits per pixel. The masks are final only
// when readHeaders returns, because defaults replace those of files without bit fields.
struct BmpHeader {
  uint32_t headerSize = 0;
  int64_t width = 0, height = 0;
  bool topDown = false;
  int bits = 0;
  uint32_t compression = kBiRgb;
  uint32_t imageSize = 0;
  int32_t xppm = 0, yppm = 0;
  uint32_t colorsUsed = 0;
  uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
  bool hasMasks = false;
  std::vector<TRGB> palette;
};

// One channel of a bit-field pixel: where it sits and how to scale it to 8 bits.
struct Field {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;
  // A zero mask must return early, since the loop needs a set bit to stop at. Mask 0x7C00 gives
  // shift 10 and max 31.
  explicit Field(uint32_t m) : mask(m) {
    if (!m) return;
    while (!((m >> shift) & 1)) ++shift;
    max = m >> shift;
  }
  // Adding max / 2 rounds to the nearest value: with max 31, 16 becomes (4080 + 15) / 31 = 132 and
  // 31 becomes 255. The product is 64-bit because a wide mask times 255 overflows 32 bits. An
  // absent channel reads as 0.
  uint8_t operator()(uint32_t v) const {
    if (!max) return 0;
    return uint8_t((uint64_t((v & mask) >> shift) * 255 + max / 2) / max);
  }
};

bool isBlack(const TRGB& c) { return c.r == 0 && c.g == 0 && c.b == 0; }
bool isWhite(const TRGB& c) { return c.r == 255 && c.g == 255 && c.b == 255; }

// Indices of one decoded row into the bitmap: one-bit black/white, grey or palette.
enum class IndexTarget { OneBit, OneBitInverted, Grey, Palette };

// A one-bit image that is exactly black and white, in either order, can be copied as packed bits.
// Other one-bit palettes go on as one index per pixel: greys 0 and 128 give Grey, while a single
// coloured entry gives Palette.
IndexTarget chooseIndexTarget(const BmpHeader& h) {
  const auto& pal = h.palette;
  if (h.bits == 1 && h.compression == kBiRgb && pal.size() == 2) {
    if (isBlack(pal[0]) && isWhite(pal[1])) return IndexTarget::OneBit;
    if (isWhite(pal[0]) && isBlack(pal[1])) return IndexTarget::OneBitInverted;
  }
  if (!pal.empty() &&
      std::all_of(pal.begin(), pal.end(), [](const TRGB& c) { return c.r == c.g && c.g == c.b; }))
    return IndexTarget::Grey;
  return IndexTarget::Palette;
}

// Reads the headers and the palette; leaves the stream after the palette.
BmpHeader readHeaders(ByteStream& stream, int64_t* pixelOffset) {
  // The image may start anywhere in the stream, so the file's own offsets are counted from here.
  const int64_t base = stream.Position();
  uint8_t magic[2];
  readExact(stream, magic, 2);
  int64_t fileOffBits = -1;
  int64_t infoStart = base;
  if (magic[0] == 'B' && magic[1] == 'M') {
    uint8_t rest[12];
    readExact(stream, rest, 12);
    fileOffBits = ReadLE32(rest + 8);
    infoStart = base + 14;
  }
  // Without the BM mark infoStart is still base, and this seek steps back over the two bytes
  // already read, so a bare info header loads too.
  if (!stream.Seek(infoStart)) truncated();
  BmpHeader h;
  uint8_t sizeBytes[4];
  readExact(stream, sizeBytes, 4);
  h.headerSize = ReadLE32(sizeBytes);
  // This check also bounds the next read: the length is at least 12 and at most 124, the size of
  // info.
  const uint32_t known[] = {12, 40, 52, 56, 108, 124};
  if (std::find(std::begin(known), std::end(known), h.headerSize) == std::end(known))
    throw ImagingError("Not a BMP image");
  uint8_t info[124];
  // Reading to info + 4 keeps each field at its offset within the header, the length field being
  // bytes 0 to 3.
  readExact(stream, info + 4, h.headerSize - 4);
  int paletteEntrySize = 4;
  if (h.headerSize == 12) {
    // The 12-byte header has unsigned 16-bit sides, so it is never top-down, and 3-byte palette
    // entries. Compression and colour count keep their defaults.
    h.width = ReadLE16(info + 4);
    h.height = ReadLE16(info + 6);
    h.bits = ReadLE16(info + 10);
    paletteEntrySize = 3;
  } else {
    h.width = int32_t(ReadLE32(info + 4));
    const int32_t height = int32_t(ReadLE32(info + 8));
    h.topDown = height < 0;
    // Widened before negating, because the lowest 32-bit value has no positive counterpart in 32
    // bits.
    h.height = height < 0 ? -int64_t(height) : height;
    h.bits = ReadLE16(info + 14);
    if (h.headerSize >= 40) {
      h.compression = ReadLE32(info + 16);
      h.imageSize = ReadLE32(info + 20);
      h.xppm = int32_t(ReadLE32(info + 24));
      h.yppm = int32_t(ReadLE32(info + 28));
      h.colorsUsed = ReadLE32(info + 32);
    }
    if (h.headerSize >= 52)
      for (int i = 0; i < 3; ++i) h.masks[i] = ReadLE32(info + 40 + 4 * i);
    if (h.headerSize >= 56) h.masks[3] = ReadLE32(info + 52);
    h.hasMasks = h.headerSize >= 52;
  }
  switch (h.bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: throw ImagingError(QStringLiteral("BMP with %1 bits per pixel is not supported").arg(h.bits));
  }
  const bool fields = h.compression == kBiBitfields || h.compression == kBiAlphaBitfields;
  if (!(h.compression == kBiRgb || (h.compression == kBiRle8 && h.bits == 8) ||
        (h.compression == kBiRle4 && h.bits == 4) || (fields && (h.bits == 16 || h.bits == 32))))
    throw ImagingError(
        QStringLiteral("BMP compression %1 with %2 bits is not supported").arg(h.compression).arg(h.bits));
  // decodeRle places its rows from the bottom up without looking at topDown, so it relies on this
  // refusal.
  if ((h.compression == kBiRle8 || h.compression == kBiRle4) && h.topDown)
    throw ImagingError("Top-down BMP cannot be run-length coded");
  CodecSupport::CheckImageSize("BMP", h.width, h.height);
  if (fields && h.headerSize == 40) {
    // The masks follow the short header.
    const int n = h.compression == kBiAlphaBitfields ? 4 : 3;
    uint8_t m[16];
    // Reading the masks also moves the stream past them, which the palette read and the pixel
    // offset below depend on. With three masks alpha stays 0 and no alpha channel is made.
    readExact(stream, m, 4 * n);
    for (int i = 0; i < n; ++i) h.masks[i] = ReadLE32(m + 4 * i);
    h.hasMasks = true;
  }
  if (!fields) {
    // Only bit-field files use the masks; a long header may carry stale ones.
    h.hasMasks = false;
    if (h.bits == 16) {
      // Five bits per channel, the layout of 16-bit pixels without bit fields.
      h.masks[0] = 0x7C00; h.masks[1] = 0x03E0; h.masks[2] = 0x001F;
    } else if (h.bits == 32) {
      h.masks[0] = 0xFF0000; h.masks[1] = 0xFF00; h.masks[2] = 0xFF;
    }
    // The fourth byte of a plain 32-bit pixel is thus ignored rather than read as alpha.
    h.masks[3] = 0;
  }
  if (h.bits <= 8) {
    // A count of 0 stands for the full palette, 2 to the power of bits. A larger count is cut to
    // that size, so 300 colours at 4 bits read as 16.
    int64_t count = h.colorsUsed ? int64_t(h.colorsUsed) : (int64_t(1) << h.bits);
    count = std::min<int64_t>(count, int64_t(1) << h.bits);
    std::vector<uint8_t> pal(static_cast<size_t>(count * paletteEntrySize));
    readExact(stream, pal.data(), int64_t(pal.size()));
    h.palette.resize(size_t(count));
    for (int64_t i = 0; i < count; ++i) {
      const uint8_t* e = pal.data() + i * paletteEntrySize;
      h.palette[size_t(i)] = TRGB{e[0], e[1], e[2]};
    }
  }
  int64_t offset = stream.Position();
  if (fileOffBits >= 0) {
    // An offset inside the headers or palette, or beyond the stream, is ignored and the pixels are
    // taken to follow the palette. With a 54-byte header and 256 four-byte entries, that is 1078
    // bytes after base.
    const int64_t fromFile = base + fileOffBits;
    // Trust the file's offset when it points past the headers and into the stream.
    if (fromFile >= offset && fromFile < stream.Size()) offset = fromFile;
  }
  *pixelOffset = offset;
  return h;
}

// Run-length data into one index per pixel (rows top-down); pixels never coded stay 0. A
// run or a move that leaves the picture means damaged data, not pixels to drop.
std::vector<uint8_t> decodeRle(ByteStream& stream, const BmpHeader& h) {
  const int64_t avail = stream.Size() - stream.Position();
  // A stated size of 0 means all the remaining bytes; a size larger than what remains is cut to
  // it.
  int64_t size = h.imageSize ? std::min<int64_t>(h.imageSize, avail) : avail;
  if (size <= 0) truncated();
  const QByteArray data = stream.ReadBytes(size);
  const auto* p = reinterpret_cast<const uint8_t*>(data.constData());
  const int64_t n = data.size();
  const int64_t w = h.width, height = h.height;
  std::vector<uint8_t> out(size_t(w * height), 0);
  int64_t x = 0, y = 0;  // y counts from the bottom
  int64_t i = 0;
  const bool four = h.compression == kBiRle4;
  // Writers code a row's padding to 32 bits too (ImageMagick does): those pixels are dropped.
  const int bits = four ? 4 : 8;
  // The row width in pixels once padded to 32 bits: 5 pixels at 8 bits give 8, and 10 pixels at 4
  // bits give 16.
  const int64_t paddedWidth = (w * bits + 31) / 32 * 32 / bits;
  auto startRun = [&](int64_t count) {
    if (y >= height) throw ImagingError("BMP run-length data goes past the last row");
    if (x + count > paddedWidth) throw ImagingError("BMP run-length data goes past the end of a row");
  };
  // Only x is tested here, so startRun must have checked the row first. x advances even for
  // dropped padding pixels, which keeps later codes in step.
  auto put = [&](uint8_t v) {
    if (x < w) out[size_t((height - 1 - y) * w + x)] = v;
    ++x;
  };
  bool ended = false;
  while (!ended) {
    // Codes come in pairs of bytes. An absolute run whose last padding byte is missing leaves i
    // one past n, and this test catches that as well.
    if (i + 2 > n) {
      // Every row read: the end-of-picture code may be missing.
      if (y >= height) break;
      truncated();
    }
    const uint8_t count = p[i], value = p[i + 1];
    i += 2;
    if (count > 0) {
      startRun(count);
      // In 4-bit data the two nibbles alternate, high one first: count 5 with value 0xAB gives A,
      // B, A, B, A.
      for (int k = 0; k < count; ++k)
        put(four ? uint8_t((k & 1) ? (value & 0x0F) : (value >> 4)) : value);
      continue;
    }
    switch (value) {
      // y may reach height here; that is an error only if more pixels follow.
      case 0: x = 0; ++y; break;  // end of line
      case 1: ended = true; break;
      case 2:
        if (i + 2 > n) truncated();
        // The move is relative to the current place, and the pixels it skips keep index 0.
        x += p[i];
        y += p[i + 1];
        i += 2;
        // The place after the last row's end is where the data may end; past it, nothing.
        if (x > paddedWidth) throw ImagingError("BMP run-length data goes past the end of a row");
        if (y > height || (y == height && x > 0))
          throw ImagingError("BMP run-length data goes past the last row");
        break;
      default: {
        const int64_t bytes = four ? (value + 1) / 2 : value;
        if (i + bytes > n) truncated();
        startRun(value);
        for (int k = 0; k < value; ++k)
          put(four ? uint8_t((k & 1) ? (p[i + k / 2] & 0x0F) : (p[i + k / 2] >> 4)) : p[i + k]);
        // Five 4-bit pixels take 3 bytes and advance i by 4.
        i += (bytes + 1) & ~int64_t(1);  // absolute runs are padded to 16 bits
      }
    }
  }
  return out;
}

}  // namespace

// Decodes into a local bitmap and hands it over last, so an exception during decoding leaves the
// caller's bitmap and params unchanged.
void LoadBmpImage(ByteStream& stream, TIEBitmap& bitmap, TIOParamsVals& params) {
  int64_t pixelOffset = 0;
  BmpHeader h = readHeaders(stream, &pixelOffset);
  if (!stream.Seek(pixelOffset)) truncated();
  const int64_t w = h.width, height = h.height;
  // File rows are padded to 4 bytes: 5 pixels at 24 bits are 15 bytes of data in a row of 16.
  const int64_t rowSize = ((w * h.bits + 31) / 32) * 4;
  auto targetRow = [&](int64_t fileRow) { return h.topDown ? fileRow : height - 1 - fileRow; };
  // Rows that are not coded take their full size in the file: a short file is refused
  // before the bitmap is made, not after a large allocation.
  const bool rle = h.compression == kBiRle8 || h.compression == kBiRle4;
  if (!rle && stream.Size() - stream.Position() < rowSize * height) truncated();
  TIEBitmap out;

  if (h.bits <= 8) {
    const IndexTarget target = chooseIndexTarget(h);
    if (target == IndexTarget::OneBit || target == IndexTarget::OneBitInverted) {
      out.Allocate(w, height, ie1g);
      std::vector<uint8_t> row(static_cast<size_t>(rowSize));
      for (int64_t r = 0; r < height; ++r) {
        readExact(stream, row.data(), rowSize);
        uint8_t* d = out.Scanline(targetRow(r));
        // The file's packed bits need no reordering, and a set bit is white in ie1g. The inverted
        // palette only needs every bit flipped.
        std::memcpy(d, row.data(), size_t(out.RowLen()));
        if (target == IndexTarget::OneBitInverted)
          for (int64_t i = 0; i < out.RowLen(); ++i) d[i] = uint8_t(~d[i]);
      }
    } else {
      // One index per pixel, then through the palette (grey palettes give grey pixels).
      std::array<uint8_t, 256> grey{};
      // Any channel serves, as the three are equal in a grey palette. Indices beyond a short
      // palette find the zero fill and come out black.
      for (size_t i = 0; i < h.palette.size(); ++i) grey[i] = h.palette[i].r;
      out.Allocate(w, height, target == IndexTarget::Grey ? ie8g : ie8p);
      if (target == IndexTarget::Palette) out.Palette() = h.palette;
      auto store = [&](int64_t y, const uint8_t* idx) {
        uint8_t* d = out.Scanline(y);
        if (target == IndexTarget::Grey)
          for (int64_t x = 0; x < w; ++x) d[x] = grey[idx[x]];
        else
          std::memcpy(d, idx, size_t(w));
      };
      if (rle) {
        // These rows are already top-down, so they are stored without targetRow.
        const auto idx = decodeRle(stream, h);
        for (int64_t y = 0; y < height; ++y) store(y, idx.data() + y * w);
      } else {
        std::vector<uint8_t> row(static_cast<size_t>(rowSize)), idx(static_cast<size_t>(w));
        for (int64_t r = 0; r < height; ++r) {
          readExact(stream, row.data(), rowSize);
          for (int64_t x = 0; x < w; ++x) {
            switch (h.bits) {
              // The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
              case 1: idx[size_t(x)] = (row[size_t(x >> 3)] >> (7 - (x & 7))) & 1; break;
              case 4: idx[size_t(x)] = (x & 1) ? (row[size_t(x >> 1)] & 0x0F) : (row[size_t(x >> 1)] >> 4); break;
              default: idx[size_t(x)] = row[size_t(x)];
            }
          }
          store(targetRow(r), idx.data());
        }
      }
    }
  } else {
    out.Allocate(w, height, ie24RGB);
    const Field red(h.masks[0]), green(h.masks[1]), blue(h.masks[2]), alpha(h.masks[3]);
    TIEMask* mask = nullptr;
    if (h.masks[3]) mask = &out.CreateAlphaChannel();
    bool anyAlpha = false;
    std::vector<uint8_t> row(static_cast<size_t>(rowSize));
    for (int64_t r = 0; r < height; ++r) {
      readExact(stream, row.data(), rowSize);
      const int64_t y = targetRow(r);
      uint8_t* d = out.Scanline(y);
      if (h.bits == 24) {
        // The file's blue, green, red order is the one the loop below writes, so the row is copied
        // whole. This depth has no alpha mask to fill.
        std::memcpy(d, row.data(), size_t(w * 3));
        continue;
      }
      uint8_t* a = mask ? mask->Scanline(y) : nullptr;
      for (int64_t x = 0; x < w; ++x, d += 3) {
        const uint32_t v = h.bits == 16 ? ReadLE16(row.data() + 2 * x) : ReadLE32(row.data() + 4 * x);
        d[0] = blue(v);
        d[1] = green(v);
        d[2] = red(v);
        if (a) {
          a[x] = alpha(v);
          anyAlpha = anyAlpha || a[x] != 0;
        }
      }
    }
    // Writers often leave the alpha bytes 0 when they mean no transparency.
    if (mask && (!anyAlpha || mask->IsFull())) out.RemoveAlphaChannel();
  }

  CodecSupport::SetParamsForBitmap(params, out);
  // There are 0.0254 metres in an inch, so 2835 pixels per metre give about 72 dpi. A zero or
  // negative value is passed on as 0.
  CodecSupport::SetLoadedResolution(params, h.xppm > 0 ? h.xppm * 0.0254 : 0,
                                    h.yppm > 0 ? h.yppm * 0.0254 : 0);
  bitmap = std::move(out);
}

void LoadBmpFile(const QString& fileName, TIEBitmap& bitmap, TIOParamsVals& params) {
  CodecSupport::LoadFile(fileName, [&](ByteStream& s) { LoadBmpImage(s, bitmap, params); });
}

// Writes a 40-byte info header, a palette for formats of up to 8 bits, then bottom-up rows. Grey
// of 16 bits is stored as 8-bit grey, formats not named below as 24-bit colour, and no alpha
// channel is written.
void SaveBmpImage(ByteStream& stream, const TIEBitmap& bitmap, const TIOParamsVals& params) {
  if (bitmap.IsEmpty()) throw ImagingError("Cannot save an empty bitmap as BMP");
  const int64_t w = bitmap.Width(), h = bitmap.Height();
  // The header holds both sides as signed 32-bit numbers, and a negative height would mean
  // top-down rows.
  if (w > 0x7FFFFFFF || h > 0x7FFFFFFF) throw ImagingError("Bitmap too large for BMP");
  const TIEPixelFormat f = bitmap.PixelFormat();
  int bits = 24;
  std::vector<TRGB> palette;
  if (f == ie1g) {
    bits = 1;
    palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
  } else if (f == ie8p) {
    bits = 8;
    palette = CodecSupport::PaletteCoveringIndices(bitmap);
  } else if (f == ie8g || f == ie16g) {
    bits = 8;
    palette.resize(256);
    for (int i = 0; i < 256; ++i) palette[size_t(i)] = TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
  }
  const int64_t rowSize = ((w * bits + 31) / 32) * 4;
  const int64_t offBits = 14 + 40 + int64_t(palette.size()) * 4;
  const int64_t fileSize = offBits + rowSize * h;
  // The size field has 32 bits. A 10 by 10 one-bit image has offBits 62 and rows of 4 bytes, 102
  // bytes in total.
  if (fileSize > 0xFFFFFFFFll) throw ImagingError("Bitmap too large for BMP");

  uint8_t head[54] = {};
  head[0] = 'B';
  head[1] = 'M';
  WriteLE32(head + 2, uint32_t(fileSize));
  WriteLE32(head + 10, uint32_t(offBits));
  uint8_t* info = head + 14;
  WriteLE32(info, 40);
  WriteLE32(info + 4, uint32_t(w));
  WriteLE32(info + 8, uint32_t(h));  // positive: bottom-up
  WriteLE16(info + 12, 1);
  WriteLE16(info + 14, uint16_t(bits));
  WriteLE32(info + 16, kBiRgb);
  WriteLE32(info + 20, uint32_t(rowSize * h));
  WriteLE32(info + 24, uint32_t(CodecSupport::PixelsPerMetreFromDpi(params.DpiX)));
  WriteLE32(info + 28, uint32_t(CodecSupport::PixelsPerMetreFromDpi(params.DpiY)));
  WriteLE32(info + 32, bits <= 8 ? uint32_t(palette.size()) : 0);
  auto fail = [] { throw ImagingError("Cannot write the BMP data"); };
  if (!stream.WriteExact(head, sizeof head)) fail();
  // Four bytes per entry, the last of which stays 0.
  std::vector<uint8_t> pal(palette.size() * 4, 0);
  for (size_t i = 0; i < palette.size(); ++i) {
    pal[i * 4] = palette[i].b;
    pal[i * 4 + 1] = palette[i].g;
    pal[i * 4 + 2] = palette[i].r;
  }
  if (!pal.empty() && !stream.WriteExact(pal.data(), int64_t(pal.size()))) fail();

  // Rows go out in batches of about 1 MiB: one write per row costs a page file several times
  // the time of the bytes themselves.
  const int64_t batchRows = std::clamp<int64_t>((int64_t(1) << 20) / rowSize, 1, h);
  std::vector<uint8_t> batch(size_t(batchRows * rowSize), 0);
  int64_t pending = 0;
  for (int64_t y = h - 1; y >= 0; --y) {
    uint8_t* row = batch.data() + size_t(pending * rowSize);
    const uint8_t* s = bitmap.Scanline(y);
    if (f == ie1g || f == ie8p || f == ie8g) {
      std::memcpy(row, s, size_t(bitmap.RowLen()));
      // Keeps only the bits that hold pixels in the last byte: for w = 10 the mask is 0xC0, the
      // top two bits.
      if (f == ie1g && (w & 7))  // clear the bits past the width
        row[size_t(bitmap.RowLen() - 1)] &= uint8_t(0xFF << (8 - (w & 7)));
    } else if (f == ie16g) {
      RowToGray(bitmap, y, row);
    } else {
      RowToBGR(bitmap, y, row);
    }
    // The row's padding stays 0: every format above writes the same bytes of every row.
    if (++pending == batchRows || y == 0) {
      // Only the filled rows are written, since the batch ending at y = 0 may be partial.
      if (!stream.WriteExact(batch.data(), pending * rowSize)) fail();
      pending = 0;
    }
  }
}

void SaveBmpFile(const QString& fileName, const TIEBitmap& bitmap, const TIOParamsVals& params) {
  CodecSupport::SaveFileAtomically(fileName,
                                   [&](ByteStream& s) { SaveBmpImage(s, bitmap, params); });
}
