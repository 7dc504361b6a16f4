/*
 * Converts pixels between the colour forms used around TIFF pages: 24-bit, one-bit, palette, CMYK,
 * CIELab and YCbCr. PixelColor reads a pixel of the handled formats as a TRGB, and the bitmap
 * conversions and the quantizer rest on it, with direct paths for common formats. TColorQuantizer
 * scans the bitmap once for colour when built, makes a palette if it finds some, and then answers
 * Index for single colours. The remaining functions convert single colours or rows and keep no
 * state beyond tables and a processor check made on first use.
 */
#include "acquisition/tiff/TiffColor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {
constexpr bool ByteOrderIsLittle() { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__; }
}  // namespace

namespace {
inline uint32_t key(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }
// The inverse of key. TRGB is braced blue first, so the low byte, where key puts blue, leads;
// CreateRGB takes red first.
inline TRGB fromKey(uint32_t k) { return TRGB{uint8_t(k), uint8_t(k >> 8), uint8_t(k >> 16)}; }
}  // namespace

// The weights add up to 100, so white gives exactly 255. The division rounds to nearest and halves
// go to the even number: a sum of 250 gives 2, a sum of 350 gives 4.
uint8_t Lightness(TRGB c) {
  const int v = 21 * c.r + 71 * c.g + 8 * c.b;
  int q = v / 100;
  const int rem = v % 100;
  if (rem > 50 || (rem == 50 && (q & 1))) ++q;
  return uint8_t(std::min(q, 255));
}

// Neither x nor y is checked; both must lie inside the bitmap. 16-bit samples are cut to their
// high byte, and a format not listed gives TRGB{}.
TRGB PixelColor(const TIEBitmap& bmp, int64_t x, int64_t y) {
  const uint8_t* row = bmp.Scanline(y);
  switch (bmp.PixelFormat()) {
    case ie1g: {
      // The leftmost pixel is the highest bit of its byte, and a set bit is white.
      const uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case ie8p: {
      const auto& pal = bmp.Palette();
      const uint8_t i = row[x];
      // An index past the end of the palette gives TRGB{} instead of reading outside it.
      return i < pal.size() ? pal[i] : TRGB{};
    }
    case ie8g: return TRGB{row[x], row[x], row[x]};
    case ie16g: {
      uint16_t v;
      std::memcpy(&v, row + x * 2, 2);
      const uint8_t g = uint8_t(v >> 8);
      return TRGB{g, g, g};
    }
    case ie24RGB: return TRGB{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]};
    case ieCMYK: {
      // Stored inverted: 255 - ink.
      const uint8_t* p = row + x * 4;
      // With inverted storage both values say how much light is left, so they multiply: 128 with a
      // black channel of 128 gives (16384 + 127) / 255 = 64.
      auto ch = [&](uint8_t v) { return uint8_t((v * p[3] + 127) / 255); };
      return CreateRGB(ch(p[0]), ch(p[1]), ch(p[2]));
    }
    case ie48RGB: {
      uint16_t v[3];
      std::memcpy(v, row + x * 6, 6);
      return CreateRGB(uint8_t(v[0] >> 8), uint8_t(v[1] >> 8), uint8_t(v[2] >> 8));
    }
    default: return TRGB{};
  }
}

TIEBitmap ConvertTo24(const TIEBitmap& source) {
  TIEBitmap out(source.Width(), source.Height(), ie24RGB);
  for (int64_t y = 0; y < source.Height(); ++y) {
    uint8_t* d = out.Scanline(y);
    if (source.PixelFormat() == ie24RGB) {
      std::memcpy(d, source.Scanline(y), size_t(source.RowLen()));
      continue;
    }
    for (int64_t x = 0; x < source.Width(); ++x, d += 3) {
      const TRGB c = PixelColor(source, x, y);
      d[0] = c.b;
      d[1] = c.g;
      d[2] = c.r;
    }
  }
  if (const TIEMask* alpha = source.AlphaChannel()) out.CreateAlphaChannel() = *alpha;
  return out;
}

