#include "acquisition/tiff/TiffStripDecoder.h"

#include "acquisition/tiff/TiffColor.h"
#include "acquisition/tiff/TiffJpeg.h"
#include "acquisition/tiff/TiffLzw.h"
#include "acquisition/tiff/tifccitt.h"
#include "foundation/Exception.h"
#include "platform/imaging/ByteOrder.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>

#include <zlib.h>

namespace {

// Worst expansion of each coding: output bytes per input byte (a bound on buffers).
constexpr int64_t kDeflateRatio = 1040;
constexpr int64_t kLzwRatio = 4096 * 8 / 9 + 1;
constexpr int64_t kPackBitsRatio = 64;

bool isCcitt(int compression) { return compression >= 2 && compression <= 4; }
bool isJpeg(int compression) { return compression == 7; }
bool isDeflate(int compression) { return compression == 8 || compression == 32946; }

// The sample that carries alpha, or -1.
int alphaSample(const TTiffPageInfo& p) {
  auto firstExtra = [&]() {
    for (size_t j = 0; j < p.extraSamples.size(); ++j)
      if (p.extraSamples[j] == 1 || p.extraSamples[j] == 2) return int(j);
    return -1;
  };
  switch (p.photometric) {
    case 0: case 1: return p.samples >= 2 && p.bits == 8 ? 1 : -1;
    case 2:
      if (p.samples == 4) return 3;
      if (p.samples > 4) {
        const int j = firstExtra();
        return j >= 0 && 3 + j < p.samples ? 3 + j : -1;
      }
      return -1;
    case 3: return p.samples == 2 && p.bits == 8 ? 1 : -1;
    case 5: return p.samples > 4 ? 4 : -1;
    default: return -1;
  }
}

enum class Mode { None, Bilevel, Grey, Rgb8, Rgb16, Grey16Colour, Palette, Cmyk8, Cmyk16, YCbCr21, Lab };

Mode modeOf(const TTiffPageInfo& p) {
  const int s = p.samples, b = p.bits, ph = p.photometric;
  if (isJpeg(p.compression)) return Mode::None;  // the JPEG path converts
  if (s == 1 && b == 1 && ph != 3 && (ph <= 2)) return Mode::Bilevel;
  if (isCcitt(p.compression)) return Mode::None;
  switch (ph) {
    case 0: case 1:
      if (s == 1 && (b == 2 || b == 4 || b == 7 || b == 8 || b == 16)) return Mode::Grey;
      if (s == 1 && b == 12 && ph == 1) return Mode::Grey;
      if (s >= 2 && b == 8) return Mode::Grey;
      return Mode::None;
    case 2:
      if (b == 8 && s >= 3) return Mode::Rgb8;
      if (b == 16 && (s == 3 || s == 4)) return Mode::Rgb16;
      if (b == 16 && s == 1) return Mode::Grey16Colour;
      return Mode::None;
    case 3:
      if ((s == 1 && b >= 1 && b <= 8) || (s == 2 && b == 8)) return Mode::Palette;
      return Mode::None;
    case 5:
      if (b == 8 && s >= 4) return Mode::Cmyk8;
      if (b == 16 && s == 4) return Mode::Cmyk16;
      return Mode::None;
    case 6:
      return s == 3 && b == 8 && p.subX == 2 && p.subY == 1 ? Mode::YCbCr21 : Mode::None;
    case 8:
      return s == 3 && b == 8 ? Mode::Lab : Mode::None;
    default: return Mode::None;
  }
}

// Bytes of one decoded row of n pixels (one plane's for planar configuration 2).
int64_t rowBytesOf(const TTiffPageInfo& p, int64_t n) {
  if (modeOf(p) == Mode::YCbCr21) return (n + 1) / 2 * 4;
  const int64_t samples = p.planar == 2 ? 1 : p.samples;
  return (n * samples * p.bits + 7) / 8;
}

struct Progress {
  ProgressRecord& record;
  int64_t height;
  int last = -1;
  void Rows(int64_t done) {
    if (height <= 0) return;
    const int percent = int(std::min<int64_t>(done, height) * 100 / height);
    if (percent != last) {
      last = percent;
      record.Report(percent);
    }
  }
};

// Pixels x0 .. x0 + n - 1 of rows y0 .. y1 - 1 made white: the rows of a strip or tile that
// its data never reached, which libtiff gives white too (zero would be black, and a black
// bar looks like part of the page). Bits past the width stay 0, as the converter leaves them.
void paintWhite(TIEBitmap& bmp, int64_t y0, int64_t y1, int64_t x0, int64_t n) {
  y0 = std::max<int64_t>(y0, 0);
  y1 = std::min(y1, bmp.Height());
  x0 = std::max<int64_t>(x0, 0);
  n = std::min(n, bmp.Width() - x0);
  if (n <= 0) return;
  const bool bits = bmp.PixelFormat() == ie1g;
  for (int64_t y = y0; y < y1; ++y) {
    uint8_t* row = bmp.Scanline(y);
    if (!bits) {
      std::memset(row + x0 * 3, 0xFF, size_t(n * 3));
      continue;
    }
    int64_t x = x0;
    const int64_t end = x0 + n;
    for (; x < end && (x & 7); ++x) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    const int64_t bytes = (end - x) / 8;
    std::memset(row + (x >> 3), 0xFF, size_t(bytes));
    for (x += bytes * 8; x < end; ++x) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
}

// Converts decoded rows into the bitmap.
class RowConverter {
public:
  RowConverter(const TTiffPageInfo& p, TIEBitmap& bmp)
      : p_(p), bmp_(bmp), mode_(modeOf(p)), alpha_(p.alpha ? alphaSample(p) : -1),
        ycc_(p.yCbCrCoefficients, p.referenceBlackWhite) {
    invert_ = p.photometric == 0;
    if (mode_ == Mode::Bilevel) {
      const int c = p.compression;
      invert_ = (p.photometric == 0 && (c == 1 || c >= 5)) ||
                (p.photometric == 1 && (c >= 2 && c <= 4));
      // Bilevel pages marked RGB were made WhiteIsZero (1-4) or BlackIsZero by the reader.
    }
    lookMolli_ = p.software.left(15) == QStringLiteral("Look@Molli v1.1");
  }

  // Row y of the bitmap, pixels x0 .. x0 + n - 1, from a decoded row.
  void Convert(const uint8_t* src, int64_t y, int64_t x0, int64_t n) {
    if (y < 0 || y >= bmp_.Height() || x0 >= bmp_.Width()) return;
    n = std::min(n, bmp_.Width() - x0);
    if (mode_ == Mode::Bilevel) {
      uint8_t* dst = bmp_.Scanline(y) + x0 / 8;
      const int64_t bytes = (n + 7) / 8;
      if (invert_)
        for (int64_t i = 0; i < bytes; ++i) dst[i] = uint8_t(~src[i]);
      else
        std::memcpy(dst, src, size_t(bytes));
      if ((x0 + n) % 8 && x0 + n == bmp_.Width())  // bits past the width stay 0
        dst[bytes - 1] &= uint8_t(0xFF << (8 - (x0 + n) % 8));
      return;
    }
    uint8_t* dst = bmp_.Scanline(y) + x0 * 3;
    uint8_t* mask = alpha_ >= 0 ? p_.alpha->Scanline(y) + x0 : nullptr;
    const int s = p_.samples;
    auto put = [&](int64_t x, TRGB c) {
      dst[x * 3] = c.b;
      dst[x * 3 + 1] = c.g;
      dst[x * 3 + 2] = c.r;
    };
    auto grey = [&](int64_t x, uint8_t v) { dst[x * 3] = dst[x * 3 + 1] = dst[x * 3 + 2] = v; };
    const auto* w16 = reinterpret_cast<const uint16_t*>(src);
    switch (mode_) {
      case Mode::Grey:
        if (p_.bits == 8 && s == 1 && !invert_) {
          SpreadGrey(src, dst, n);
          break;
        }
        for (int64_t x = 0; x < n; ++x) {
          uint8_t v;
          switch (p_.bits) {
            case 8: v = src[x * s]; break;
            case 16: {
              uint16_t w;
              std::memcpy(&w, src + x * 2, 2);
              v = uint8_t(lookMolli_ ? std::min(w >> 4, 255) : w >> 8);
              break;
            }
            case 12: {
              const int64_t bit = x * 12;
              const int hi = src[bit / 8];
              v = bit % 8 == 0 ? uint8_t(hi) : uint8_t((hi << 4) | (src[bit / 8 + 1] >> 4));
              break;
            }
            default: {
              const int value = sampleBits(src, x, p_.bits);
              v = uint8_t(p_.bits == 2 ? value * 85 : p_.bits == 4 ? value * 17 : value * 2);
            }
          }
          grey(x, invert_ ? uint8_t(255 - v) : v);
          if (mask) mask[x] = src[x * s + 1];
        }
        break;
      case Mode::Rgb8:
        if (s == 3 && !mask) {
          for (int64_t x = 0; x < n; ++x, dst += 3, src += 3) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
          }
          break;
        }
        for (int64_t x = 0; x < n; ++x) {
          const uint8_t* q = src + x * s;
          put(x, CreateRGB(q[0], q[1], q[2]));
          if (mask) mask[x] = q[alpha_];
        }
        break;
      case Mode::Rgb16:
        for (int64_t x = 0; x < n; ++x) {
          uint16_t q[4];
          std::memcpy(q, w16 + x * s, size_t(s) * 2);
          put(x, CreateRGB(reduce16(q[0]), reduce16(q[1]), reduce16(q[2])));
          if (mask) mask[x] = reduce16(q[3]);
        }
        break;
      case Mode::Grey16Colour:
        for (int64_t x = 0; x < n; ++x) {
          uint16_t q;
          std::memcpy(&q, w16 + x, 2);
          grey(x, reduce16(q));
        }
        break;
      case Mode::Palette: {
        const auto& map = p_.colorMap;
        for (int64_t x = 0; x < n; ++x) {
          const int index = p_.bits == 8 ? src[x * s] : sampleBits(src, x, p_.bits);
          put(x, map[size_t(index)]);
          if (mask) mask[x] = src[x * s + 1];
        }
        break;
      }
      case Mode::Cmyk8:
        for (int64_t x = 0; x < n; ++x) {
          put(x, CMYKToRGB(src + x * s));
          if (mask) mask[x] = src[x * s + alpha_];
        }
        break;
      case Mode::Cmyk16:
        for (int64_t x = 0; x < n; ++x) {
          uint16_t q[4];
          std::memcpy(q, w16 + x * 4, 8);
          const uint8_t c[4] = {uint8_t(q[0] >> 8), uint8_t(q[1] >> 8), uint8_t(q[2] >> 8),
                                uint8_t(q[3] >> 8)};
          put(x, CMYKToRGB(c));
        }
        break;
      case Mode::YCbCr21:
        for (int64_t x = 0; x < n; ++x) {
          const uint8_t* unit = src + (x / 2) * 4;
          put(x, ycc_.Convert(unit[x % 2], unit[2], unit[3]));
        }
        break;
      case Mode::Lab:
        for (int64_t x = 0; x < n; ++x) put(x, CIELabToRGB(src + x * 3));
        break;
      default: break;
    }
  }

  // Horizontally differenced 8-bit RGB without alpha: the predictor undone while the row
  // is converted, in one pass. False when the page is not of that kind.
  bool ConvertDifferencedRgb(const uint8_t* src, int64_t y, int64_t x0, int64_t n) {
    if (mode_ != Mode::Rgb8 || p_.samples != 3 || alpha_ >= 0 || p_.predictor != 2 ||
        p_.planar != 1 || !(p_.compression == 5 || isDeflate(p_.compression)))
      return false;
    if (y < 0 || y >= bmp_.Height() || x0 >= bmp_.Width()) return true;
    const int64_t shown = std::min(n, bmp_.Width() - x0);
    uint8_t* dst = bmp_.Scanline(y) + x0 * 3;
    uint8_t r = 0, g = 0, b = 0;
    for (int64_t x = 0; x < shown; ++x, src += 3, dst += 3) {
      r = uint8_t(r + src[0]);
      g = uint8_t(g + src[1]);
      b = uint8_t(b + src[2]);
      dst[0] = b;
      dst[1] = g;
      dst[2] = r;
    }
    return true;
  }

  // A JPEG block's rows (1 grey, 3 blue-green-red or 4 CMYK bytes a pixel).
  void ConvertJpeg(const uint8_t* src, int comps, int64_t y, int64_t x0, int64_t n) {
    if (y < 0 || y >= bmp_.Height() || x0 >= bmp_.Width()) return;
    n = std::min(n, bmp_.Width() - x0);
    uint8_t* dst = bmp_.Scanline(y) + x0 * 3;
    if (comps == 3) {
      std::memcpy(dst, src, size_t(n * 3));
    } else if (comps == 1) {
      SpreadGrey(src, dst, n);
    } else {
      for (int64_t x = 0; x < n; ++x) {
        const TRGB c = CMYKToRGB(src + x * 4);
        dst[x * 3] = c.b;
        dst[x * 3 + 1] = c.g;
        dst[x * 3 + 2] = c.r;
      }
    }
  }

private:
  static int sampleBits(const uint8_t* row, int64_t x, int bits) {
    const int64_t bit = x * bits;
    const int shift = int(16 - bits - bit % 8);
    const int word = (row[bit / 8] << 8) | (bit % 8 + bits > 8 ? row[bit / 8 + 1] : 0);
    return (word >> shift) & ((1 << bits) - 1);
  }
  static uint8_t reduce16(uint16_t v) { return uint8_t((uint32_t(v) + 128) / 257); }

  const TTiffPageInfo& p_;
  TIEBitmap& bmp_;
  Mode mode_;
  int alpha_;
  bool invert_ = false;
  bool lookMolli_ = false;
  TYCbCrConverter ycc_;
};

// The bytes of piece i (a strip or a tile): its byte count, or the rest of the stream
// when it has none; never past the stream end. minimum: the bytes an uncompressed piece
// needs (read when the count is smaller).
QByteArray readPiece(const TTiffPageInfo& p, size_t i, int64_t minimum) {
  const int64_t size = p.stream->Size() - p.base;
  const int64_t offset = p.offsets[i];
  if (offset >= size) return {};
  int64_t count = i < p.byteCounts.size() && p.byteCounts[i] ? int64_t(p.byteCounts[i])
                                                             : size - offset;
  count = std::min(std::max(count, minimum), size - offset);
  if (count <= 0 || !p.stream->Seek(p.base + offset)) return {};
  return p.stream->ReadBytes(count);
}

void inflateInto(const QByteArray& in, std::vector<uint8_t>& out, int64_t& produced) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) throw Exception(QStringLiteral("zlib: cannot start inflating"));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.constData()));
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  const int rc = inflate(&z, Z_FINISH);
  produced = int64_t(out.size()) - z.avail_out;
  const QString message = z.msg ? QString::fromLatin1(z.msg) : QString();
  inflateEnd(&z);
  // Data that merely end early (or go on past the strip) decode what is there.
  if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT)
    throw Exception(QStringLiteral("zlib: %1").arg(message.isEmpty() ? QStringLiteral("bad data")
                                                                     : message));
}

