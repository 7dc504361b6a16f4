/*
 * Turns PCX data, or the first page of a DCX file, into a TIEBitmap and its load parameters. Both
 * entry points end in decode, which has readHeader take the header apart, settles the palette,
 * checks that enough data is there and then pulls one line after another through LineReader. Lines
 * of 8-bit planes and one-bit pages go to the bitmap without a palette lookup; the other kinds
 * find each pixel's colour through indexAt. Lines must be read from top to bottom, because
 * LineReader keeps nothing but its place in the data.
 */
#include "platform/imaging/PcxCodec.h"

#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/CodecSupport.h"
#include "platform/imaging/ImagingError.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
namespace pcx {

constexpr int64_t kHeaderSize = 128;
// The 256-colour palette at the end of the file: a marker byte, then 768 bytes.
constexpr int64_t kTrailerSize = 769;
constexpr uint8_t kTrailerMarker = 12;

[[noreturn]] void truncated() { throw ImagingError("PCX data is truncated"); }

// The colours a file without a header palette (all zero) is drawn with.
constexpr uint8_t kEgaColours[16][3] = {
    {0, 0, 0},       {0, 0, 170},     {0, 170, 0},     {0, 170, 170},
    {170, 0, 0},     {170, 0, 170},   {170, 85, 0},    {170, 170, 170},
    {85, 85, 85},    {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
    {255, 85, 85},   {255, 85, 255},  {255, 255, 85},  {255, 255, 255}};

// bytesPerLine counts one plane of one line, padding included, so a whole decoded line takes
// bytesPerLine * planes bytes.
struct Header {
  int version = 0;
  bool rle = false;
  int bits = 0, planes = 0;
  int64_t width = 0, height = 0;
  int64_t bytesPerLine = 0;
  int dpiX = 0, dpiY = 0;
  std::vector<TRGB> headerPalette;  // 16 entries
};

// Reads at fixed offsets without a length check, so the caller must first make sure that 128 bytes
// are there.
Header readHeader(const uint8_t* h) {
  Header r;
  if (h[0] != 10) throw ImagingError("Not a PCX image");
  r.version = h[1];
  if (r.version != 0 && r.version != 2 && r.version != 3 && r.version != 4 && r.version != 5)
    throw ImagingError(QStringLiteral("PCX version %1 is not supported").arg(r.version));
  if (h[2] > 1) throw ImagingError(QStringLiteral("PCX coding %1 is not supported").arg(h[2]));
  r.rle = h[2] == 1;
  r.bits = h[3];
  r.planes = h[65];
  // Later code leans on this list: 1-bit planes give indices of at most 15 and one plane of 2 or 4
  // bits does too, so the 16 header colours are enough without a bounds check.
  const bool known = (r.bits == 1 && r.planes >= 1 && r.planes <= 4) ||
                     ((r.bits == 2 || r.bits == 4) && r.planes == 1) ||
                     (r.bits == 8 && (r.planes == 1 || r.planes == 3 || r.planes == 4));
  if (!known)
    throw ImagingError(QStringLiteral("PCX with %1 bits and %2 planes is not supported")
                           .arg(r.bits).arg(r.planes));
  const int64_t xMin = ByteOrder::ReadLE16(h + 4), yMin = ByteOrder::ReadLE16(h + 6);
  const int64_t xMax = ByteOrder::ReadLE16(h + 8), yMax = ByteOrder::ReadLE16(h + 10);
  // Both corners belong to the picture: 0 to 639 makes 640 pixels. The signed 64-bit sum lets
  // swapped corners come out as zero or negative instead of wrapping to a huge size.
  r.width = xMax - xMin + 1;
  r.height = yMax - yMin + 1;
  CodecSupport::CheckImageSize("PCX", r.width, r.height);
  r.dpiX = ByteOrder::ReadLE16(h + 12);
  r.dpiY = ByteOrder::ReadLE16(h + 14);
  r.bytesPerLine = ByteOrder::ReadLE16(h + 66);
  // Keeps every later pixel access inside its plane. A line of 640 one-bit pixels needs 80 bytes:
  // 79 * 8 = 632 is refused, 80 * 8 = 640 passes.
  if (r.bytesPerLine * 8 < r.width * r.bits)
    throw ImagingError(QStringLiteral("PCX lines of %1 bytes cannot hold %2 pixels")
                           .arg(r.bytesPerLine).arg(r.width));
  const uint8_t* pal = h + 16;
  const bool none = std::all_of(pal, pal + 48, [](uint8_t v) { return v == 0; });
  r.headerPalette.resize(16);
  for (int i = 0; i < 16; ++i) {
    const uint8_t* e = none ? kEgaColours[i] : pal + 3 * i;
    r.headerPalette[size_t(i)] = CreateRGB(e[0], e[1], e[2]);
  }
  // A one-bit page without colours is black and white.
  if (none && r.bits == 1 && r.planes == 1) r.headerPalette[1] = CreateRGB(255, 255, 255);
  return r;
}

// Reads the coded lines one at a time; each line is coded on its own, so a run that would
// cross its end means the data is damaged.
class LineReader {
public:
  LineReader(const uint8_t* data, int64_t size, bool rle) : p_(data), end_(data + size), rle_(rle) {}

  // Fills exactly length bytes of line or throws. All planes of a line come in one call, so a run
  // may cross from one plane into the next.
  void next(uint8_t* line, int64_t length) {
    if (!rle_) {
      if (end_ - p_ < length) truncated();
      std::memcpy(line, p_, size_t(length));
      p_ += length;
      return;
    }
    int64_t at = 0;
    while (at < length) {
      if (p_ >= end_) truncated();
      const uint8_t c = *p_++;
      // A byte with both top bits set starts a run, its low six bits being the count: C5 07 gives
      // five bytes of 07. A pixel byte of C0 or more can therefore be stored only as a run, C8 as
      // C1 C8.
      if ((c & 0xC0) != 0xC0) {
        line[at++] = c;
        continue;
      }
      // A count of zero is accepted and writes nothing; two bytes are still used up, so the loop
      // cannot stand still.
      const int64_t count = c & 0x3F;
      if (p_ >= end_) truncated();
      const uint8_t value = *p_++;
      // Has to come before the memset, which would otherwise write past the line buffer.
      if (at + count > length) throw ImagingError("PCX run goes past the end of a line");
      std::memset(line + at, value, size_t(count));
      at += count;
    }
  }

private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool rle_;
};

bool isGrey(const TRGB& c) { return c.r == c.g && c.g == c.b; }

// Palette index of pixel x of a decoded line.
inline int indexAt(const Header& h, const uint8_t* line, int64_t x) {
  switch (h.bits) {
    case 1: {
      // Each plane gives one bit of the index, plane 0 the lowest. Pixel 10 is bit 5 of byte 1 in
      // each plane; bits 1, 0, 1 from planes 0 to 2 make index 5.
      int v = 0;
      for (int p = 0; p < h.planes; ++p)
        v |= ((line[p * h.bytesPerLine + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
      return v;
    }
    // The leftmost pixel sits in the top bits: pixel 5 is in byte 1, shifted down by 4.
    case 2: return (line[x >> 2] >> (6 - 2 * (x & 3))) & 3;
    case 4: return (x & 1) ? (line[x >> 1] & 0x0F) : (line[x >> 1] >> 4);
    default: return line[x];
  }
}

void decode(const uint8_t* data, int64_t size, TIEBitmap& bitmap, TIOParamsVals& params) {
  if (size < kHeaderSize) truncated();
  const Header h = readHeader(data);
  const int64_t lineLength = h.bytesPerLine * h.planes;

  // The palette of an 8-bit one-plane picture sits after the pixels.
  std::vector<TRGB> palette = h.headerPalette;
  int64_t dataEnd = size;
  // The palette is looked for at the very end of the given data, so the caller has to pass a range
  // that ends with the picture.
  if (h.bits == 8 && h.planes == 1) {
    palette.resize(256);
    if (size - kHeaderSize >= kTrailerSize && data[size - kTrailerSize] == kTrailerMarker) {
      const uint8_t* t = data + size - kTrailerSize + 1;
      for (int i = 0; i < 256; ++i) palette[size_t(i)] = CreateRGB(t[3 * i], t[3 * i + 1], t[3 * i + 2]);
      // Keeps the palette bytes from being read as pixels.
      dataEnd = size - kTrailerSize;
    } else {
      // Without a palette the byte itself is the grey level, and the picture then becomes ie8g
      // below.
      for (int i = 0; i < 256; ++i) palette[size_t(i)] = CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i));
    }
  }
  // Each coded byte gives at most 63 of a line: data that cannot fill the picture is
  // refused before the bitmap is made.
  const int64_t available = dataEnd - kHeaderSize;
  // The quotient is rounded up: a coded line of 640 bytes needs at least (640 + 62) / 63 = 11
  // bytes. This is only a lower limit; LineReader still checks each read.
  const int64_t needed = h.rle ? h.height * ((lineLength + 62) / 63) : h.height * lineLength;
  if (available < needed) truncated();

  TIEBitmap out;
  std::vector<uint8_t> line(static_cast<size_t>(lineLength));
  LineReader reader(data + kHeaderSize, available, h.rle);
  if (h.bits == 8 && h.planes >= 3) {
    out.AllocateUninitialized(h.width, h.height, ie24RGB);
    TIEMask* mask = h.planes == 4 ? &out.CreateAlphaChannel() : nullptr;
    for (int64_t y = 0; y < h.height; ++y) {
      reader.next(line.data(), lineLength);
      uint8_t* d = out.Scanline(y);
      const uint8_t* r = line.data();
      const uint8_t* g = r + h.bytesPerLine;
      const uint8_t* b = g + h.bytesPerLine;
      // The file holds whole planes in the order red, green, blue; the bitmap wants B,G,R for each
      // pixel.
      for (int64_t x = 0; x < h.width; ++x, d += 3) {
        d[0] = b[x];
        d[1] = g[x];
        d[2] = r[x];
      }
      // The fourth plane follows blue. Only width bytes are taken, which leaves out the padding of
      // the plane.
      if (mask) std::memcpy(mask->Scanline(y), b + h.bytesPerLine, size_t(h.width));
    }
    if (mask && mask->IsFull()) out.RemoveAlphaChannel();
  } else {
    if (h.bits == 1 && h.planes == 1) {
      // One bit on one plane is a black and white page whatever its two colours: the
      // darker one is black. Equal colours tell nothing: a set bit is white then.
      auto light = [](const TRGB& c) { return 299 * c.r + 587 * c.g + 114 * c.b; };
      // In ie1g a set bit is white. If entry 0 is the lighter one, clear bits mean light in the
      // file, so all bits are turned over.
      const bool turnOver = light(palette[0]) > light(palette[1]);
      out.AllocateUninitialized(h.width, h.height, ie1g);
      const int64_t rowLen = out.RowLen();
      for (int64_t y = 0; y < h.height; ++y) {
        reader.next(line.data(), lineLength);
        uint8_t* d = out.Scanline(y);
        for (int64_t i = 0; i < rowLen; ++i) d[i] = turnOver ? uint8_t(~line[size_t(i)]) : line[size_t(i)];
      }
    } else {
      // Looks at the whole palette, not at the colours in use: one coloured entry that no pixel
      // needs still gives a 24-bit picture.
      const bool grey = std::all_of(palette.begin(), palette.end(), isGrey);
      out.AllocateUninitialized(h.width, h.height, grey ? ie8g : ie24RGB);
      for (int64_t y = 0; y < h.height; ++y) {
        reader.next(line.data(), lineLength);
        uint8_t* d = out.Scanline(y);
        for (int64_t x = 0; x < h.width; ++x) {
          const TRGB& c = palette[size_t(indexAt(h, line.data(), x))];
          if (grey) {
            d[x] = c.r;
          } else {
            d[3 * x] = c.b;
            d[3 * x + 1] = c.g;
            d[3 * x + 2] = c.r;
          }
        }
      }
    }
  }
  CodecSupport::SetParamsForBitmap(params, out);
  CodecSupport::SetLoadedResolution(params, h.dpiX, h.dpiY);
  // The caller's bitmap is replaced only after the last line has been decoded, so damaged data
  // leaves it as it was.
  bitmap = std::move(out);
}

}  // namespace pcx
}  // namespace

void LoadPcxImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params) {
  if (data.isEmpty()) throw ImagingError("The PCX file is empty");
  pcx::decode(reinterpret_cast<const uint8_t*>(data.constData()), data.size(), bitmap, params);
}

void LoadDcxImage(const QByteArray& data, TIEBitmap& bitmap, TIOParamsVals& params) {
  const auto* b = reinterpret_cast<const uint8_t*>(data.constData());
  const int64_t size = data.size();
  if (size < 8 || ByteOrder::ReadLE32(b) != 0x3ADE68B1u) throw ImagingError("Not a DCX file");
  // The page table: up to 1023 offsets, ended by 0.
  const int64_t first = ByteOrder::ReadLE32(b + 4);
  if (first == 0) throw ImagingError("The DCX file holds no page");
  // The page is taken to end where the second one starts, because decode looks for the 256-colour
  // palette at the end of its range. Pages at 4100 and 9000 give a first page of 4900 bytes. A
  // second offset that is 0, not after the first, or outside the file leaves the end of the file
  // as the limit.
  int64_t end = size;
  if (size >= 12) {
    const int64_t second = ByteOrder::ReadLE32(b + 8);
    if (second > first && second < size) end = second;
  }
  // Must stand before the call to decode, which takes b + first as readable and end - first as a
  // positive size.
  if (first < 8 || first >= size) throw ImagingError("The DCX page table points outside the file");
  pcx::decode(b + first, end - first, bitmap, params);
}