// A picture of exactly two colours keeps them apart whatever their lightness: the lighter becomes
// white. With lightnesses 200 and 240 a fixed threshold would turn both white and lose the
// content. Pictures of one colour or of three and more are cut at lightness 128.
TIEBitmap ConvertToOneBit(const TIEBitmap& source) {
  const int64_t w = source.Width(), h = source.Height();
  // Up to three distinct colours, in the order met.
  std::vector<TRGB> seen;
  // The search ends at the third colour, so only pictures with fewer are read to the end here.
  for (int64_t y = 0; y < h && seen.size() < 3; ++y)
    for (int64_t x = 0; x < w && seen.size() < 3; ++x) {
      const TRGB c = PixelColor(source, x, y);
      if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
    }
  TIEBitmap out(w, h, ie1g);
  const bool twoColours = seen.size() == 2;
  TRGB white{};
  // Equally light: the first met is black.
  if (twoColours) white = Lightness(seen[0]) > Lightness(seen[1]) ? seen[0] : seen[1];
  const TIEPixelFormat f = source.PixelFormat();
  for (int64_t y = 0; y < h; ++y) {
    uint8_t* d = out.Scanline(y);
    // The row starts black, because the loop below sets bits for white pixels and never clears
    // one.
    std::memset(d, 0, size_t(out.RowLen()));
    const uint8_t* s = source.Scanline(y);
    for (int64_t x = 0; x < w; ++x) {
      // The common formats read directly; the others through PixelColor.
      const TRGB c = f == ie24RGB ? TRGB{s[x * 3], s[x * 3 + 1], s[x * 3 + 2]}
                     : f == ie8g  ? TRGB{s[x], s[x], s[x]}
                                  : PixelColor(source, x, y);
      const bool isWhite = twoColours ? c == white : Lightness(c) >= 128;
      if (isWhite) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
  return out;
}

namespace {
// Whether every pixel of a 24-bit row has equal channels: each byte is compared with the
// next one except at pixel ends, 8 pixels (24 bytes) at a time.
bool greyRow24(const uint8_t* p, int64_t length) {
  auto load = [](const uint8_t* q) {
    uint64_t v;
    std::memcpy(&v, q, 8);
    return v;
  };
  // Builds the mask for one of the three 8-byte words. In the first word it blanks bytes 2 and 5,
  // the last bytes of their pixels, whose next byte belongs to another pixel.
  auto mask = [](int word) {
    uint64_t m = 0;
    for (int j = 0; j < 8; ++j)
      if ((8 * word + j) % 3 != 2) m |= uint64_t(0xFF) << (8 * j);
    return m;
  };
  static const uint64_t m0 = mask(0), m1 = mask(1), m2 = mask(2);
  uint64_t diff = 0;
  int64_t i = 0;
  // The masks number bytes from the low end of the word, which matches memory order on
  // little-endian machines only; elsewhere the plain loop below does the whole row.
  if constexpr (ByteOrderIsLittle()) {
    // The last load starts at i + 17 and takes 8 bytes, so 25 bytes must be left although the step
    // is 24.
    for (; i + 25 <= length; i += 24)
      diff |= ((load(p + i) ^ load(p + i + 1)) & m0) |
              ((load(p + i + 8) ^ load(p + i + 9)) & m1) |
              ((load(p + i + 16) ^ load(p + i + 17)) & m2);
  }
  for (; i + 3 <= length; i += 3) diff |= uint64_t(p[i] ^ p[i + 1]) | uint64_t(p[i + 1] ^ p[i + 2]);
  return diff == 0;
}
}  // namespace

TColorQuantizer::TColorQuantizer(const TIEBitmap& bitmap, int maxColours)
    : maxColours_(std::clamp(maxColours, 2, 256)) {
  const TIEPixelFormat f = bitmap.PixelFormat();
  // These formats can hold nothing but grey, so no pixel needs to be read.
  if (f == ie1g || f == ie8g || f == ie16g) {
    grey_ = true;
  } else {
    grey_ = true;
    for (int64_t y = 0; y < bitmap.Height() && grey_; ++y) {
      if (f == ie24RGB) {  // whole rows at a time: the scan stops in the first coloured row
        grey_ = greyRow24(bitmap.Scanline(y), bitmap.RowLen());
        continue;
      }
      for (int64_t x = 0; x < bitmap.Width(); ++x) {
        const TRGB c = PixelColor(bitmap, x, y);
        if (c.r != c.g || c.g != c.b) {
          grey_ = false;
          break;
        }
      }
    }
  }
  // A grey bitmap gets no palette: palette_ and lookup_ stay empty and Index computes an even grey
  // scale instead.
  if (!grey_) buildPalette(bitmap);
}

namespace {
struct ColourCount {
  uint32_t colour;
  uint32_t count;
};
struct Box {
  size_t begin, end;  // into the item list
};
int channel(uint32_t c, int axis) { return int((c >> (16 - 8 * axis)) & 0xFF); }
}  // namespace

// Fills palette_ and lookup_ together: every colour of the bitmap gets an entry in lookup_, so
// Index finds it without a search.
void TColorQuantizer::buildPalette(const TIEBitmap& bitmap) {
  std::unordered_map<uint32_t, uint32_t> histogram;
  for (int64_t y = 0; y < bitmap.Height(); ++y)
    for (int64_t x = 0; x < bitmap.Width(); ++x) ++histogram[key(PixelColor(bitmap, x, y))];
  std::vector<ColourCount> items;
  items.reserve(histogram.size());
  for (const auto& [c, n] : histogram) items.push_back({c, n});
  // The order of a hash map is unspecified; sorting by colour gives the boxes a defined starting
  // order.
  std::sort(items.begin(), items.end(),
            [](const ColourCount& a, const ColourCount& b) { return a.colour < b.colour; });

  // When the colours fit they are kept exactly, with no averaging.
  if (int(items.size()) <= maxColours_) {
    for (size_t i = 0; i < items.size(); ++i) {
      palette_.push_back(fromKey(items[i].colour));
      lookup_[items[i].colour] = uint16_t(i);
    }
    return;
  }
  // Median cut: split the box with the widest channel range at its weighted median.
  std::vector<Box> boxes{{0, items.size()}};
  // Returns the widest spread of a box and sets axis to its channel, 0 for red to 2 for blue. On a
  // tie the earlier channel wins.
  auto range = [&](const Box& b, int& axis) {
    int best = -1;
    for (int a = 0; a < 3; ++a) {
      int lo = 255, hi = 0;
      for (size_t i = b.begin; i < b.end; ++i) {
        lo = std::min(lo, channel(items[i].colour, a));
        hi = std::max(hi, channel(items[i].colour, a));
      }
      if (hi - lo > best) best = hi - lo, axis = a;
    }
    return best;
  };
  while (int(boxes.size()) < maxColours_) {
    int bestBox = -1, bestRange = 0, bestAxis = 0;
    for (size_t b = 0; b < boxes.size(); ++b) {
      // A box of one colour cannot be split.
      if (boxes[b].end - boxes[b].begin < 2) continue;
      int axis = 0;
      const int r = range(boxes[b], axis);
      if (r > bestRange) bestRange = r, bestBox = int(b), bestAxis = axis;
    }
    if (bestBox < 0) break;
    Box& box = boxes[size_t(bestBox)];
    std::sort(items.begin() + long(box.begin), items.begin() + long(box.end),
              [&](const ColourCount& a, const ColourCount& b) {
                return channel(a.colour, bestAxis) < channel(b.colour, bestAxis);
              });
    uint64_t total = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += items[i].count;
    uint64_t acc = 0;
    size_t split = box.begin + 1;
    // Stops before the last item, so the upper box is never empty. Counts 1, 1, 6 never reach half
    // of 8 in the loop, and the split leaves the 6 alone in the upper box.
    for (size_t i = box.begin; i < box.end - 1; ++i) {
      acc += items[i].count;
      split = i + 1;
      if (acc * 2 >= total) break;
    }
    const Box upper{split, box.end};
    // box refers into boxes, so it must be shortened before push_back, which may move the
    // elements.
    box.end = split;
    boxes.push_back(upper);
  }
  // Each box becomes one entry, the mean of its colours weighted by pixel count and rounded. Three
  // pixels of 10 and one of 20 give (50 + 2) / 4 = 13. No box is empty, so n is at least 1.
  for (size_t b = 0; b < boxes.size(); ++b) {
    uint64_t n = 0, r = 0, g = 0, bl = 0;
    for (size_t i = boxes[b].begin; i < boxes[b].end; ++i) {
      const uint32_t c = items[i].colour, k = items[i].count;
      n += k;
      r += uint64_t(channel(c, 0)) * k;
      g += uint64_t(channel(c, 1)) * k;
      bl += uint64_t(channel(c, 2)) * k;
      lookup_[c] = uint16_t(b);
    }
    palette_.push_back(CreateRGB(uint8_t((r + n / 2) / n), uint8_t((g + n / 2) / n),
                                 uint8_t((bl + n / 2) / n)));
  }
}

int TColorQuantizer::Index(TRGB c) const {
  // Spreads 0 to 255 evenly over the indices, rounded to nearest: with 16 colours, 128 gives (1920
  // + 127) / 255 = 8 and 255 gives 15.
  if (grey_) return (int(c.g) * (maxColours_ - 1) + 127) / 255;
  if (auto it = lookup_.find(key(c)); it != lookup_.end()) return it->second;
  // A colour not seen while building: the nearest entry.
  int best = 0, bestDistance = 1 << 30;
  for (size_t i = 0; i < palette_.size(); ++i) {
    const int dr = int(palette_[i].r) - c.r, dg = int(palette_[i].g) - c.g,
              db = int(palette_[i].b) - c.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) bestDistance = d, best = int(i);
  }
  return best;
}

// Takes the grey shared by all three channels out as black and scales the rest to what remains.
// (200, 100, 50) has k = 55 and d = 200, which gives 0, 128, 191, 55. The result is plain ink, not
// inverted as in ieCMYK bitmaps.
void RGBToCMYK(TRGB c, uint8_t cmyk[4]) {
  const int k = 255 - std::max({c.r, c.g, c.b});
  // Pure black is handled apart because d would be 0 below.
  if (k == 255) {
    cmyk[0] = cmyk[1] = cmyk[2] = 0;
    cmyk[3] = 255;
    return;
  }
  const int d = 255 - k;
  cmyk[0] = uint8_t(((255 - c.r - k) * 255 + d / 2) / d);
  cmyk[1] = uint8_t(((255 - c.g - k) * 255 + d / 2) / d);
  cmyk[2] = uint8_t(((255 - c.b - k) * 255 + d / 2) / d);
  cmyk[3] = uint8_t(k);
}

namespace {
struct LabTables {
  std::array<double, 256> linear;
};
// The table of linear values for the 256 sRGB levels is built on the first call, which saves a
// power function per channel afterwards.
const LabTables& labTables() {
  static const LabTables t = [] {
    LabTables lt{};
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      lt.linear[size_t(i)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return lt;
  }();
  return t;
}
// The cube root of CIELab, replaced near black by a straight line that meets it at the limit.
// labFInverse undoes it, and its limit 6/29 is the cube root of this one.
double labF(double t) {
  return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}
}  // namespace

void RGBToCIELab(TRGB c, uint8_t lab[3]) {
  const auto& lin = labTables().linear;
  const double r = lin[c.r], g = lin[c.g], b = lin[c.b];
  // sRGB to XYZ adapted to D50 (Bradford), relative to the D50 white: readers take
  // CIELab without a WhitePoint tag as D50.
  const double x = (0.4360747 * r + 0.3850649 * g + 0.1430804 * b) / 0.96422;
  const double y = 0.2225045 * r + 0.7168786 * g + 0.0606169 * b;
  const double z = (0.0139322 * r + 0.0971045 * g + 0.7141733 * b) / 0.82521;
  const double fx = labF(x), fy = labF(y), fz = labF(z);
  const double L = 116.0 * fy - 16.0, A = 500.0 * (fx - fy), B = 200.0 * (fy - fz);
  // L runs from 0 to 100 and is stretched over the whole byte, while a and b are stored as signed
  // bytes: -1 becomes 255. White gives 255, 0, 0.
  lab[0] = uint8_t(std::clamp(std::lround(L * 255.0 / 100.0), 0L, 255L));
  lab[1] = uint8_t(int8_t(std::clamp(std::lround(A), -128L, 127L)));
  lab[2] = uint8_t(int8_t(std::clamp(std::lround(B), -128L, 127L)));
}

namespace {

void spreadGreyPlain(const uint8_t* grey, uint8_t* bgr, int64_t n) {
  for (int64_t x = 0; x < n; ++x, bgr += 3) bgr[0] = bgr[1] = bgr[2] = grey[x];
}

#if defined(__x86_64__) || defined(__i386__)
// Sixteen pixels at a time with byte shuffles: grey pages are written as 24-bit bitmaps,
// and this copy is a good part of decoding them.
__attribute__((target("ssse3"))) void spreadGreySsse3(const uint8_t* grey, uint8_t* bgr,
                                                       int64_t n) {
  // Each number names the grey byte to copy. Pixel 5 straddles the first two blocks: one copy ends
  // m0 and two begin m1; pixel 10 straddles the next two likewise.
  const __m128i m0 = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m128i m1 = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m128i m2 = _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  int64_t x = 0;
  for (; x + 16 <= n; x += 16, bgr += 48) {
    const __m128i g = _mm_loadu_si128(reinterpret_cast<const __m128i*>(grey + x));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr), _mm_shuffle_epi8(g, m0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 16), _mm_shuffle_epi8(g, m1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bgr + 32), _mm_shuffle_epi8(g, m2));
  }
  // The last pixels, fewer than 16, go through the plain loop, so nothing is read or written past
  // the row.
  spreadGreyPlain(grey + x, bgr, n - x);
}
#endif

}  // namespace