int64_t packBitsInto(const QByteArray& in, std::vector<uint8_t>& out) {
  const auto* s = reinterpret_cast<const uint8_t*>(in.constData());
  const int64_t n = in.size(), cap = int64_t(out.size());
  int64_t i = 0, o = 0;
  while (i < n && o < cap) {
    const int control = int8_t(s[i++]);
    if (control >= 0) {
      const int64_t run = std::min<int64_t>({control + 1, n - i, cap - o});
      std::memcpy(out.data() + o, s + i, size_t(run));
      i += control + 1;
      o += run;
    } else if (control != -128) {
      if (i >= n) break;
      const int64_t run = std::min<int64_t>(1 - control, cap - o);
      std::memset(out.data() + o, s[i++], size_t(run));
      o += run;
    }
  }
  return o;
}

void undoPredictor(const TTiffPageInfo& p, uint8_t* data, int64_t rows, int64_t rowBytes,
                   int64_t pixels) {
  const int64_t s = p.planar == 2 ? 1 : p.samples;
  for (int64_t r = 0; r < rows; ++r) {
    uint8_t* row = data + r * rowBytes;
    if (p.bits == 8 && s == 3) {  // running sums kept in registers
      uint8_t r0 = row[0], g0 = row[1], b0 = row[2];
      for (int64_t i = 3; i < pixels * 3; i += 3) {
        row[i] = r0 = uint8_t(r0 + row[i]);
        row[i + 1] = g0 = uint8_t(g0 + row[i + 1]);
        row[i + 2] = b0 = uint8_t(b0 + row[i + 2]);
      }
    } else if (p.bits == 8) {
      for (int64_t i = s; i < pixels * s; ++i) row[i] = uint8_t(row[i] + row[i - s]);
    } else {
      auto* w = reinterpret_cast<uint16_t*>(row);
      for (int64_t i = s; i < pixels * s; ++i) {
        uint16_t a, b;
        std::memcpy(&a, w + i, 2);
        std::memcpy(&b, w + i - s, 2);
        a = uint16_t(a + b);
        std::memcpy(w + i, &a, 2);
      }
    }
  }
}

// Machine byte order and the predictor for one decoded row, just before it is converted
// (the row is still in the cache).
void finishRow(const TTiffPageInfo& p, uint8_t* row, int64_t rowBytes, int64_t pixels) {
  const int c = p.compression;
  if (p.bits == 16 && p.littleEndian != ByteOrder::kHostLittleEndian)
    ByteOrder::Swap16InPlace(reinterpret_cast<uint16_t*>(row), size_t(rowBytes / 2));
  if (p.predictor == 2 && (c == 5 || isDeflate(c))) undoPredictor(p, row, 1, rowBytes, pixels);
}

// A decoded piece: our own bytes, or the LZW hook's result used in place.
struct PieceBuffer {
  std::vector<uint8_t> bytes;
  QByteArray decoded;
  uint8_t* data() {
    return decoded.isEmpty() ? bytes.data() : reinterpret_cast<uint8_t*>(decoded.data());
  }
};

// Decodes one piece (a strip, a tile or a plane's strip) of rows x pixels into the buffer;
// returns the whole rows decoded (only those are ever converted).
int64_t decodePiece(const TTiffPageInfo& p, size_t index, int64_t rows, int64_t pixels,
                    PieceBuffer& buffer, ProgressRecord& progress) {
  buffer.decoded.clear();
  std::vector<uint8_t>& out = buffer.bytes;
  const int64_t rowBytes = rowBytesOf(p, pixels);
  const int64_t expected = rows * rowBytes;
  const int c = p.compression;
  if (index >= p.offsets.size()) {  // fewer pieces than the page needs
    progress.Abort();
    return 0;
  }
  QByteArray raw = readPiece(p, index, c == 1 ? expected : 0);
  if (raw.isEmpty()) {  // nothing of it lies in the stream
    progress.Abort();
    return 0;
  }
  if (p.fillOrder == 2 && !isCcitt(c))
    ByteOrder::ReverseBitsInPlace(reinterpret_cast<uint8_t*>(raw.data()), size_t(raw.size()));
  int64_t produced = 0;
  auto sized = [&](int64_t ratio) {
    out.assign(size_t(std::min(expected, int64_t(raw.size()) * ratio)), 0);
  };
  const auto* data = reinterpret_cast<const uint8_t*>(raw.constData());
  switch (c) {
    case 1:
      out.assign(size_t(expected), 0);
      produced = std::min<int64_t>(expected, raw.size());
      std::memcpy(out.data(), data, size_t(produced));
      break;
    case 2: case 3: case 4: {
      out.assign(size_t(expected), 0);
      int64_t bitPos = 0, bytePos = 0;
      const bool twoD = c == 4 || (c == 3 && (p.t4Options & 1));
      const bool fill = c == 3 || (p.t4Options & 4);
      std::optional<TCcitt2DStripDecoder> rows2D;
      if (twoD) rows2D.emplace(data, raw.size(), pixels, p.fillOrder, fill);
      for (int64_t r = 0; r < rows; ++r) {
        uint8_t* row = out.data() + r * rowBytes;
        bool coded = false;  // a row of no code: the data ended (or held the end-of-page code)
        if (c == 2) {
          if (bytePos >= raw.size()) break;
          bytePos += CCITTDecodeHuffmanRow(data + bytePos, raw.size() - bytePos, row, pixels,
                                           p.fillOrder, &coded);
        } else {
          if (bitPos >= int64_t(raw.size()) * 8) break;
          bitPos = twoD ? rows2D->DecodeRow(bitPos, row, &coded)
                        : CCITTDecode1DRow(data, raw.size(), bitPos, row, pixels, p.fillOrder,
                                           &coded);
        }
        if (!coded) break;
        produced += rowBytes;
      }
      return produced / rowBytes;  // CCITT rows are 1 = white, no predictor
    }
    case 5: {
      const TLzwDecodeHook hook = p.lzw;
      if (!hook) {
        progress.Abort();
        return 0;
      }
      buffer.decoded = hook(data, raw.size(), expected);
      if (buffer.decoded.isEmpty()) {
        progress.Abort();
        return 0;
      }
      produced = std::min<int64_t>(buffer.decoded.size(), expected);
      break;
    }
    case 8: case 32946:
      sized(kDeflateRatio);
      inflateInto(raw, out, produced);
      break;
    case 32773:
      sized(kPackBitsRatio);
      produced = packBitsInto(raw, out);
      break;
    default:
      progress.Abort();
      return 0;
  }
  (void)kLzwRatio;
  const int64_t whole = rowBytes ? produced / rowBytes : 0;
  return whole;  // byte order and predictor: row by row, see finishRow
}