void SpreadGrey(const uint8_t* grey, uint8_t* bgr, int64_t n) {
#if defined(__x86_64__) || defined(__i386__)
  // The shuffle version must not run on a processor without SSSE3, so support is asked for once
  // and remembered.
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    spreadGreySsse3(grey, bgr, n);
    return;
  }
#endif
  spreadGreyPlain(grey, bgr, n);
}

// The way back from RGBToCMYK, but the divisions round down, so a round trip can lose a level: 0,
// 128, 191, 55 returns as (200, 99, 50).
TRGB CMYKToRGB(const uint8_t cmyk[4]) {
  const int k = 255 - cmyk[3];
  return CreateRGB(uint8_t(k * (255 - cmyk[0]) / 255), uint8_t(k * (255 - cmyk[1]) / 255),
                   uint8_t(k * (255 - cmyk[2]) / 255));
}

namespace {
double labFInverse(double t) {
  return t > 6.0 / 29.0 ? t * t * t : 3.0 * (6.0 / 29.0) * (6.0 / 29.0) * (t - 4.0 / 29.0);
}
uint8_t srgbEncode(double v) {
  // CIELab covers colours that sRGB cannot show; their channels fall outside 0 to 1 and are cut
  // off here.
  v = std::clamp(v, 0.0, 1.0);
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return uint8_t(std::lround(s * 255.0));
}
}  // namespace