// A strip's decoded bytes a band at a time: LZW through our own decoder, Deflate through
// zlib. The rows of a band are converted while they are still in the cache, instead of
// expanding the whole strip first.
class StripBands {
public:
  static bool Streams(const TTiffPageInfo& p) {
    return (p.compression == 5 && p.lzw == &LzwDecodeStrip) || isDeflate(p.compression);
  }

  StripBands(const TTiffPageInfo& p, const QByteArray& raw, int64_t expected)
      : deflate_(isDeflate(p.compression)), expected_(expected) {
    const auto* data = reinterpret_cast<const uint8_t*>(raw.constData());
    if (!deflate_) {
      lzw_ = std::make_unique<TLzwStripDecoder>(data, raw.size(), expected);
      return;
    }
    if (inflateInit(&z_) != Z_OK) throw Exception(QStringLiteral("zlib: cannot start inflating"));
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = uInt(raw.size());
  }
  ~StripBands() {
    if (deflate_) inflateEnd(&z_);
  }
  StripBands(const StripBands&) = delete;
  StripBands& operator=(const StripBands&) = delete;

  // At least want bytes (fewer at the end of the data); returns how many wait at Unread().
  int64_t Fill(int64_t want) {
    if (lzw_) return lzw_->Fill(want);
    if (read_ > 0) {  // keep the unread rest, then decode behind it
      buffer_.erase(buffer_.begin(), buffer_.begin() + read_);
      read_ = 0;
    }
    want = std::min(want, expected_ - produced_ + int64_t(buffer_.size()));
    const size_t have = buffer_.size();
    if (int64_t(have) >= want || ended_) return int64_t(have);
    buffer_.resize(size_t(want));
    z_.next_out = buffer_.data() + have;
    z_.avail_out = uInt(int64_t(want) - int64_t(have));
    const int rc = inflate(&z_, Z_NO_FLUSH);
    const int64_t got = int64_t(want) - int64_t(have) - z_.avail_out;
    produced_ += got;
    buffer_.resize(have + size_t(got));
    // Data that merely end early (or go on past the strip) decode what is there.
    if (rc == Z_DATA_ERROR || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR || rc == Z_NEED_DICT)
      throw Exception(QStringLiteral("zlib: %1").arg(z_.msg ? QString::fromLatin1(z_.msg)
                                                           : QStringLiteral("bad data")));
    if (rc != Z_OK || z_.avail_out > 0) ended_ = true;
    return int64_t(buffer_.size());
  }
  uint8_t* Unread() { return lzw_ ? lzw_->Unread() : buffer_.data() + read_; }
  void Consume(int64_t n) {
    if (lzw_)
      lzw_->Consume(n);
    else
      read_ += n;
  }
  // LZW data that gave not a byte (as the whole-strip hook's empty result).
  bool Empty() const { return lzw_ && lzw_->Produced() == 0; }

private:
  bool deflate_;
  int64_t expected_;
  std::unique_ptr<TLzwStripDecoder> lzw_;  // its table is too big for the stack
  z_stream z_{};
  std::vector<uint8_t> buffer_;
  int64_t read_ = 0, produced_ = 0;
  bool ended_ = false;
};

// Rows of a band: about this many bytes, so that a band stays in the cache.
constexpr int64_t kBandBytes = 128 * 1024;

// Decodes and converts one strip through StripBands; returns the whole rows converted.
int64_t decodeStripInBands(const TTiffPageInfo& p, size_t index, int64_t first, int64_t rows,
                           RowConverter& conv, ProgressRecord& progress) {
  if (index >= p.offsets.size()) {  // fewer pieces than the page needs
    progress.Abort();
    return 0;
  }
  QByteArray raw = readPiece(p, index, 0);
  if (raw.isEmpty()) {  // nothing of it lies in the stream
    progress.Abort();
    return 0;
  }
  if (p.fillOrder == 2)
    ByteOrder::ReverseBitsInPlace(reinterpret_cast<uint8_t*>(raw.data()), size_t(raw.size()));
  const int64_t rowBytes = rowBytesOf(p, p.width);
  const int64_t band = std::max<int64_t>(1, kBandBytes / std::max<int64_t>(rowBytes, 1));
  StripBands bands(p, raw, rows * rowBytes);
  // LZW copies its strings from earlier output: rows are finished in a copy, not in place.
  const bool copy = p.compression == 5 &&
                    (p.predictor == 2 || (p.bits == 16 && p.littleEndian != ByteOrder::kHostLittleEndian));
  std::vector<uint8_t> scratch(copy ? size_t(rowBytes) : 0);
  int64_t done = 0;
  while (done < rows) {
    const int64_t n = std::min(band, rows - done);
    const int64_t whole = std::min(n, bands.Fill(n * rowBytes) / rowBytes);
    uint8_t* data = bands.Unread();
    for (int64_t r = 0; r < whole; ++r) {
      uint8_t* row = data + r * rowBytes;
      if (conv.ConvertDifferencedRgb(row, first + done + r, 0, p.width)) continue;
      if (copy) row = static_cast<uint8_t*>(std::memcpy(scratch.data(), row, size_t(rowBytes)));
      finishRow(p, row, rowBytes, p.width);
      conv.Convert(row, first + done + r, 0, p.width);
    }
    bands.Consume(whole * rowBytes);
    done += whole;
    if (whole < n) break;
  }
  if (done == 0 && bands.Empty()) progress.Abort();  // as the hook's empty result
  return done;
}