TRGB CIELabToRGB(const uint8_t lab[3]) {
  const double L = lab[0] * 100.0 / 255.0;
  // The casts restore the sign: a stored 255 is -1.
  const double A = int8_t(lab[1]), B = int8_t(lab[2]);
  const double fy = (L + 16.0) / 116.0, fx = fy + A / 500.0, fz = fy - B / 200.0;
  const double x = labFInverse(fx) * 0.96422, y = labFInverse(fy), z = labFInverse(fz) * 0.82521;
  // D50 XYZ to linear sRGB (Bradford-adapted inverse of the writer's matrix).
  const double r = 3.1338561 * x - 1.6168667 * y - 0.4906146 * z;
  const double g = -0.9787684 * x + 1.9161415 * y + 0.0334540 * z;
  const double b = 0.0719453 * x - 0.2289914 * y + 1.4052427 * z;
  return CreateRGB(srgbEncode(r), srgbEncode(g), srgbEncode(b));
}

TYCbCrConverter::TYCbCrConverter(const std::vector<double>& coefficients,
                                 const std::vector<double>& reference) {
  // Green must be above 0 because Convert divides by it. Otherwise all three fall back together,
  // since a mix of given and default values would not belong together.
  if (coefficients.size() >= 3 && coefficients[1] > 0) {
    lr_ = coefficients[0];
    lg_ = coefficients[1];
    lb_ = coefficients[2];
  } else {
    lr_ = 0.299;
    lg_ = 0.587;
    lb_ = 0.114;
  }
  const double def[6] = {0, 255, 128, 255, 128, 255};
  for (int i = 0; i < 6; ++i) ref_[i] = reference.size() >= 6 ? reference[size_t(i)] : def[i];
  // Each pair is black and white of one channel, and Convert divides by their difference. One bad
  // pair is replaced without touching the others.
  for (int i = 0; i < 6; i += 2)
    if (ref_[i + 1] == ref_[i]) {  // unusable: back to the defaults
      ref_[i] = def[i];
      ref_[i + 1] = def[i + 1];
    }
}

TRGB TYCbCrConverter::Convert(uint8_t yv, uint8_t cbv, uint8_t crv) const {
  const double y = (yv - ref_[0]) * 255.0 / (ref_[1] - ref_[0]);
  const double cb = (cbv - ref_[2]) * 127.0 / (ref_[3] - ref_[2]);
  const double cr = (crv - ref_[4]) * 127.0 / (ref_[5] - ref_[4]);
  const double r = cr * (2 - 2 * lr_) + y;
  const double b = cb * (2 - 2 * lb_) + y;
  // Green is what is left of the luma once red and blue have taken their shares, using their
  // values before clipping. With the defaults, 128, 128, 255 gives red 306, clipped to 255, blue
  // 128 and green 37.
  const double g = (y - lb_ * b - lr_ * r) / lg_;
  // Clamped before rounding: a hostile ReferenceBlackWhite or YCbCrCoefficients give values
  // far beyond any integer (or NaN), whose rounding is unspecified.
  auto clip = [](double v) { return uint8_t(v >= 255 ? 255 : v > 0 ? std::lround(v) : 0); };
  return CreateRGB(clip(r), clip(g), clip(b));
}