// The JPEG frame of a piece: rows decoded into out; false when skipped or refused.
bool decodeJpegPiece(const TTiffPageInfo& p, size_t index, int64_t pixels, int64_t maxRows,
                     bool exact, std::vector<uint8_t>& out, int64_t& rows, int& comps,
                     ProgressRecord& progress, uint8_t* const* targets = nullptr) {
  rows = 0;
  if (index >= p.offsets.size()) {
    progress.Abort();
    return false;
  }
  const QByteArray raw = readPiece(p, index, 0);
  if (raw.isEmpty()) {
    progress.Abort();
    return false;
  }
  TJpegDecodeJob job;
  if (!p.jpegTables.isEmpty()) {
    job.tables = reinterpret_cast<const uint8_t*>(p.jpegTables.constData());
    job.tablesSize = p.jpegTables.size();
  }
  job.data = reinterpret_cast<const uint8_t*>(raw.constData());
  job.size = raw.size();
  job.width = pixels;
  job.maxHeight = maxRows;
  job.exactHeight = exact;
  job.components = p.photometric == 5 ? 4 : (p.photometric == 0 || p.photometric == 1) ? 1 : 3;
  job.rgbData = p.photometric == 2;
  job.rowTargets = targets;
  std::string message;
  switch (JpegDecodeBlock(job, out, rows, comps, message)) {
    case TJpegDecodeResult::Ok: return true;
    case TJpegDecodeResult::Mismatch: progress.Abort(); return false;
    case TJpegDecodeResult::Failed:
      if (job.tables) return false;  // skipped, as with the tables the strip may be partial
      throw Exception(QStringLiteral("JPEG error: %1").arg(QString::fromLocal8Bit(message.c_str())));
  }
  return false;
}

// JPEG strips decode straight into the bitmap, which the reader leaves unzeroed for them
// (a large page is then written once): the rows of a strip its data do not give are made
// white here, and the rows after an abort or a raised error are zeroed, as an allocated
// bitmap would hold them.
struct JpegRows {
  TIEBitmap& bmp;
  bool active;
  int64_t next = 0;  // rows above are written, white or zeroed
  void zero(int64_t from, int64_t to) {
    for (int64_t y = std::max<int64_t>(from, 0); y < std::min(to, bmp.Height()); ++y)
      std::memset(bmp.Scanline(y), 0, size_t(bmp.RowLen()));
  }
  // Rows up to written were decoded; those up to end were the strip's.
  void Done(int64_t written, int64_t end, bool aborted) {
    if (!active) return;
    if (aborted) {
      next = written;
      return;
    }
    paintWhite(bmp, written, end, 0, bmp.Width());
    next = end;
  }
  ~JpegRows() {
    if (active) zero(next, bmp.Height());
  }
};

void decodePlanarStrips(const TTiffPageInfo& p, TIEBitmap& bmp, ProgressRecord& progress) {
  const Mode mode = modeOf(p);
  if (p.bits != 8 || !((mode == Mode::Rgb8 && p.samples == 3) || mode == Mode::Cmyk8)) {
    progress.Abort();
    return;
  }
  RowConverter conv(p, bmp);
  Progress prog{progress, p.height};
  const int64_t rps = p.rowsPerStrip;
  const int64_t perPlane = (p.height + rps - 1) / rps;
  const int s = p.samples;
  std::vector<PieceBuffer> planes(static_cast<size_t>(s));
  std::vector<uint8_t> chunky(size_t(p.width * s));
  int64_t delivered = 0;
  for (int64_t strip = 0; strip < perPlane && !progress.Aborted(); ++strip) {
    const int64_t first = strip * rps, rows = std::min(rps, p.height - first);
    int64_t whole = rows;
    for (int plane = 0; plane < s; ++plane) {
      const uint64_t index = uint64_t(plane) * uint64_t(perPlane) + uint64_t(strip);
      whole = std::min(whole, decodePiece(p, size_t(index), rows, p.width, planes[size_t(plane)],
                                          progress));
      if (progress.Aborted()) return;
    }
    for (int64_t r = 0; r < whole; ++r) {
      for (int plane = 0; plane < s; ++plane) {
        uint8_t* src = planes[size_t(plane)].data() + r * p.width;
        finishRow(p, src, p.width, p.width);
        for (int64_t x = 0; x < p.width; ++x) chunky[size_t(x * s + plane)] = src[x];
      }
      conv.Convert(chunky.data(), first + r, 0, p.width);
    }
    paintWhite(bmp, first + whole, first + rows, 0, p.width);
    delivered += whole;
    prog.Rows(first + rows);
  }
  if (delivered == 0) progress.Abort();  // not one row: nothing of the page was read
}

}  // namespace

TIEPixelFormat TiffBitmapFormat(const TTiffPageInfo& p) {
  return p.samples == 1 && p.bits == 1 && p.photometric != 3 && !isJpeg(p.compression) &&
                 p.compression != 6
             ? ie1g
             : ie24RGB;
}

bool TiffLayoutSupported(const TTiffPageInfo& p) {
  const int c = p.compression;
  const bool known = c == 1 || isCcitt(c) || c == 5 || c == 7 || isDeflate(c) || c == 32773;
  if (!known) return false;
  if (p.bits < 1 || p.bits > 16 || p.samples < 1) return false;
  if (isCcitt(c) && !(p.samples == 1 && p.bits == 1)) return false;
  if (isJpeg(c)) {
    if (p.bits != 8 || p.planar != 1) return false;
    switch (p.photometric) {
      case 0: case 1: return p.samples >= 1;
      case 2: case 6: return p.samples >= 3;
      case 5: return p.samples >= 4;
      default: return false;
    }
  }
  if (p.predictor != 1 && (c == 5 || isDeflate(c))) {
    if (p.predictor != 2 || (p.bits != 8 && p.bits != 16)) return false;
  }
  if (p.photometric == 3) {
    if (p.colorMap.size() < (size_t(1) << p.bits)) return false;
  }
  if (p.planar == 2) {
    if (p.tileWidth > 0 || p.tileLength > 0) return false;
    const Mode mode = modeOf(p);
    return p.bits == 8 && ((mode == Mode::Rgb8 && p.samples == 3) || mode == Mode::Cmyk8);
  }
  return modeOf(p) != Mode::None;
}

void DecodeTiffStrips(const TTiffPageInfo& p, TIEBitmap& bmp, ProgressRecord& progress) {
  JpegRows jpegRows{bmp, isJpeg(p.compression) && p.tileWidth <= 0 && p.tileLength <= 0};
  if (!TiffLayoutSupported(p) || p.width <= 0 || p.height <= 0) {
    progress.Abort();
    return;
  }
  if (p.planar == 2) {
    decodePlanarStrips(p, bmp, progress);
    return;
  }
  RowConverter conv(p, bmp);
  Progress prog{progress, p.height};
  const int64_t rps = std::clamp<int64_t>(p.rowsPerStrip, 1, p.height);
  const int64_t strips = (p.height + rps - 1) / rps;
  std::vector<uint8_t> buffer, scratch;
  PieceBuffer piece;
  std::vector<uint8_t*> targets(isJpeg(p.compression) ? size_t(rps) : 0);
  int64_t delivered = 0;  // rows of the page its data gave
  for (int64_t strip = 0; strip < strips && !progress.Aborted(); ++strip) {
    const int64_t first = strip * rps, rows = std::min(rps, p.height - first);
    int64_t got = 0;  // the strip's rows decoded; the rest of its rows are made white
    if (isJpeg(p.compression)) {
      int comps = 0;
      // Grey and colour rows go straight into the bitmap; rows past the page to scratch.
      scratch.resize(size_t(p.width * 3));
      for (int64_t r = 0; r < rps; ++r)
        targets[size_t(r)] = r < rows ? bmp.Scanline(first + r) : scratch.data();
      if (decodeJpegPiece(p, size_t(strip), p.width, rps, false, buffer, got, comps, progress,
                          targets.data()) &&
          comps == 4)
        for (int64_t r = 0; r < std::min(got, rows); ++r)
          conv.ConvertJpeg(buffer.data() + r * p.width * comps, comps, first + r, 0, p.width);
      got = std::clamp<int64_t>(got, 0, rows);
      jpegRows.Done(first + got, first + rows, progress.Aborted());
    } else if (p.compression == 1) {
      // Uncompressed: row by row from the stream, nothing held but one row.
      if (size_t(strip) >= p.offsets.size() ||
          int64_t(p.offsets[size_t(strip)]) >= p.stream->Size() - p.base) {
        progress.Abort();
        return;
      }
      const int64_t rowBytes = rowBytesOf(p, p.width);
      buffer.assign(size_t(rowBytes), 0);
      for (; got < rows; ++got) {
        const int64_t at = int64_t(p.offsets[size_t(strip)]) + got * rowBytes;
        if (!p.stream->Seek(p.base + at) || !p.stream->ReadExact(buffer.data(), rowBytes)) break;
        if (p.fillOrder == 2) ByteOrder::ReverseBitsInPlace(buffer.data(), buffer.size());
        if (p.bits == 16 && p.littleEndian != ByteOrder::kHostLittleEndian)
          ByteOrder::Swap16InPlace(reinterpret_cast<uint16_t*>(buffer.data()), buffer.size() / 2);
        conv.Convert(buffer.data(), first + got, 0, p.width);
      }
    } else if (StripBands::Streams(p)) {
      got = decodeStripInBands(p, size_t(strip), first, rows, conv, progress);
    } else {
      got = std::min(rows, decodePiece(p, size_t(strip), rows, p.width, piece, progress));
      const int64_t rowBytes = rowBytesOf(p, p.width);
      for (int64_t r = 0; r < got; ++r) {
        uint8_t* row = piece.data() + r * rowBytes;
        if (conv.ConvertDifferencedRgb(row, first + r, 0, p.width)) continue;
        finishRow(p, row, rowBytes, p.width);
        conv.Convert(row, first + r, 0, p.width);
      }
    }
    if (!progress.Aborted() && !isJpeg(p.compression))
      paintWhite(bmp, first + got, first + rows, 0, p.width);
    delivered += got;
    prog.Rows(first + rows);
  }
  // Not one row (every strip failed, was skipped or too short for a row): nothing of the
  // page was read, however it is compressed.
  if (delivered == 0) progress.Abort();
}

void DecodeTiffTiles(const TTiffPageInfo& p, TIEBitmap& bmp, ProgressRecord& progress) {
  const int64_t tw = p.tileWidth, tl = p.tileLength;
  auto limit = [](int64_t side) { return std::max<int64_t>((side + 15) / 16 * 16, 1024); };
  if (!TiffLayoutSupported(p) || p.planar != 1 || tw <= 0 || tl <= 0 || tw > limit(p.width) ||
      tl > limit(p.height) || p.width <= 0 || p.height <= 0) {
    progress.Abort();
    return;
  }
  const int64_t across = (p.width + tw - 1) / tw, down = (p.height + tl - 1) / tl;
  if (uint64_t(across) * uint64_t(down) > p.offsets.size()) {
    progress.Abort();
    return;
  }
  RowConverter conv(p, bmp);
  Progress prog{progress, p.height};
  std::vector<uint8_t> buffer;
  PieceBuffer piece;
  const int64_t rowBytes = rowBytesOf(p, tw);
  bool delivered = false;  // any row of any tile
  for (int64_t ty = 0; ty < down && !progress.Aborted(); ++ty) {
    for (int64_t tx = 0; tx < across && !progress.Aborted(); ++tx) {
      const size_t index = size_t(ty * across + tx);
      const int64_t x0 = tx * tw, y0 = ty * tl;
      int64_t got = 0;  // the tile's rows decoded; the rest of its rows are made white
      if (isJpeg(p.compression)) {
        int comps = 0;
        if (decodeJpegPiece(p, index, tw, tl, true, buffer, got, comps, progress))
          for (int64_t r = 0; r < got; ++r)
            conv.ConvertJpeg(buffer.data() + r * tw * comps, comps, y0 + r, x0, tw);
        else
          got = 0;
      } else {
        got = std::min(tl, decodePiece(p, index, tl, tw, piece, progress));
        for (int64_t r = 0; r < got; ++r) {
          uint8_t* row = piece.data() + r * rowBytes;
          finishRow(p, row, rowBytes, tw);
          conv.Convert(row, y0 + r, x0, tw);
        }
      }
      if (progress.Aborted()) break;
      paintWhite(bmp, y0 + got, y0 + tl, x0, tw);
      delivered = delivered || got > 0;
    }
    prog.Rows((ty + 1) * tl);
  }
  if (!delivered) progress.Abort();  // not one row of any tile
}

namespace {

// Length of a JPEG stream from SOI: the marker segments, then the entropy-coded data up to
// EOI; -1 when it does not end inside the data.
int64_t jpegStreamLength(const uint8_t* d, int64_t n) {
  const int64_t sos = JpegFindSos(d, n);
  if (sos < 0 || sos + 4 > n) return -1;
  int64_t pos = sos + 2 + ((int64_t(d[sos + 2]) << 8) | d[sos + 3]);
  for (; pos + 1 < n; ++pos)
    if (d[pos] == 0xFF && d[pos + 1] == 0xD9) return pos + 2;
  return -1;
}

}  // namespace

void DecodeOldJpegTiff(const TTiffPageInfo& p, TIEBitmap& bmp, ProgressRecord& progress) {
  if (p.width <= 0 || p.height <= 0) {
    progress.Abort();
    return;
  }
  if (bmp.Width() != p.width || bmp.Height() != p.height || bmp.PixelFormat() != ie24RGB)
    bmp.Allocate(p.width, p.height, ie24RGB);
  TTiffPageInfo q = p;
  q.compression = 7;
  RowConverter conv(q, bmp);
  Progress prog{progress, p.height};
  const int64_t size = p.stream->Size() - p.base;
  auto readAt = [&](int64_t offset, int64_t count) -> QByteArray {
    if (offset < 0 || offset >= size || count <= 0) return {};
    count = std::min(count, size - offset);
    if (!p.stream->Seek(p.base + offset)) return {};
    return p.stream->ReadBytes(count);
  };
  int64_t delivered = 0;  // rows of the page its data gave
  auto decode = [&](const QByteArray& data, int64_t firstRow, int64_t rowLimit) {
    TJpegDecodeJob job;
    job.data = reinterpret_cast<const uint8_t*>(data.constData());
    job.size = data.size();
    job.width = p.width;
    job.maxHeight = kTiffMaxSide;
    job.rowLimit = std::max<int64_t>(1, std::min(rowLimit, p.height - firstRow));
    std::vector<uint8_t> out;
    int64_t rows = 0;
    int comps = 0;
    std::string message;
    switch (JpegDecodeBlock(job, out, rows, comps, message)) {
      case TJpegDecodeResult::Ok: break;
      case TJpegDecodeResult::Mismatch: progress.Abort(); return;
      case TJpegDecodeResult::Failed:
        throw Exception(QStringLiteral("JPEG error: %1").arg(QString::fromLocal8Bit(message.c_str())));
    }
    for (int64_t r = 0; r < rows; ++r)
      conv.ConvertJpeg(out.data() + r * p.width * comps, comps, firstRow + r, 0, p.width);
    rows = std::clamp<int64_t>(rows, 0, job.rowLimit);
    paintWhite(bmp, firstRow + rows, firstRow + job.rowLimit, 0, p.width);
    delivered += rows;
  };

  if (!p.byteCounts.empty() && !p.offsets.empty()) {
    const int64_t rps = std::clamp<int64_t>(p.rowsPerStrip, 1, p.height);
    const int64_t strips = (p.height + rps - 1) / rps;
    const QByteArray head = readAt(p.jpegInterchange, p.jpegInterchangeLength);
    QByteArray firstMarker;
    for (int64_t s = 0; s < strips && !progress.Aborted(); ++s) {
      if (size_t(s) >= p.offsets.size()) {
        progress.Abort();
        return;
      }
      const int64_t count = size_t(s) < p.byteCounts.size() ? p.byteCounts[size_t(s)] : 0;
      const QByteArray body = readAt(p.offsets[size_t(s)], count);
      if (s == 0 && body.size() >= 4 && uint8_t(body[0]) == 0xFF) {
        const uint8_t m = uint8_t(body[1]);
        const int64_t len = (m == 0xD8 || (m >= 0xD0 && m <= 0xD7))
                                ? 2
                                : 2 + ((int64_t(uint8_t(body[2])) << 8) | uint8_t(body[3]));
        firstMarker = body.left(qsizetype(std::min<int64_t>(len, body.size())));
      }
      QByteArray data = head;
      if (s > 0) data += firstMarker;
      data += body;
      decode(data, s * rps, rps);
      prog.Rows((s + 1) * rps);
    }
    if (delivered == 0) progress.Abort();
    return;
  }
  const int64_t start = p.jpegInterchange >= 0 ? p.jpegInterchange
                        : !p.offsets.empty()   ? int64_t(p.offsets[0])
                                               : -1;
  const QByteArray all = readAt(start, size);
  const int64_t length =
      jpegStreamLength(reinterpret_cast<const uint8_t*>(all.constData()), all.size());
  if (length <= 0) {
    progress.Abort();
    return;
  }
  decode(all.left(qsizetype(length)), 0, p.height);
  if (delivered == 0) progress.Abort();
  prog.Rows(p.height);
}
